/*
 * Stands in for a real-time media engine in tests: factory and connection operations are logged as
 * text, then answered from scripted results or fixed SDP. A connection operation picks its result
 * on the calling thread and hands a closure to complete(), which passes it to the engine's
 * schedule(). From there it is posted to the engine thread or, in manual mode, parked until the
 * test releases it or the connection closes. Observer events go through deliver() to the same
 * thread. The engine's mutex guards the log, scripts and parked closures, and a connection's own
 * mutex guards its state; closures and events run with neither held, so they may call back in.
 */
#include "support/FakeRtcEngine.h"

#include <rtc/CandidateLine.h>
#include <rtc/Dtmf.h>
#include <rtc/EngineDispatcher.h>

#include <chrono>
#include <future>
#include <sstream>

namespace yx::test {

namespace {

// std::map iterates in key order, so the text does not depend on insertion order: b=2 added before
// a=1 still gives "a=1,b=2". An empty map gives an empty string.
std::string joinMap(const std::map<std::string, std::string>& m) {
    std::string out;
    for (const auto& [k, v] : m) {
        if (!out.empty()) out += ",";
        out += k + "=" + v;
    }
    return out;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += ",";
        out += s;
    }
    return out;
}

// Reads the mandatory constraints alone: an optional request for video does not count, and a
// missing map or key means no.
bool wantsVideo(const rtc::MediaConstraints& c) {
    if (!c.mandatory) return false;
    auto it = c.mandatory->find(rtc::kOfferToReceiveVideo);
    return it != c.mandatory->end() && it->second == rtc::kConstraintTrue;
}

// Nothing changes after construction, so the getters need no lock. The DTMF sender is null for a
// video track.
class FakeRtpSender final : public rtc::RtpSender {
  public:
    FakeRtpSender(std::shared_ptr<rtc::MediaStreamTrack> track, std::vector<std::string> streamIds,
                  std::shared_ptr<rtc::DtmfSender> dtmf)
        : track_(std::move(track)), streamIds_(std::move(streamIds)), dtmf_(std::move(dtmf)) {}
    std::shared_ptr<rtc::MediaStreamTrack> track() const override { return track_; }
    std::shared_ptr<rtc::DtmfSender> dtmfSender() const override { return dtmf_; }
    std::vector<std::string> streamIds() const override { return streamIds_; }

  private:
    std::shared_ptr<rtc::MediaStreamTrack> track_;
    std::vector<std::string> streamIds_;
    std::shared_ptr<rtc::DtmfSender> dtmf_;
};

}  // namespace

// Keeps a plain reference to the engine, which must outlive it.
class FakeDtmfSender final : public rtc::DtmfSender {
  public:
    FakeDtmfSender(FakeRtcEngine& engine, std::string owner)
        : engine_(engine), owner_(std::move(owner)) {}
    bool canInsertDtmf() const override { return true; }
    bool insertDtmf(const std::string& tones, int durationMs, int gapMs) override {
        // Logged before the check, so a refused request shows up in the log as well.
        engine_.record(owner_, "insertDtmf",
                       {tones, std::to_string(durationMs), std::to_string(gapMs)});
        return rtc::isValidDtmfRequest(tones, durationMs, gapMs);
    }

  private:
    FakeRtcEngine& engine_;
    std::string owner_;
};

// Reads the device and format lists straight from the engine under the engine's lock, so a later
// setCaptureDevices() is seen by capturers that already exist. The engine must outlive it.
class FakeCapturer final : public rtc::CameraCapturer {
  public:
    FakeCapturer(FakeRtcEngine& engine, std::shared_ptr<rtc::VideoSource> source)
        : engine_(engine), source_(std::move(source)) {}

