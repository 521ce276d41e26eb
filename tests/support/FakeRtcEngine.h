#pragma once
// A scriptable engine for unit tests of the call code.
//
// It records every call made on the factory, its peer connections, senders, DTMF
// senders and capturers, with the arguments as text, in one ordered list. Results
// come from scripts (queues of descriptions or errors, "no peer connection"), and a
// test injects observer events. Everything the interface promises holds here too:
// completions run once, on the fake's own engine thread ("yx-fake-rtc"), in call
// order per peer connection; close() fails what is pending with "closed" and
// silences the observer.
//
// Manual mode keeps completions pending until the test releases them one by one
// (releaseNext), so a test can interleave them with its own steps.

#include <rtc/PeerConnectionFactory.h>

#include <yx/RunLoop.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace yx::test {

class FakeRtcEngine;

// What a fake peer connection answers. A description completes with it, an error
// fails the call.
using SdpScript = Result<rtc::SessionDescription>;

class FakePeerConnection final : public rtc::PeerConnection,
                                 public std::enable_shared_from_this<FakePeerConnection> {
  public:
    FakePeerConnection(FakeRtcEngine& engine, int index, rtc::Configuration configuration,
                       rtc::MediaConstraints constraints,
                       std::weak_ptr<rtc::PeerConnectionObserver> observer);

    void offerForConstraints(const rtc::MediaConstraints& constraints,
                             SdpCompletion completion) override;
    void answerForConstraints(const rtc::MediaConstraints& constraints,
                              SdpCompletion completion) override;
    void setLocalDescription(const rtc::SessionDescription& sdp,
                             ErrorCompletion completion) override;
    void setRemoteDescription(const rtc::SessionDescription& sdp,
                              ErrorCompletion completion) override;
    void addIceCandidate(const rtc::IceCandidate& candidate,
                         ErrorCompletion completion = {}) override;
    std::shared_ptr<rtc::RtpSender> addTrack(const std::shared_ptr<rtc::MediaStreamTrack>& track,
                                             const std::vector<std::string>& streamIds) override;
    std::vector<std::shared_ptr<rtc::RtpSender>> senders() const override;
    bool startRtcEventLogWithFilePath(const std::string& path, std::int64_t maxSizeBytes) override;
    void stopRtcEventLog() override;
    void statistics(StatsCompletion completion) override;
    void close() override;
    rtc::SignalingState signalingState() const override;
    rtc::IceConnectionState iceConnectionState() const override;
    std::optional<rtc::SessionDescription> localDescription() const override;
    std::optional<rtc::SessionDescription> remoteDescription() const override;

    // --- for tests ---
    int index() const { return index_; }
    const rtc::Configuration& configuration() const { return configuration_; }
    const rtc::MediaConstraints& constraints() const { return constraints_; }
    bool isClosed() const;
    // Candidates the fake has applied (after a remote description), in order.
    std::vector<rtc::IceCandidate> appliedCandidates() const;
    // Scripted statistics for statistics().
    void setStats(rtc::Stats stats);
    // Observer events, delivered on the engine thread (dropped once closed). They
    // return after delivery.
    void emitSignalingState(rtc::SignalingState state);
    void emitIceConnectionState(rtc::IceConnectionState state);
    void emitIceGatheringState(rtc::IceGatheringState state);
    void emitIceCandidate(const rtc::IceCandidate& candidate);
    void emitIceCandidatesRemoved(const std::vector<rtc::IceCandidate>& candidates);
    void emitAddStream(const std::shared_ptr<rtc::MediaStream>& stream);
    void emitRemoveStream(const std::shared_ptr<rtc::MediaStream>& stream);
    void emitShouldNegotiate();
    void emitDataChannel(const std::string& label);
    void emitFirstAudio();

  private:
    friend class FakeRtcEngine;
    std::string name() const;
    void deliver(std::function<void(rtc::PeerConnectionObserver&)> event);
    void complete(std::function<void(Status)> run);
    void applyPendingCandidates();  // engine thread, under no lock

    FakeRtcEngine& engine_;
    const int index_;
    const rtc::Configuration configuration_;
    const rtc::MediaConstraints constraints_;
    const std::weak_ptr<rtc::PeerConnectionObserver> observer_;

    mutable std::mutex mutex_;
    bool closed_ = false;  // written on the engine thread
    rtc::SignalingState signaling_ = rtc::SignalingState::Stable;
    rtc::IceConnectionState ice_ = rtc::IceConnectionState::New;
    std::optional<rtc::SessionDescription> local_;
    std::optional<rtc::SessionDescription> remote_;
    std::vector<rtc::IceCandidate> queuedCandidates_;
    std::vector<rtc::IceCandidate> appliedCandidates_;
    std::vector<std::shared_ptr<rtc::RtpSender>> senders_;
    rtc::Stats stats_;
};

class FakeRtcEngine final : public rtc::PeerConnectionFactory {
  public:
    struct Call {
        std::string target;  // "factory", "pc0", "pc1", ..., "capturer", "dtmf"
        std::string op;      // the interface's operation name
        std::vector<std::string> args;
    };

