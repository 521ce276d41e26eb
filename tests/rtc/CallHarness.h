/*
 * Builds and runs a complete call inside one test. CallPair holds the relay, two engines and two
 * CallSide observers, and connect() takes them through prepare() and then negotiate(). There is no
 * signalling channel: each CallSide hands its candidates directly to the other side's peer
 * connection through `far`. Callbacks record what happened under the side's mutex, and the test
 * polls it through methods such as last(). The free functions turn callback-style calls into
 * blocking ones and reduce statistics to what tests compare. Check `ok` before connect(), since
 * prepare() dereferences both engines.
 */
#pragma once
// Two GStreamer engines in one process calling each other through a TURN server
// on 127.0.0.1: test tones (440 Hz on the caller, 880 Hz on the callee), test
// cameras at 640x480, decoded audio kept in memory. Host candidates are never
// signalled, as the SDK does, so media goes through the relay.

#include "support/TurnServer.h"
#include "support/WaitUntil.h"

#include <rtc/GstEngine.h>
#include <rtc/CandidateLine.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <functional>
#include <future>
#include <mutex>

namespace yx::test {

// Relative power of `hz` in mono 48 kHz samples (Goertzel).
inline double tonePower(const std::vector<std::int16_t>& samples, double hz) {
    // Radians per sample, with the rate fixed at 48 kHz. Samples at another rate shift the result:
    // a 440 Hz tone at 24 kHz would be found at 880 Hz, which is the other side's tone.
    const double w = 2 * M_PI * hz / 48000.0;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (auto x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Divided by the sample count, not its square, so the power of a steady tone grows with the
    // length of the buffer. Compare frequencies within one buffer or between buffers of equal
    // length. An empty buffer gives 0.
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / std::max<std::size_t>(1, samples.size());
}

class CallSide : public rtc::PeerConnectionObserver {
  public:
    void didChangeIceConnectionState(rtc::PeerConnection&, rtc::IceConnectionState s) override {
        std::lock_guard lock(mutex);
        iceStates.push_back(s);
    }
    void didGenerateIceCandidate(rtc::PeerConnection&, const rtc::IceCandidate& c) override {
        std::shared_ptr<rtc::PeerConnection> peer;
        {
            std::lock_guard lock(mutex);
            // `generated` keeps every candidate, host ones included, while `signalled` keeps those
            // meant for the other side, so a test can compare the two.
            generated.push_back(c.sdp);
            if (c.sdp.find("typ host") != std::string::npos) return;  // never signalled
            signalled.push_back(c.sdp);
            peer = far.lock();
        }
        // Called after the lock is released, so this side's mutex is not held while the other peer
        // connection runs. If `far` is unset or gone, the candidate is dropped and not kept for
        // later.
        if (peer) peer->addIceCandidate(c);
    }
    void didAddStream(rtc::PeerConnection&, const std::shared_ptr<rtc::MediaStream>& s) override {
        std::lock_guard lock(mutex);
        streams.push_back(s);
    }
    void didReceiveFirstAudio(rtc::PeerConnection&) override {
        std::lock_guard lock(mutex);
        ++firstAudio;
    }
    int firstAudioTold() {
        std::lock_guard lock(mutex);
        return firstAudio;
    }
    bool reached(rtc::IceConnectionState s) {
        std::lock_guard lock(mutex);
        // Searches the whole history, so a state that was passed through still counts after the
        // connection has moved on. last() gives the current one.
        return std::find(iceStates.begin(), iceStates.end(), s) != iceStates.end();
    }
    rtc::IceConnectionState last() {
        std::lock_guard lock(mutex);
        return iceStates.empty() ? rtc::IceConnectionState::New : iceStates.back();
    }

    std::mutex mutex;
    std::vector<rtc::IceConnectionState> iceStates;
    std::vector<std::string> generated, signalled;
    std::vector<std::shared_ptr<rtc::MediaStream>> streams;
    int firstAudio = 0;  // didReceiveFirstAudio calls
    // Weak, so that neither side keeps the other's peer connection alive.
    std::weak_ptr<rtc::PeerConnection> far;
    std::shared_ptr<rtc::PeerConnection> pc;
    std::shared_ptr<rtc::AudioTrack> audio;
    std::shared_ptr<rtc::VideoTrack> video;
    std::shared_ptr<rtc::CameraCapturer> capturer;
};

inline rtc::GstEngineOptions testEngineOptions(double toneHz) {
    rtc::GstEngineOptions o;
    o.iceLocalAddresses = {"127.0.0.1"};
    o.testToneHz = toneHz;
    o.keepDecodedAudio = true;
    rtc::TestCamera camera;
    camera.device = {"test-front", "Test camera", rtc::CameraPosition::Front};
    // 640x480 must stay first, because prepare() starts the camera with the first supported
    // format.
    camera.formats = {{640, 480, "I420", {{1, 30}}}, {320, 240, "I420", {{1, 30}}}};
    o.testCameras = std::vector<rtc::TestCamera>{camera};
    return o;
}

// Synchronous helpers over the asynchronous interface, bounded.
inline std::optional<rtc::SessionDescription> makeDescription(rtc::PeerConnection& pc, bool offer,
                                                              const rtc::MediaConstraints& c = {}) {
    // Shared with the callback, so a late answer after a timeout still finds a live promise. It
    // also keeps the lambda copyable, which a promise held by value would not.
    auto p = std::make_shared<std::promise<std::optional<rtc::SessionDescription>>>();
    auto done = [p](Result<rtc::SessionDescription> d) {
        p->set_value(d.ok() ? std::optional<rtc::SessionDescription>(*d) : std::nullopt);
    };
    if (offer) {
        pc.offerForConstraints(c, done);
    } else {
        pc.answerForConstraints(c, done);
    }
    auto f = p->get_future();
    // A timeout and an engine error both come back as nullopt, so the caller cannot tell them
    // apart.
    if (f.wait_for(kEventBound) != std::future_status::ready) return std::nullopt;
    return f.get();
}

inline Status applyDescription(rtc::PeerConnection& pc, const rtc::SessionDescription& d,
                               bool local) {
    auto p = std::make_shared<std::promise<Status>>();
    auto done = [p](Status e) { p->set_value(e); };
    if (local) {
        pc.setLocalDescription(d, done);
    } else {
        pc.setRemoteDescription(d, done);
    }
    auto f = p->get_future();
    // Unlike makeDescription(), a timeout has its own failure text here, so it can be told from an
    // error the engine reported.
    if (f.wait_for(kEventBound) != std::future_status::ready) return rtc::engineFailure("timeout");
    return f.get();
}

inline rtc::Stats statsOf(rtc::PeerConnection& pc) {
    auto p = std::make_shared<std::promise<rtc::Stats>>();
    pc.statistics([p](rtc::Stats s) { p->set_value(std::move(s)); });
    auto f = p->get_future();
    // After a timeout the statistics are empty, so packets() returns 0 and mainStream() returns
    // null. A test should not take that for a silent call.
    if (f.wait_for(kEventBound) != std::future_status::ready) return {};
    return f.get();
}

inline std::uint64_t packets(const rtc::Stats& s, rtc::MediaKind kind, bool inbound) {
    std::uint64_t n = 0;
    for (const auto& st : s.streams) {
        if (st.kind == kind && st.inbound == inbound) n += st.packets;
    }
    return n;
}

// The stream of a kind and direction that carried the most packets.
inline const rtc::StreamStats* mainStream(const rtc::Stats& s, rtc::MediaKind kind, bool inbound) {
    const rtc::StreamStats* main = nullptr;
    for (const auto& st : s.streams) {
        // The comparison is strict, so the first of equal streams wins, and a stream with no
        // packets is still returned if it is the only one. The pointer refers into `s`, so do not
        // pass a temporary and keep the result.
        if (st.kind == kind && st.inbound == inbound && (!main || st.packets > main->packets))
            main = &st;
    }
    return main;
}

inline std::string sendCodec(const rtc::Stats& s, rtc::MediaKind kind) {
    std::string codec;
    // Starting from 0 leaves out streams that have sent nothing, so the codec is empty until the
    // first packet is counted.
    std::uint64_t most = 0;
    for (const auto& st : s.streams) {
        if (st.kind == kind && !st.inbound && st.packets > most) {
            most = st.packets;
            codec = st.codec;
        }
    }
    return codec;
}

// Moves `pt` to the front of the m=audio line's payload list (adds it when absent).
inline std::string preferAudioPayload(const std::string& sdp, int pt) {
    // With pt 0, "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8" becomes "m=audio 9 UDP/TLS/RTP/SAVPF 0 111
    // 8". An added payload gets no rtpmap line, and other lines pass through unchanged.
    std::string out;
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        if (end == std::string::npos) end = sdp.size();
        std::string line = sdp.substr(start, end - start);
        // Each line keeps its own ending, whether CRLF, LF or none on the last, so nothing but the
        // audio line changes.
        std::string eol = end < sdp.size() ? "\n" : "";
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            eol = "\r\n";
        }
        if (line.rfind("m=audio ", 0) == 0) {
            std::istringstream in(line);
            std::vector<std::string> w;
            for (std::string x; in >> x;) w.push_back(x);
            // Words 0 to 2 are the media, port and protocol; the payloads start at 3. The line
            // must have at least those three words.
            std::string rebuilt = w[0] + " " + w[1] + " " + w[2] + " " + std::to_string(pt);
            for (std::size_t i = 3; i < w.size(); ++i) {
                if (w[i] != std::to_string(pt)) rebuilt += " " + w[i];
            }
            line = rebuilt;
        }
        out += line + eol;
        start = end + 1;
    }
    return out;
}