    std::vector<rtc::CaptureDevice> captureDevices() const override {
        std::lock_guard lock(engine_.mutex_);
        return engine_.devices_;
    }
    std::vector<rtc::CaptureFormat> supportedFormats(
        const rtc::CaptureDevice& device) const override {
        std::lock_guard lock(engine_.mutex_);
        for (std::size_t i = 0; i < engine_.devices_.size(); ++i) {
            // Formats are matched to devices by position. The bound on i covers a shorter format
            // list: with two devices and one list, the second device has no formats.
            if (engine_.devices_[i].uniqueId == device.uniqueId && i < engine_.formats_.size()) {
                return engine_.formats_[i];
            }
        }
        return {};
    }
    std::string preferredOutputPixelFormat() const override { return "NV12"; }
    void startCapture(const rtc::CaptureDevice& device, const rtc::CaptureFormat& format, int fps,
                      Completion completion) override {
        engine_.record(
            "capturer", "startCapture",
            {device.uniqueId, std::to_string(format.width) + "x" + std::to_string(format.height),
             format.pixelFormat, std::to_string(fps)});
        bool known = false;
        // supportedFormats() takes the engine's lock itself, so this runs without it. An unknown
        // device yields an empty list and leaves known false.
        for (const auto& f : supportedFormats(device)) known = known || f == format;
        // Set before the completion runs, so isCapturing() is already true when startCapture()
        // returns, even while the completion is parked. A refused format leaves the earlier value
        // as it was.
        if (known) capturing_ = true;
        // Index -1 ties the completion to no peer connection: schedule() skips its closed check,
        // and closing a connection, whose index is 0 or more, leaves it parked.
        engine_.schedule(-1, [known, completion = std::move(completion)](Status closed) {
            if (!completion) return;
            if (!closed.ok()) return completion(closed);
            completion(known ? Status() : rtc::engineFailure("no such device or format"));
        });
    }
    void stopCapture(Completion completion) override {
        engine_.record("capturer", "stopCapture", {});
        capturing_ = false;
        // The status is ignored, since stopping reports success whether or not a capture was
        // running.
        engine_.schedule(-1, [completion = std::move(completion)](Status) {
            if (completion) completion(Status());
        });
    }
    bool isCapturing() const override { return capturing_.load(); }
    std::shared_ptr<rtc::VideoSource> source() const override { return source_; }

  private:
    FakeRtcEngine& engine_;
    std::shared_ptr<rtc::VideoSource> source_;
    std::atomic<bool> capturing_{false};
};

// ---------------------------------------------------------------------------
// FakePeerConnection

FakePeerConnection::FakePeerConnection(FakeRtcEngine& engine, int index,
                                       rtc::Configuration configuration,
                                       rtc::MediaConstraints constraints,
                                       std::weak_ptr<rtc::PeerConnectionObserver> observer)
    : engine_(engine),
      index_(index),
      configuration_(std::move(configuration)),
      constraints_(std::move(constraints)),
      observer_(std::move(observer)) {}

// The index is the connection's position in the engine's list, so the first one made logs as
// "pc0".
std::string FakePeerConnection::name() const {
    return "pc" + std::to_string(index_);
}

// The result is taken at the call, not at completion, so scripted offers go out in call order even
// when completions are released later. The default SDP has video if the constraints ask for it or
// a video track was added.
void FakePeerConnection::offerForConstraints(const rtc::MediaConstraints& constraints,
                                             SdpCompletion completion) {
    engine_.record(name(), "offerForConstraints", {describe(constraints)});
    bool video = wantsVideo(constraints);
    {
        std::lock_guard lock(mutex_);
        // track() can be used unchecked because addTrack() refuses null tracks.
        for (auto& s : senders_) video = video || s->track()->kind() == rtc::MediaKind::Video;
    }
    auto result = engine_.nextOffer(video);
    complete([result = std::move(result), completion = std::move(completion)](Status closed) {
        // A closed connection reports "closed" even though its scripted offer has already been
        // used up.
        if (!closed.ok()) return completion(closed);
        completion(result);
    });
}

// Whether there is an offer to answer is settled at the call: a remote offer whose completion is
// still parked does not count yet. The failure is still reported through the completion, and a
// scripted answer is used up either way.
void FakePeerConnection::answerForConstraints(const rtc::MediaConstraints& constraints,
                                              SdpCompletion completion) {
    engine_.record(name(), "answerForConstraints", {describe(constraints)});
    bool video = wantsVideo(constraints);
    bool haveOffer = false;
    {
        std::lock_guard lock(mutex_);
        haveOffer = remote_ && remote_->type == rtc::SdpType::Offer;
        // A remote description with a video section gets a video section back, even if the
        // constraints do not ask for one.
        video = video || (remote_ && remote_->sdp.find("m=video") != std::string::npos);
    }
    auto result = engine_.nextAnswer(video);
    complete(
        [haveOffer, result = std::move(result), completion = std::move(completion)](Status closed) {
            // Closing takes precedence over the missing offer.
            if (!closed.ok()) return completion(closed);
            if (!haveOffer) return completion(rtc::engineFailure("no remote offer to answer"));
            completion(result);
        });
}

