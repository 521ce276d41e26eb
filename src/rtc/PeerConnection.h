#pragma once
// A peer connection and its observer.
//
// Threads and completions. Every operation may be called from any thread; the work
// runs on the factory's engine thread. Each completion runs exactly once, on the
// engine thread, in the order of the calls per peer connection, and every
// observer event arrives on the engine thread too. A failure is a Status,
// never an exception. After close() returns no observer event is delivered; a
// completion still pending then runs once with the error "closed", and later
// calls complete with that error. The observer is held weakly.

#include <rtc/MediaTrack.h>
#include <rtc/RtcTypes.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yx::rtc {

inline constexpr const char* kClosedError = "closed";
// A connection takes this many remote candidates at most; those beyond fail.
inline constexpr std::size_t kMaxRemoteCandidates = 256;

// Sends RFC 4733 telephone events on an audio sender.
class DtmfSender {
  public:
    virtual ~DtmfSender() = default;
    virtual bool canInsertDtmf() const = 0;
    // tones: "0"-"9", "*", "#", "A"-"D" (either case) and "," (a 2 s pause);
    // durationMs 40..6000, interToneGapMs >= 30. Returns false (and sends nothing)
    // for an invalid argument or when no telephone event was negotiated.
    [[nodiscard]] virtual bool insertDtmf(const std::string& tones, int durationMs,
                                          int interToneGapMs) = 0;
};

class RtpSender {
  public:
    virtual ~RtpSender() = default;
    virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
    virtual std::shared_ptr<DtmfSender> dtmfSender() const = 0;  // null for video
    virtual std::vector<std::string> streamIds() const = 0;
};

class PeerConnection;

class PeerConnectionObserver {
  public:
    virtual ~PeerConnectionObserver() = default;
    virtual void didChangeSignalingState(PeerConnection&, SignalingState) {}
    virtual void didAddStream(PeerConnection&, const std::shared_ptr<MediaStream>&) {}
    virtual void didRemoveStream(PeerConnection&, const std::shared_ptr<MediaStream>&) {}
    virtual void shouldNegotiate(PeerConnection&) {}
    virtual void didChangeIceConnectionState(PeerConnection&, IceConnectionState) {}
    virtual void didChangeIceGatheringState(PeerConnection&, IceGatheringState) {}
    virtual void didGenerateIceCandidate(PeerConnection&, const IceCandidate&) {}
    virtual void didRemoveIceCandidates(PeerConnection&, const std::vector<IceCandidate>&) {}
    virtual void didOpenDataChannel(PeerConnection&, const std::string& /*label*/) {}
    // The far end's first decoded audio has reached this side's playout (or the
    // kept audio); once per connection, on the engine thread. Audio dropped while
    // the audio session is off does not count.
    virtual void didReceiveFirstAudio(PeerConnection&) {}
};

class PeerConnection {
  public:
    using SdpCompletion = std::function<void(Result<SessionDescription>)>;
    using ErrorCompletion = std::function<void(Status)>;
    using StatsCompletion = std::function<void(Stats)>;

    virtual ~PeerConnection() = default;

    // The completion has the description or the failure.
    virtual void offerForConstraints(const MediaConstraints& constraints,
                                     SdpCompletion completion) = 0;
    virtual void answerForConstraints(const MediaConstraints& constraints,
                                      SdpCompletion completion) = 0;
    virtual void setLocalDescription(const SessionDescription& sdp, ErrorCompletion completion) = 0;
    // Accepts an offer, a provisional answer, then an answer.
    virtual void setRemoteDescription(const SessionDescription& sdp,
                                      ErrorCompletion completion) = 0;
    // Candidates that arrive before the remote description are kept and applied in
    // order once it is set. `completion` may be empty.
    virtual void addIceCandidate(const IceCandidate& candidate,
                                 ErrorCompletion completion = {}) = 0;

    // Adds a local track; returns its sender, or null when the track cannot be sent
    // (closed, or a kind already sent).
    virtual std::shared_ptr<RtpSender> addTrack(const std::shared_ptr<MediaStreamTrack>& track,
                                                const std::vector<std::string>& streamIds) = 0;
    virtual std::vector<std::shared_ptr<RtpSender>> senders() const = 0;

    // The event log of this peer connection (JSON lines) into `path`, at most
    // `maxSizeBytes`; returns false when the file cannot be opened. A second start
    // closes the first file and opens the new one. Close stops it too.
    [[nodiscard]] virtual bool startRtcEventLogWithFilePath(const std::string& path,
                                                            std::int64_t maxSizeBytes) = 0;
    virtual void stopRtcEventLog() = 0;

    virtual void statistics(StatsCompletion completion) = 0;

    // Stops all media and ICE. Idempotent; see the header comment for what happens
    // to pending completions.
    virtual void close() = 0;

    // Last states reported to the observer. Any thread.
    virtual SignalingState signalingState() const = 0;
    virtual IceConnectionState iceConnectionState() const = 0;
    virtual std::optional<SessionDescription> localDescription() const = 0;
    virtual std::optional<SessionDescription> remoteDescription() const = 0;
};

}  // namespace yx::rtc