    FakeRtcEngine();
    ~FakeRtcEngine() override;

    // --- the interface ---
    std::shared_ptr<rtc::AudioSource> audioSourceWithConstraints(
        const rtc::MediaConstraints& c) override;
    std::shared_ptr<rtc::AudioTrack> audioTrackWithSource(
        const std::shared_ptr<rtc::AudioSource>& source, const std::string& trackId) override;
    std::shared_ptr<rtc::VideoSource> videoSource() override;
    std::shared_ptr<rtc::VideoTrack> videoTrackWithSource(
        const std::shared_ptr<rtc::VideoSource>& source, const std::string& trackId) override;
    std::shared_ptr<rtc::CameraCapturer> cameraCapturerWithSource(
        const std::shared_ptr<rtc::VideoSource>& source) override;
    std::shared_ptr<rtc::PeerConnection> peerConnectionWithConfiguration(
        const rtc::Configuration& configuration, const rtc::MediaConstraints& constraints,
        std::weak_ptr<rtc::PeerConnectionObserver> observer) override;
    std::vector<rtc::VideoCodecInfo> supportedVideoCodecs() const override;
    rtc::AudioSession& audioSession() override { return audioSession_; }
    rtc::Dispatcher& dispatcher() override { return *dispatcher_; }
    platform::RunLoop& engineLoop() override { return thread_.loop(); }

    // --- the record ---
    std::vector<Call> calls() const;
    std::vector<Call> callsNamed(const std::string& op) const;  // in order
    std::vector<std::string> opNames() const;                   // "target.op", in order
    void clearCalls();

    // --- scripts (each queue entry is used once, oldest first; when a queue is
    // empty the default applies) ---
    // Default offer and answer: the fixtures below, typed offer and answer.
    void scriptOffer(SdpScript result);
    void scriptAnswer(SdpScript result);
    // Default: success, except text that does not start with "v=0" fails.
    void scriptSetLocalDescription(Status result);
    void scriptSetRemoteDescription(Status result);
    // Default: success, except a malformed candidate line fails.
    void scriptAddIceCandidate(Status result);
    // While set, peerConnectionWithConfiguration returns null.
    void setFailPeerConnections(bool fail);
    void setVideoCodecs(std::vector<rtc::VideoCodecInfo> codecs);
    // Devices and formats the fake capturers offer; a start on an unknown device fails.
    void setCaptureDevices(std::vector<rtc::CaptureDevice> devices,
                           std::vector<std::vector<rtc::CaptureFormat>> formatsPerDevice);

    static std::string defaultOfferSdp(bool video);
    static std::string defaultAnswerSdp(bool video);

    // --- manual mode ---
    void setManualCompletions(bool manual);
    std::size_t pendingCompletions() const;
    // Runs the oldest pending completion on the engine thread and returns once it
    // ran; false when none is pending.
    bool releaseNext();
    void releaseAll();

    // --- peer connections made so far (also closed ones) ---
    std::shared_ptr<FakePeerConnection> peerConnection(std::size_t index) const;
    std::size_t peerConnectionCount() const;

    // Runs fn on the engine thread and waits for it (inline when already there).
    void runOnEngine(const std::function<void()>& fn);
    // Waits until everything posted to the engine thread so far has run.
    void flush() {
        runOnEngine([] {});
    }
    bool onEngineThread() { return thread_.loop().isCurrent(); }

  private:
    friend class FakePeerConnection;
    friend class FakeCapturer;
    friend class FakeDtmfSender;
    void record(std::string target, std::string op, std::vector<std::string> args);
    // Queues a completion for the engine thread: now, or at release in manual mode.
    void schedule(int pc, std::function<void(Status)> run);
    // Fails the pending completions of one peer connection with "closed" (engine thread).
    void failPending(int pc);
    SdpScript nextOffer(bool video);
    SdpScript nextAnswer(bool video);
    std::optional<Status> next(std::deque<Status>& queue);

    struct Pending {
        int pc;
        std::function<void(Status)> run;
    };

    platform::LoopThread thread_{"yx-fake-rtc"};
    rtc::AudioSession audioSession_;
    std::unique_ptr<rtc::Dispatcher> dispatcher_;

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::deque<SdpScript> offers_, answers_;
    std::deque<Status> setLocal_, setRemote_, addCandidate_;
    bool failPeerConnections_ = false;
    std::vector<rtc::VideoCodecInfo> codecs_{{"VP8", {}}, {"VP9", {}}};
    std::vector<rtc::CaptureDevice> devices_;
    std::vector<std::vector<rtc::CaptureFormat>> formats_;
    bool manual_ = false;
    std::deque<Pending> pending_;
    std::vector<std::shared_ptr<FakePeerConnection>> pcs_;
};

// Text forms the record uses (for expectations).
std::string describe(const rtc::MediaConstraints& constraints);
std::string describe(const rtc::Configuration& configuration);

}  // namespace yx::test