class CallPair {
  public:
    using Options = std::function<void(rtc::GstEngineOptions&)>;

    // With `shared`, calls go through that relay instead of one of their own;
    // `options` changes what both engines start with.
    explicit CallPair(TurnServer* shared = nullptr, const Options& options = {})
        : relay(shared ? shared : &turn) {
        // On failure `ok` stays false and both engines stay null. A shared relay is not started
        // here, so it must already be running.
        if (!shared && !turn.start()) return;
        a.reset(new Engine(440, options));
        b.reset(new Engine(880, options));
        ok = a->factory && b->factory;
    }

    struct Engine {
        Engine(double hz, const Options& options) {
            auto o = testEngineOptions(hz);
            // Applied after the defaults, so it can override any of them, the tone included. It
            // runs once for each engine.
            if (options) options(o);
            factory = rtc::createGstPeerConnectionFactory(o);
        }
        std::unique_ptr<rtc::PeerConnectionFactory> factory;
    };

    rtc::Configuration configuration() const {
        rtc::Configuration c;
        c.iceServers = {{{relay->url()}, relay->username(), relay->password()}};
        // Read when prepare() builds the peer connections, so `policy` must be changed before
        // that.
        c.iceTransportPolicy = policy;
        c.continualGatheringPolicy = rtc::ContinualGatheringPolicy::GatherContinually;
        c.tcpCandidatePolicy = rtc::TcpCandidatePolicy::Disabled;
        return c;
    }