// A scripted status replaces the check of the text, so a scripted success accepts any SDP. The
// description is stored when the completion runs, so with manual completions localDescription()
// keeps its old value until release.
void FakePeerConnection::setLocalDescription(const rtc::SessionDescription& sdp,
                                             ErrorCompletion completion) {
    engine_.record(name(), "setLocalDescription", {rtc::toString(sdp.type), sdp.sdp});
    auto scripted = engine_.next(engine_.setLocal_);
    Status error = scripted ? *scripted : Status();
    // rfind with position 0 matches at the very start only, so this asks whether the text begins
    // with "v=0".
    if (!scripted && sdp.sdp.rfind("v=0", 0) != 0) error = rtc::engineFailure("invalid SDP");
    // Keeps the connection alive while the closure waits. It requires that the connection is owned
    // by a shared_ptr, as the factory method makes it.
    auto self = shared_from_this();
    complete([self, sdp, error, completion = std::move(completion)](Status closed) {
        if (!closed.ok()) return completion(closed);
        if (error.ok()) {
            {
                // The lock ends with this block because emitSignalingState() takes the same mutex.
                std::lock_guard lock(self->mutex_);
                self->local_ = sdp;
            }
            auto state = sdp.type == rtc::SdpType::Offer ? rtc::SignalingState::HaveLocalOffer
                         : sdp.type == rtc::SdpType::PrAnswer
                             ? rtc::SignalingState::HaveLocalPrAnswer
                             : rtc::SignalingState::Stable;
            // This closure already runs on the engine thread, so the event is delivered inline:
            // the observer hears of the new state before the completion reports success.
            self->emitSignalingState(state);
        }
        completion(error);
    });
}

// Text and script are checked at the call, but the signaling state is checked when the completion
// runs, so a local offer released in between still counts. A failure at either point leaves the
// stored description and the state unchanged.
void FakePeerConnection::setRemoteDescription(const rtc::SessionDescription& sdp,
                                              ErrorCompletion completion) {
    engine_.record(name(), "setRemoteDescription", {rtc::toString(sdp.type), sdp.sdp});
    auto scripted = engine_.next(engine_.setRemote_);
    Status error = scripted ? *scripted : Status();
    if (!scripted && sdp.sdp.rfind("v=0", 0) != 0) error = rtc::engineFailure("invalid SDP");
    auto self = shared_from_this();
    complete([self, sdp, error, completion = std::move(completion)](Status closed) {
        if (!closed.ok()) return completion(closed);
        // As webrtcbin: an answer only answers an offer of this side.
        if (error.ok() && sdp.type != rtc::SdpType::Offer) {
            // A scripted success does not skip this check. After an offer and its answer the state
            // is Stable, so a second answer fails here, while a final answer after a provisional
            // one passes.
            const rtc::SignalingState now = self->signalingState();
            if (now != rtc::SignalingState::HaveLocalOffer &&
                now != rtc::SignalingState::HaveRemotePrAnswer)
                return completion(rtc::engineFailure(std::string("Not in the correct state (") +
                                                     rtc::toString(now) + ")"));
        }
        if (error.ok()) {
            {
                std::lock_guard lock(self->mutex_);
                self->remote_ = sdp;
            }
            // Must follow the store of remote_. Candidate completions run on this thread too, so
            // none slips in between: earlier ones are moved over here, and later ones find remote_
            // set and are applied directly.
            self->applyPendingCandidates();
            auto state = sdp.type == rtc::SdpType::Offer ? rtc::SignalingState::HaveRemoteOffer
                         : sdp.type == rtc::SdpType::PrAnswer
                             ? rtc::SignalingState::HaveRemotePrAnswer
                             : rtc::SignalingState::Stable;
            self->emitSignalingState(state);
        }
        completion(error);
    });
}

