#pragma once
// Value types of the WebRTC engine interface: descriptions, candidates, ICE
// servers, constraints, the peer-connection configuration, the states a peer
// connection reports, errors and statistics. Plain data; any thread.
//
// Numbering follows the engine's own enumerations, because the call code logs and
// compares them as numbers (the ICE transport policy "no host" is 2, and so on).

#include <platform/Status.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yx::rtc {

// The domain of the failures the engine reports, as values (nothing here
// throws); the description says what failed.
inline constexpr char kRtcErrorDomain[] = "yx.rtc";
inline Status engineFailure(std::string description) {
    return Error{kRtcErrorDomain, -1, std::move(description)};
}

enum class SdpType { Offer = 0, PrAnswer = 1, Answer = 2 };

struct SessionDescription {
    SdpType type = SdpType::Offer;
    std::string sdp;  // the SDP text as the SDK hands it over (LF or CRLF lines)
};

struct IceCandidate {
    std::string sdp;                    // "candidate:..." (with or without the "a=" prefix)
    int sdpMLineIndex = 0;              // media line index, from 0
    std::optional<std::string> sdpMid;  // media id; absent when unknown
};

struct IceServer {
    std::vector<std::string> urls;  // "turn:host:port?transport=udp|tcp|tls", "stun:..."
    std::string username;
    std::string credential;
};

enum class IceTransportPolicy { None = 0, Relay = 1, NoHost = 2, All = 3 };
enum class ContinualGatheringPolicy { GatherOnce = 0, GatherContinually = 1 };
enum class TcpCandidatePolicy { Enabled = 0, Disabled = 1 };

// The peer-connection configuration. Continual gathering and the jitter-buffer
// flag are kept as given; an engine may have no use for them.
struct Configuration {
    std::vector<IceServer> iceServers;
    IceTransportPolicy iceTransportPolicy = IceTransportPolicy::All;
    ContinualGatheringPolicy continualGatheringPolicy = ContinualGatheringPolicy::GatherOnce;
    TcpCandidatePolicy tcpCandidatePolicy = TcpCandidatePolicy::Enabled;
    bool audioJitterBufferFastAccelerate = false;
};

// Media constraints: a mandatory and an optional map; either may be absent.
struct MediaConstraints {
    std::optional<std::map<std::string, std::string>> mandatory;
    std::optional<std::map<std::string, std::string>> optional;
};

inline constexpr const char* kOfferToReceiveAudio = "OfferToReceiveAudio";
inline constexpr const char* kOfferToReceiveVideo = "OfferToReceiveVideo";
inline constexpr const char* kConstraintTrue = "true";
inline constexpr const char* kConstraintFalse = "false";
inline constexpr const char* kDtlsSrtpKeyAgreement = "DtlsSrtpKeyAgreement";
inline constexpr const char* kMaxWidth = "maxWidth";
inline constexpr const char* kMinWidth = "minWidth";
inline constexpr const char* kMaxHeight = "maxHeight";
inline constexpr const char* kMinHeight = "minHeight";
inline constexpr const char* kMaxFrameRate = "maxFrameRate";
inline constexpr const char* kMinFrameRate = "minFrameRate";

enum class SignalingState {
    Stable = 0,
    HaveLocalOffer = 1,
    HaveLocalPrAnswer = 2,
    HaveRemoteOffer = 3,
    HaveRemotePrAnswer = 4,
    Closed = 5,
};

enum class IceConnectionState {
    New = 0,
    Checking = 1,
    Connected = 2,
    Completed = 3,
    Failed = 4,
    Disconnected = 5,
    Closed = 6,
};

enum class IceGatheringState { New = 0, Gathering = 1, Complete = 2 };

enum class MediaKind { Audio, Video };

// Log severities of the engine; the minimum level filters engine log lines.
enum class LogSeverity { Verbose = 0, Info = 1, Warning = 2, Error = 3, None = 4 };

const char* toString(SdpType type);
const char* toString(SignalingState state);
const char* toString(IceConnectionState state);
const char* toString(IceGatheringState state);
const char* toString(MediaKind kind);

// One RTP stream of a peer connection as the engine counts it.
struct StreamStats {
    MediaKind kind = MediaKind::Audio;
    bool inbound = false;  // false: what this side sends
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::int64_t packetsLost = 0;  // inbound only
    double jitterSeconds = 0;      // inbound only
    std::string codec;  // encoding name as in the SDP ("OPUS", "PCMU", "VP8"); empty if unknown
    int payloadType = -1;
    // The media itself, on the main stream of each kind and direction, where the
    // engine knows it. Audio: the peak level of the latest audio, 0 to 32767 (sent:
    // captured and sent, 0 while nothing goes; received: decoded). Video: the latest
    // frame's size and the frames of the last second (sent: handed to the encoder;
    // received: decoded); 0 before the first frame.
    std::optional<int> audioLevel;
    int frameWidth = 0;
    int frameHeight = 0;
    double framesPerSecond = 0;
};

struct Stats {
    std::vector<StreamStats> streams;
    std::optional<double> roundTripSeconds;
    std::vector<int>
        telephoneEventsReceived;  // RFC 4733 event codes, in arrival order (0-9, 10 '*', 11 '#')
    std::string
        localCandidateType;  // of the selected pair: "host", "srflx", "relay"; empty if none
    std::string remoteCandidateType;
    // When the last RTP or RTCP packet came from the peer, on the engine's clock
    // (the steady clock unless the engine was given another); none before the first.
    std::optional<std::chrono::steady_clock::time_point> lastPacketReceived;
};

// A video codec the encoder side offers: its name and format parameters.
struct VideoCodecInfo {
    std::string name;  // "VP8", "VP9"
    std::map<std::string, std::string> parameters;
    bool operator==(const VideoCodecInfo&) const = default;
};

}  // namespace yx::rtc