    // Peer connections with local tracks on both sides.
    void prepare(bool video) {
        for (auto [side, engine] : {std::pair{caller, a.get()}, std::pair{callee, b.get()}}) {
            auto& f = *engine->factory;
            side->pc = f.peerConnectionWithConfiguration(configuration(), {}, side);
            side->audio = f.audioTrackWithSource(f.audioSourceWithConstraints({}), "ARDAMSa0");
            side->pc->addTrack(side->audio, {"ARDAMS"});
            if (video) {
                auto source = f.videoSource();
                side->capturer = f.cameraCapturerWithSource(source);
                auto devices = side->capturer->captureDevices();
                // at() throws if `options` took the cameras away, so a video call needs at least
                // one camera with one format.
                side->capturer->startCapture(
                    devices.at(0), side->capturer->supportedFormats(devices.at(0)).at(0), 30);
                side->video = f.videoTrackWithSource(source, "ARDAMSv0");
                side->pc->addTrack(side->video, {"ARDAMS"});
            }
        }
        // Linked once both peer connections exist and before any description is applied, so
        // candidates gathered during negotiation have somewhere to go.
        caller->far = callee->pc;
        callee->far = caller->pc;
    }

    rtc::MediaConstraints constraints(bool video) const {
        return {
            std::map<std::string, std::string>{
                {rtc::kOfferToReceiveAudio, rtc::kConstraintTrue},
                {rtc::kOfferToReceiveVideo, video ? rtc::kConstraintTrue : rtc::kConstraintFalse}},
            std::nullopt};
    }