// A candidate that comes before the remote description still completes with success; it is held
// back until setRemoteDescription() applies it.
void FakePeerConnection::addIceCandidate(const rtc::IceCandidate& candidate,
                                         ErrorCompletion completion) {
    engine_.record(name(), "addIceCandidate",
                   {candidate.sdp, std::to_string(candidate.sdpMLineIndex),
                    candidate.sdpMid.value_or("<none>")});
    auto scripted = engine_.next(engine_.addCandidate_);
    Status error = scripted ? *scripted : Status();
    // The candidate line is parsed only when nothing is scripted, so a test can script success for
    // a malformed line.
    if (!scripted && !rtc::parseCandidateLine(candidate.sdp)) {
        error = rtc::engineFailure("invalid candidate");
    }
    auto self = shared_from_this();
    complete([self, candidate, error, completion = std::move(completion)](Status closed) {
        if (closed.ok() && error.ok()) {
            bool haveRemote = false;
            {
                std::lock_guard lock(self->mutex_);
                // Decided when the completion runs: a remote description set between the call and
                // its release sends the candidate straight to the applied list.
                haveRemote = self->remote_.has_value();
                (haveRemote ? self->appliedCandidates_ : self->queuedCandidates_)
                    .push_back(candidate);
            }
        }
        // An empty completion is allowed here, unlike in the offer, answer and description calls.
        // "Closed" takes precedence over the candidate's own error.
        if (completion) completion(closed.ok() ? error : closed);
    });
}

// Appends in arrival order and empties the queue, so a second remote description does not apply
// the same candidates again.
void FakePeerConnection::applyPendingCandidates() {
    std::lock_guard lock(mutex_);
    for (auto& c : queuedCandidates_) appliedCandidates_.push_back(std::move(c));
    queuedCandidates_.clear();
}

// Returns null for a null track, a closed connection or a second track of the same kind. The call
// is logged first, so refused attempts can be seen too.
std::shared_ptr<rtc::RtpSender> FakePeerConnection::addTrack(
    const std::shared_ptr<rtc::MediaStreamTrack>& track,
    const std::vector<std::string>& streamIds) {
    engine_.record(name(), "addTrack",
                   {track ? rtc::toString(track->kind()) : "<null>", track ? track->trackId() : "",
                    join(streamIds)});
    // Comes before the loop below, which reads the track's kind.
    if (!track) return nullptr;
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    for (auto& s : senders_) {
        if (s->track()->kind() == track->kind()) return nullptr;
    }
    std::shared_ptr<rtc::DtmfSender> dtmf;
    // Only audio gets a DTMF sender; its calls are logged under the connection's name, such as
    // "pc0.dtmf".
    if (track->kind() == rtc::MediaKind::Audio)
        dtmf = std::make_shared<FakeDtmfSender>(engine_, name() + ".dtmf");
    auto sender = std::make_shared<FakeRtpSender>(track, streamIds, std::move(dtmf));
    senders_.push_back(sender);
    return sender;
}

std::vector<std::shared_ptr<rtc::RtpSender>> FakePeerConnection::senders() const {
    // Even this read is logged, so a test that compares the whole log will see it.
    engine_.record(name(), "senders", {});
    std::lock_guard lock(mutex_);
    return senders_;
}

// No file is written; the result just says whether the connection is still open.
bool FakePeerConnection::startRtcEventLogWithFilePath(const std::string& path,
                                                      std::int64_t maxSizeBytes) {
    engine_.record(name(), "startRtcEventLogWithFilePath", {path, std::to_string(maxSizeBytes)});
    return !isClosed();
}

void FakePeerConnection::stopRtcEventLog() {
    engine_.record(name(), "stopRtcEventLog", {});
}

// The stats are copied when the completion runs, so a setStats() made while it is parked is what
// the caller gets. The completion takes no status, so a closed connection gives empty stats.
void FakePeerConnection::statistics(StatsCompletion completion) {
    engine_.record(name(), "statistics", {});
    auto self = shared_from_this();
    complete([self, completion = std::move(completion)](Status closed) {
        rtc::Stats stats;
        if (closed.ok()) {
            std::lock_guard lock(self->mutex_);
            stats = self->stats_;
        }
        completion(std::move(stats));
    });
}

// From another thread this waits until the close, including the failed completions, has run on the
// engine thread. A repeated close is logged but changes nothing.
void FakePeerConnection::close() {
    engine_.record(name(), "close", {});
    auto self = shared_from_this();
    engine_.runOnEngine([self] {
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_) return;
            self->closed_ = true;
            // Set directly and without observer events, since deliver() drops events once the
            // connection is closed.
            self->signaling_ = rtc::SignalingState::Closed;
            self->ice_ = rtc::IceConnectionState::Closed;
        }
        // Runs after the lock is released because the completions may query this connection. As
        // closed_ is already set, a new call made from one of them gets "closed" instead of being
        // parked behind it.
        self->engine_.failPending(self->index_);
    });
}

rtc::SignalingState FakePeerConnection::signalingState() const {
    std::lock_guard lock(mutex_);
    return signaling_;
}

