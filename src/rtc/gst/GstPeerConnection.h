#pragma once
// One call's webrtcbin pipeline. Its code is in GstPeerConnection.cpp (set-up,
// signals, close) and the GstPeerConnection+*.cpp files (negotiation, media
// chains, DTMF, ICE state, statistics).

#include <rtc/gst/FrameMeter.h>
#include <rtc/gst/GstInternal.h>
#include <rtc/gst/Senders.h>

#include <rtc/Dtmf.h>
#include <rtc/EventLog.h>
#include <rtc/SdpText.h>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace yx::rtc {

// Pages of their own for a block larger than malloc's default mmap threshold
// that a connection keeps: freeing such a block from malloc would raise the
// threshold for the whole process, for good.
template <typename T>
struct OwnPages {
    using value_type = T;
    OwnPages() = default;
    template <typename U>
    OwnPages(const OwnPages<U>&) {}
    T* allocate(std::size_t n) {
        void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) { ::munmap(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const OwnPages<U>&) const {
        return true;
    }
};

// Per payload type counters, written by streaming threads.
struct PacketCounter {
    std::atomic<std::uint64_t> packets{0};
    std::atomic<std::uint64_t> bytes{0};
};

class GstPeerConnection final : public PeerConnection,
                                public std::enable_shared_from_this<GstPeerConnection> {
  public:
    GstPeerConnection(std::shared_ptr<EngineCore> core, Configuration configuration,
                      std::weak_ptr<PeerConnectionObserver> observer)
        : core_(std::move(core)),
          configuration_(std::move(configuration)),
          observer_(std::move(observer)),
          receivedVideo_(core_->clock) {}

    ~GstPeerConnection() override { teardown(); }

    [[nodiscard]] bool build();

    void offerForConstraints(const MediaConstraints& constraints,
                             SdpCompletion completion) override {
        create(true, constraints, std::move(completion));
    }
    void answerForConstraints(const MediaConstraints& constraints,
                              SdpCompletion completion) override {
        create(false, constraints, std::move(completion));
    }
    void setLocalDescription(const SessionDescription& sdp, ErrorCompletion completion) override {
        setDescription(true, sdp, std::move(completion));
    }
    void setRemoteDescription(const SessionDescription& sdp, ErrorCompletion completion) override {
        setDescription(false, sdp, std::move(completion));
    }
    void addIceCandidate(const IceCandidate& candidate, ErrorCompletion completion) override;
    std::shared_ptr<RtpSender> addTrack(const std::shared_ptr<MediaStreamTrack>& track,
                                        const std::vector<std::string>& streamIds) override;
    std::vector<std::shared_ptr<RtpSender>> senders() const override {
        std::lock_guard lock(mutex_);
        return senders_;
    }
    [[nodiscard]] bool startRtcEventLogWithFilePath(const std::string& path,
                                                    std::int64_t maxSizeBytes) override;
    void stopRtcEventLog() override;
    void statistics(StatsCompletion completion) override;
    void close() override;
    SignalingState signalingState() const override {
        std::lock_guard lock(mutex_);
        return signaling_;
    }
    IceConnectionState iceConnectionState() const override {
        std::lock_guard lock(mutex_);
        return iceReported_;
    }
    std::optional<SessionDescription> localDescription() const override {
        std::lock_guard lock(mutex_);
        return local_;
    }
    std::optional<SessionDescription> remoteDescription() const override {
        std::lock_guard lock(mutex_);
        return remote_;
    }

    bool canInsertDtmf() const;
    [[nodiscard]] bool insertDtmf(const std::string& tones, int durationMs, int gapMs);
    std::vector<std::int16_t> takeDecodedAudio() {
        std::lock_guard lock(decodedMutex_);
        std::vector<std::int16_t> kept(decoded_.begin(), decoded_.end());
        decoded_.clear();  // what comes next has its room as before
        return kept;
    }

  private:
    using Failer = std::function<void(Status)>;

    bool policyNames(const std::string& candidateType) const;

    // --- engine-thread plumbing ---
    void onEngine(std::function<void(GstPeerConnection&)> fn) {
        std::weak_ptr<GstPeerConnection> weak = weak_from_this();
        core_->engine.loop().post([weak, fn = std::move(fn)] {
            if (auto self = weak.lock()) fn(*self);
        });
    }
    void runOnEngineAndWait(const std::function<void()>& fn) {
        auto& loop = core_->engine.loop();
        if (loop.isCurrent()) return fn();
        std::promise<void> done;
        auto f = done.get_future();
        loop.post([&] {
            fn();
            done.set_value();
        });
        f.wait();
    }
    // Registers a completion that close() fails; returns its id.
    std::uint64_t addPending(Failer fail) {
        const auto id = nextPending_++;
        pending_.emplace(id, std::move(fail));
        return id;
    }
    [[nodiscard]] bool takePending(std::uint64_t id) { return pending_.erase(id) > 0; }
    template <typename Fn>
    void emit(Fn&& fn) {
        if (closed_) return;
        if (auto observer = observer_.lock()) fn(*observer);
    }
    // Runs `fn` on the engine thread with a promise's reply; the promise keeps this
    // object alive until its reply (or interruption) arrives.
    GstPromise* promiseFor(std::function<void(GstPeerConnection&, const GstStructure*)> fn);

    void create(bool offer, const MediaConstraints& constraints, SdpCompletion completion);
    void setDescription(bool local, const SessionDescription& sdp, ErrorCompletion completion);
    // Records a description webrtcbin took; true when both are in place with no
    // offer pending (the send chains are due).
    [[nodiscard]] bool descriptionApplied(bool local, const SessionDescription& sdp);
    void applyCandidate(const IceCandidate& candidate, ErrorCompletion completion);
    void ensureTransceiver(MediaKind kind, GstWebRTCRTPTransceiverDirection direction);
    void buildSendChains();
    void buildAudioSend(const MediaSection& section);
    void buildVideoSend(const MediaSection& section);
    void onSrcPad(GstPad* pad);
    void reportIce(IceConnectionState state);
    void watchdog();
    void logEvent(nlohmann::json event);
    Stats collectStats();
    void requestStats(StatsCompletion completion);
    void logStats(const Stats& stats);
    void stopMedia();
    bool settled() const;
    void teardownWhenSettled(int checksLeft);
    void teardown();
    static void releaseCallMemoryLater(platform::RunLoop& loop,
                                       std::chrono::milliseconds pipelineGoesIn);
    void closeOnEngine();

    static void onNegotiationNeeded(GstElement*, gpointer data);
    static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data);
    static void onIceState(GObject*, GParamSpec*, gpointer data);
    static void onConnectionState(GObject*, GParamSpec*, gpointer data);
    static void onGatheringState(GObject*, GParamSpec*, gpointer data);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer data);
    static void onRtpbinPad(GstElement*, GstPad* pad, gpointer data);
    static GstPadProbeReturn countInbound(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn countOutbound(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn countInboundRtcp(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstFlowReturn onDecodedAudio(GstAppSink* sink, gpointer data);
    static GstPadProbeReturn sendEvents(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstFlowReturn onDecodedVideo(GstAppSink* sink, gpointer data);
    void inspectRtp(GstBuffer* buffer, bool inbound);
    void readTelephoneEvent(const std::uint8_t* data, std::size_t size);
    // Streaming threads: RTP or RTCP came from the peer.
    void packetArrived() {
        const std::int64_t now = core_->nowNs();
        lastInboundNs_.store(now);
        lastPacketNs_.store(now);
    }

    std::shared_ptr<EngineCore> core_;
    const Configuration configuration_;
    const std::weak_ptr<PeerConnectionObserver> observer_;

    // Engine thread only.
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    GstElement* rtpbin_ = nullptr;
    bool closed_ = false;
    bool relayAdded_ = false;  // a TURN server was given to webrtcbin
    bool remoteSet_ = false;
    bool sendBuilt_ = false;
    bool localSet_ = false;  // a local description went to webrtcbin (gathering may run)
    int inFlight_ = 0;       // promises given to webrtcbin and not yet dropped by it
    std::map<std::uint64_t, Failer> pending_;
    std::uint64_t nextPending_ = 1;
    std::deque<std::pair<IceCandidate, ErrorCompletion>> waitingCandidates_;
    std::optional<SessionDescription> offerSeen_;  // the offer of the current exchange
    std::map<MediaKind, GstWebRTCRTPTransceiver*> transceivers_;  // owned refs
    std::map<MediaKind, GstPad*> sinkPads_;                       // owned refs
    std::map<MediaKind, std::shared_ptr<MediaStreamTrack>> localTracks_;
    std::shared_ptr<AudioInput> audioInput_;
    std::shared_ptr<VideoFeeder> videoFeeder_;
    std::shared_ptr<VideoSource> videoFeederSource_;
    // The tones to send, read by the payloader's probe.
    std::mutex dtmfMutex_;
    DtmfSequencer dtmf_;
    std::atomic<int> audioClockRate_{48000};
    std::shared_ptr<MediaStream> remoteStream_;
    platform::TimerId watchdogTimer_ = 0;
    platform::TimerId statsTimer_ = 0;
    IceConnectionState iceEngine_ = IceConnectionState::New;  // what webrtcbin says
    bool everConnected_ = false;                              // ICE has connected at least once
    bool mediaConnected_ = false;  // ICE and DTLS have: the send chains' way out is open
    // webrtcbin's last statistics and when they were asked for (requestStats).
    struct StructureFree {
        void operator()(GstStructure* s) const { gst_structure_free(s); }
    };
    std::unique_ptr<GstStructure, StructureFree> webrtcbinFigures_;
    std::chrono::steady_clock::time_point webrtcbinFiguresAt_{};
    static constexpr std::chrono::milliseconds kWebrtcbinFiguresKept{250};
    bool silent_ = false;       // reported disconnected by the watchdog
    bool quietBefore_ = false;  // the previous tick found the path silent
    EventLog eventLog_;
    std::map<int, std::string> ptCodec_;  // payload type -> encoding of the negotiated lines
    std::map<int, MediaKind> ptKind_;
    std::string lastRemoteCandidateType_;
    std::size_t remoteCandidates_ = 0;  // taken, waiting or applied (kMaxRemoteCandidates)

    // Any thread.
    mutable std::mutex mutex_;
    SignalingState signaling_ = SignalingState::Stable;
    IceConnectionState iceReported_ = IceConnectionState::New;
    std::optional<SessionDescription> local_;
    std::optional<SessionDescription> remote_;
    std::vector<std::shared_ptr<RtpSender>> senders_;
    std::atomic<int> telephoneEventPt_{-1};
    std::atomic<int> sendTelephoneEventPt_{-1};
    // On the engine's clock: what the watchdog measures from (the last packet, or
    // the moment ICE connected), and the last packet from the peer (0: none yet).
    std::atomic<std::int64_t> lastInboundNs_{0};
    std::atomic<std::int64_t> lastPacketNs_{0};

    // By payload type (7 bits): streaming threads count each packet with no lock.
    std::array<PacketCounter, 128> inbound_, outbound_;
    std::mutex countersMutex_;  // the telephone events below
    std::vector<int> telephoneEvents_;
    std::uint32_t lastEventTimestamp_ = 0;
    bool haveLastEvent_ = false;

    // What is kept of the decoded far-end audio (keepDecodedAudio): ten seconds,
    // reserved when the connection is built, on the engine's own thread. Grown on
    // a call's streaming threads instead, it left a megabyte or two with the
    // allocator's arena of each such thread after every call. Its own pages:
    // it is larger than malloc's mmap threshold.
    static constexpr std::size_t kMaxDecodedKept = 48000 * 10;
    std::mutex decodedMutex_;
    std::vector<std::int16_t, OwnPages<std::int16_t>> decoded_;

    std::mutex remoteVideoMutex_;
    std::shared_ptr<VideoTrack> remoteVideo_;

    // The far end's media as decoded (streaming threads).
    std::atomic<int> receivedLevel_{-1};  // none yet
    std::atomic<bool> firstAudioTold_{false};
    FrameMeter receivedVideo_;
};

}  // namespace yx::rtc