    // Offer, answer and candidates; `rewriteOffer`/`rewriteAnswer` change the text
    // as the SDK's codec preference would. Returns true once both sides connected.
    bool connect(bool video, const std::function<std::string(std::string)>& rewriteOffer = {},
                 const std::function<std::string(std::string)>& rewriteAnswer = {}) {
        prepare(video);
        return negotiate(video, rewriteOffer, rewriteAnswer);
    }

    // The offer/answer exchange of connect(), on peer connections already prepared.
    bool negotiate(bool video, const std::function<std::string(std::string)>& rewriteOffer = {},
                   const std::function<std::string(std::string)>& rewriteAnswer = {}) {
        auto offer = makeDescription(*caller->pc, true, constraints(video));
        if (!offer) return false;
        // Rewritten before either side applies it, so caller and callee work from the same offer
        // text.
        if (rewriteOffer) offer->sdp = rewriteOffer(offer->sdp);
        if (!applyDescription(*caller->pc, *offer, true).ok()) return false;
        if (!applyDescription(*callee->pc, *offer, false).ok()) return false;
        auto answer = makeDescription(*callee->pc, false, constraints(video));
        if (!answer) return false;
        if (!applyDescription(*callee->pc, *answer, true).ok()) return false;
        // Rewritten after the callee has applied its own answer, so only the caller sees the
        // change. Moving this up would alter the callee's local description too.
        if (rewriteAnswer) answer->sdp = rewriteAnswer(answer->sdp);
        if (!applyDescription(*caller->pc, *answer, false).ok()) return false;
        // Stored only when every description has been applied; after an earlier failure they keep
        // their former text. They hold the rewritten versions.
        offerText = offer->sdp;
        answerText = answer->sdp;
        return waitUntil([&] { return connectedNow(*caller) && connectedNow(*callee); });
    }

    static bool connectedNow(CallSide& s) {
        auto st = s.last();
        // Completed can follow Connected, so either counts. As last() is used, a side that
        // connected and then dropped does not.
        return st == rtc::IceConnectionState::Connected || st == rtc::IceConnectionState::Completed;
    }

    void hangUp() {
        for (auto* side : {caller.get(), callee.get()}) {
            // The capturer is null in an audio call, and both pointers are null before prepare().
            // Neither is reset here, so after an explicit hangUp() the destructor stops and closes
            // them once more.
            if (side->capturer) side->capturer->stopCapture();
            if (side->pc) side->pc->close();
        }
    }

    // Runs before any member is destroyed, so the peer connections close while the engines and the
    // pair's own relay still exist.
    ~CallPair() { hangUp(); }

    rtc::IceTransportPolicy policy = rtc::IceTransportPolicy::NoHost;  // both sides'
    // Members are destroyed in reverse order: first the sides with their peer connections, then
    // the engines, and this server last. Keep that order when adding members.
    TurnServer turn;
    // Not owned: points to `turn` or to the shared relay, which must outlive this pair.
    TurnServer* relay;
    std::unique_ptr<Engine> a, b;
    bool ok = false;
    std::shared_ptr<CallSide> caller = std::make_shared<CallSide>();
    std::shared_ptr<CallSide> callee = std::make_shared<CallSide>();
    std::string offerText, answerText;
};

}  // namespace yx::test