rtc::IceConnectionState FakePeerConnection::iceConnectionState() const {
    std::lock_guard lock(mutex_);
    return ice_;
}

std::optional<rtc::SessionDescription> FakePeerConnection::localDescription() const {
    std::lock_guard lock(mutex_);
    return local_;
}

std::optional<rtc::SessionDescription> FakePeerConnection::remoteDescription() const {
    std::lock_guard lock(mutex_);
    return remote_;
}

bool FakePeerConnection::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// Leaves out candidates still waiting for a remote description.
std::vector<rtc::IceCandidate> FakePeerConnection::appliedCandidates() const {
    std::lock_guard lock(mutex_);
    return appliedCandidates_;
}

void FakePeerConnection::setStats(rtc::Stats stats) {
    std::lock_guard lock(mutex_);
    stats_ = std::move(stats);
}

// Blocks until the observer has handled the event, so a test can check the outcome as soon as an
// emit call returns. The caller must not hold a lock the observer needs. Holding self keeps the
// connection alive, which the events rely on as they capture a bare this.
void FakePeerConnection::deliver(std::function<void(rtc::PeerConnectionObserver&)> event) {
    auto self = shared_from_this();
    engine_.runOnEngine([self, event = std::move(event)] {
        if (self->isClosed()) return;
        // Locking the weak pointer keeps the observer alive for the call; if it is gone, the event
        // is dropped.
        if (auto observer = self->observer_.lock()) event(*observer);
    });
}

// Does not run the closure on the caller's stack: it is posted or parked. On a closed connection
// it is posted even in manual mode, so it needs no release.
void FakePeerConnection::complete(std::function<void(Status)> run) {
    if (isClosed()) {
        // Calls after close complete (once, on the engine thread) with "closed".
        engine_.thread_.loop().post(
            [run = std::move(run)] { run(rtc::engineFailure(rtc::kClosedError)); });
        return;
    }
    engine_.schedule(index_, std::move(run));
}

void FakePeerConnection::emitSignalingState(rtc::SignalingState state) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // Stored before the event goes out, so an observer that asks for signalingState() inside
        // the callback reads the new value.
        signaling_ = state;
    }
    deliver(
        [this, state](rtc::PeerConnectionObserver& o) { o.didChangeSignalingState(*this, state); });
}

// Setting descriptions does not move the ICE state, so a test drives it through here. As with
// signaling, the value is stored before the observer is told.
void FakePeerConnection::emitIceConnectionState(rtc::IceConnectionState state) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        ice_ = state;
    }
    deliver([this, state](rtc::PeerConnectionObserver& o) {
        o.didChangeIceConnectionState(*this, state);
    });
}

// Only an event: no gathering state is kept on the connection.
void FakePeerConnection::emitIceGatheringState(rtc::IceGatheringState state) {
    deliver([this, state](rtc::PeerConnectionObserver& o) {
        o.didChangeIceGatheringState(*this, state);
    });
}

void FakePeerConnection::emitIceCandidate(const rtc::IceCandidate& candidate) {
    deliver([this, candidate](rtc::PeerConnectionObserver& o) {
        o.didGenerateIceCandidate(*this, candidate);
    });
}

void FakePeerConnection::emitIceCandidatesRemoved(
    const std::vector<rtc::IceCandidate>& candidates) {
    deliver([this, candidates](rtc::PeerConnectionObserver& o) {
        o.didRemoveIceCandidates(*this, candidates);
    });
}

void FakePeerConnection::emitAddStream(const std::shared_ptr<rtc::MediaStream>& stream) {
    deliver([this, stream](rtc::PeerConnectionObserver& o) { o.didAddStream(*this, stream); });
}

void FakePeerConnection::emitRemoveStream(const std::shared_ptr<rtc::MediaStream>& stream) {
    deliver([this, stream](rtc::PeerConnectionObserver& o) { o.didRemoveStream(*this, stream); });
}

void FakePeerConnection::emitShouldNegotiate() {
    deliver([this](rtc::PeerConnectionObserver& o) { o.shouldNegotiate(*this); });
}

void FakePeerConnection::emitDataChannel(const std::string& label) {
    deliver([this, label](rtc::PeerConnectionObserver& o) { o.didOpenDataChannel(*this, label); });
}

void FakePeerConnection::emitFirstAudio() {
    deliver([this](rtc::PeerConnectionObserver& o) { o.didReceiveFirstAudio(*this); });
}

// ---------------------------------------------------------------------------
// FakeRtcEngine

FakeRtcEngine::FakeRtcEngine() : dispatcher_(std::make_unique<rtc::EngineDispatcher>()) {}

// The list is copied because close() takes the engine's lock again, in record() and failPending().
// Closing also completes what is still parked for the connections, with "closed".
FakeRtcEngine::~FakeRtcEngine() {
    std::vector<std::shared_ptr<FakePeerConnection>> pcs;
    {
        std::lock_guard lock(mutex_);
        pcs = pcs_;
    }
    for (auto& pc : pcs) pc->close();
    flush();
}

// Takes the engine's lock, so callers must not hold it. Calls from several threads end up in one
// list, in the order they got the lock.
void FakeRtcEngine::record(std::string target, std::string op, std::vector<std::string> args) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(target), std::move(op), std::move(args)});
}

std::shared_ptr<rtc::AudioSource> FakeRtcEngine::audioSourceWithConstraints(
    const rtc::MediaConstraints& c) {
    record("factory", "audioSourceWithConstraints", {describe(c)});
    return std::make_shared<rtc::AudioSource>(c);
}

std::shared_ptr<rtc::AudioTrack> FakeRtcEngine::audioTrackWithSource(
    const std::shared_ptr<rtc::AudioSource>& source, const std::string& trackId) {
    record("factory", "audioTrackWithSource", {trackId});
    return std::make_shared<rtc::AudioTrack>(trackId, source);
}

std::shared_ptr<rtc::VideoSource> FakeRtcEngine::videoSource() {
    record("factory", "videoSource", {});
    return std::make_shared<rtc::VideoSource>();
}

std::shared_ptr<rtc::VideoTrack> FakeRtcEngine::videoTrackWithSource(
    const std::shared_ptr<rtc::VideoSource>& source, const std::string& trackId) {
    record("factory", "videoTrackWithSource", {trackId});
    return std::make_shared<rtc::VideoTrack>(trackId, source);
}

std::shared_ptr<rtc::CameraCapturer> FakeRtcEngine::cameraCapturerWithSource(
    const std::shared_ptr<rtc::VideoSource>& source) {
    record("factory", "cameraCapturerWithSource", {});
    return std::make_shared<FakeCapturer>(*this, source);
}

// A refused creation is logged but takes no index, so the connections that exist stay numbered
// without gaps.
std::shared_ptr<rtc::PeerConnection> FakeRtcEngine::peerConnectionWithConfiguration(
    const rtc::Configuration& configuration, const rtc::MediaConstraints& constraints,
    std::weak_ptr<rtc::PeerConnectionObserver> observer) {
    // Stays ahead of the lock below, which record() takes for itself.
    record("factory", "peerConnectionWithConfiguration",
           {describe(configuration), describe(constraints)});
    std::lock_guard lock(mutex_);
    if (failPeerConnections_) return nullptr;
    // The size before the push is the new index, so the first connection is 0 and
    // peerConnection(0) finds it. The engine's list shares ownership, so a connection lives on
    // after the code under test lets go of it.
    auto pc = std::make_shared<FakePeerConnection>(*this, static_cast<int>(pcs_.size()),
                                                   configuration, constraints, std::move(observer));
    pcs_.push_back(pc);
    return pc;
}

std::vector<rtc::VideoCodecInfo> FakeRtcEngine::supportedVideoCodecs() const {
    std::lock_guard lock(mutex_);
    return codecs_;
}

std::vector<FakeRtcEngine::Call> FakeRtcEngine::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Matches the operation alone, so calls on different connections come back together, in log order.
std::vector<FakeRtcEngine::Call> FakeRtcEngine::callsNamed(const std::string& op) const {
    std::vector<Call> out;
    std::lock_guard lock(mutex_);
    for (const auto& c : calls_) {
        if (c.op == op) out.push_back(c);
    }
    return out;
}

// Gives entries such as "factory.videoSource" or "pc0.close", without arguments, for checking the
// order of calls.
std::vector<std::string> FakeRtcEngine::opNames() const {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    for (const auto& c : calls_) out.push_back(c.target + "." + c.op);
    return out;
}

void FakeRtcEngine::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Scripted results are used once each, in the order given. After two scripted offers, the third
// request falls back to the default SDP.
void FakeRtcEngine::scriptOffer(SdpScript result) {
    std::lock_guard lock(mutex_);
    offers_.push_back(std::move(result));
}

void FakeRtcEngine::scriptAnswer(SdpScript result) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(result));
}

void FakeRtcEngine::scriptSetLocalDescription(Status result) {
    std::lock_guard lock(mutex_);
    setLocal_.push_back(std::move(result));
}

void FakeRtcEngine::scriptSetRemoteDescription(Status result) {
    std::lock_guard lock(mutex_);
    setRemote_.push_back(std::move(result));
}

void FakeRtcEngine::scriptAddIceCandidate(Status result) {
    std::lock_guard lock(mutex_);
    addCandidate_.push_back(std::move(result));
}

void FakeRtcEngine::setFailPeerConnections(bool fail) {
    std::lock_guard lock(mutex_);
    failPeerConnections_ = fail;
}

void FakeRtcEngine::setVideoCodecs(std::vector<rtc::VideoCodecInfo> codecs) {
    std::lock_guard lock(mutex_);
    codecs_ = std::move(codecs);
}

// Entry i of formatsPerDevice belongs to device i.
void FakeRtcEngine::setCaptureDevices(
    std::vector<rtc::CaptureDevice> devices,
    std::vector<std::vector<rtc::CaptureFormat>> formatsPerDevice) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
    formats_ = std::move(formatsPerDevice);
}

// The video flag shapes the default text only; a scripted offer is returned as it stands.
SdpScript FakeRtcEngine::nextOffer(bool video) {
    std::lock_guard lock(mutex_);
    if (offers_.empty())
        return rtc::SessionDescription{rtc::SdpType::Offer, defaultOfferSdp(video)};
    auto r = std::move(offers_.front());
    offers_.pop_front();
    return r;
}

SdpScript FakeRtcEngine::nextAnswer(bool video) {
    std::lock_guard lock(mutex_);
    if (answers_.empty())
        return rtc::SessionDescription{rtc::SdpType::Answer, defaultAnswerSdp(video)};
    auto r = std::move(answers_.front());
    answers_.pop_front();
    return r;
}

// An empty optional means nothing was scripted, which callers must tell apart from a scripted
// success: only then do they run their own checks. The queue is one of the engine's members,
// passed by reference so that it is read under the lock.
std::optional<Status> FakeRtcEngine::next(std::deque<Status>& queue) {
    std::lock_guard lock(mutex_);
    if (queue.empty()) return std::nullopt;
    auto r = std::move(queue.front());
    queue.pop_front();
    return r;
}

namespace {

// The same two flags give the same text, so tests can compare against it. Lines end in CRLF, as
// SDP requires.
std::string sdpFixture(bool offer, bool video) {
    std::string s =
        "v=0\r\n"
        "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
        "s=-\r\n"
        "t=0 0\r\n";
    // The group must name the same ids as the a=mid lines below: 0 for audio, and 1 when there is
    // video.
    s += video ? "a=group:BUNDLE 0 1\r\n" : "a=group:BUNDLE 0\r\n";
    s += "a=msid-semantic: WMS ARDAMS\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 126\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "a=rtcp:9 IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:fake\r\n"
         "a=ice-pwd:fakefakefakefakefakefake\r\n"
         "a=fingerprint:sha-256 "
         "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
         "DD:EE:FF\r\n";
    // An offer leaves the DTLS role open with actpass, and an answer has to choose one, here
    // active. The video section follows the same rule.
    s += offer ? "a=setup:actpass\r\n" : "a=setup:active\r\n";
    s += "a=mid:0\r\n"
         "a=sendrecv\r\n"
         "a=rtcp-mux\r\n"
         "a=rtpmap:111 OPUS/48000/2\r\n"
         "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
         "a=rtpmap:0 PCMU/8000\r\n"
         "a=rtpmap:8 PCMA/8000\r\n"
         "a=rtpmap:126 telephone-event/8000\r\n";
    // Video comes second, so its media line index is 1. The "m=video" text is also what
    // answerForConstraints() looks for in a remote description.
    if (video) {
        s += "m=video 9 UDP/TLS/RTP/SAVPF 96 98\r\n"
             "c=IN IP4 0.0.0.0\r\n"
             "a=ice-ufrag:fake\r\n"
             "a=ice-pwd:fakefakefakefakefakefake\r\n";
        s += offer ? "a=setup:actpass\r\n" : "a=setup:active\r\n";
        s += "a=mid:1\r\n"
             "a=sendrecv\r\n"
             "a=rtcp-mux\r\n"
             "a=rtpmap:96 VP8/90000\r\n"
             "a=rtpmap:98 VP9/90000\r\n";
    }
    return s;
}

}  // namespace

std::string FakeRtcEngine::defaultOfferSdp(bool video) {
    return sdpFixture(true, video);
}
std::string FakeRtcEngine::defaultAnswerSdp(bool video) {
    return sdpFixture(false, video);
}

// Affects completions scheduled from now on. Switching back to automatic does not run those
// already parked; they still need a release or a close.
void FakeRtcEngine::setManualCompletions(bool manual) {
    std::lock_guard lock(mutex_);
    manual_ = manual;
}

// Counts the capturer's parked completions as well as the connections'.
std::size_t FakeRtcEngine::pendingCompletions() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void FakeRtcEngine::schedule(int pc, std::function<void(Status)> run) {
    {
        std::lock_guard lock(mutex_);
        if (manual_) {
            pending_.push_back({pc, std::move(run)});
            return;
        }
    }
    // A completion whose peer connection closed meanwhile runs with "closed".
    auto self = this;
    // The connection is looked up when the closure runs, not when it is posted, so a close in
    // between is noticed. A negative index finds no connection and gets a success status.
    thread_.loop().post([self, pc, run = std::move(run)] {
        auto p = pc >= 0 ? self->peerConnection(static_cast<std::size_t>(pc)) : nullptr;
        run(p && p->isClosed() ? rtc::engineFailure(rtc::kClosedError) : Status());
    });
}

// Runs the oldest parked completion and waits for it to finish; false means none was parked. It is
// taken off the queue and the lock released first, so the completion can schedule more work.
bool FakeRtcEngine::releaseNext() {
    Pending next;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return false;
        next = std::move(pending_.front());
        pending_.pop_front();
    }
    // A success status fits here because close() has already removed the completions of a closed
    // connection. Capturing next by reference works because runOnEngine() returns only after the
    // closure has run.
    runOnEngine([&] { next.run(Status()); });
    return true;
}

// Also runs completions parked by the ones it releases, since it goes on until the queue is empty.
void FakeRtcEngine::releaseAll() {
    while (releaseNext()) {
    }
}

// Collects the matches under the lock and runs them after it, because a completion may call back
// into the engine. Order is kept: with entries parked for 0, 1 and 0, failing 0 runs the first and
// third and leaves the one for 1.
void FakeRtcEngine::failPending(int pc) {
    std::vector<Pending> failed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->pc == pc) {
                failed.push_back(std::move(*it));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& p : failed) p.run(rtc::engineFailure(rtc::kClosedError));
}

std::shared_ptr<FakePeerConnection> FakeRtcEngine::peerConnection(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < pcs_.size() ? pcs_[index] : nullptr;
}

std::size_t FakeRtcEngine::peerConnectionCount() const {
    std::lock_guard lock(mutex_);
    return pcs_.size();
}

// Must not be called with a lock held that fn, or work queued ahead of it, needs, since the caller
// blocks until fn is done.
void FakeRtcEngine::runOnEngine(const std::function<void()>& fn) {
    // On the engine thread fn runs inline; posting and then waiting would block the very thread
    // that has to run it.
    if (thread_.loop().isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto f = done.get_future();
    // Capturing by reference is sound because the wait below keeps fn and done alive until the
    // closure has signalled.
    thread_.loop().post([&] {
        fn();
        done.set_value();
    });
    f.wait();
}

std::string describe(const rtc::MediaConstraints& c) {
    std::string out = "mandatory";
    out += c.mandatory ? "{" + joinMap(*c.mandatory) + "}" : "<none>";
    out += " optional";
    out += c.optional ? "{" + joinMap(*c.optional) + "}" : "<none>";
    return out;
}

// The enum settings are written as numbers, so an expected text in a test depends on their values.
// Servers are separated by ";" and the URLs of one server by ",".
std::string describe(const rtc::Configuration& c) {
    std::ostringstream out;
    out << "servers[";
    for (std::size_t i = 0; i < c.iceServers.size(); ++i) {
        if (i) out << ";";
        out << join(c.iceServers[i].urls) << " user=" << c.iceServers[i].username;
    }
    out << "] policy=" << static_cast<int>(c.iceTransportPolicy)
        << " gathering=" << static_cast<int>(c.continualGatheringPolicy)
        << " tcp=" << static_cast<int>(c.tcpCandidatePolicy)
        << " fastAccelerate=" << (c.audioJitterBufferFastAccelerate ? 1 : 0);
    return out.str();
}

}  // namespace yx::test
