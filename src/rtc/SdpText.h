#pragma once
// Small SDP text helpers of the GStreamer engine: reading the media sections the
// engine needs, cutting payload types it cannot use out of what webrtcbin gets,
// keeping telephone events in answers, and the TURN URI of an ICE server entry.
// The SDP text the SDK hands over and gets back is never rewritten by these except
// where a function says so.

#include <rtc/RtcTypes.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yx::rtc {

struct MediaSection {
    std::string kind;                      // "audio", "video", ...
    std::vector<int> payloads;             // in the order of the m= line
    std::map<int, std::string> encodings;  // payload type -> upper-case encoding name
    std::map<int, std::string> rtpmaps;    // payload type -> "OPUS/48000/2"
    std::string mid;
    std::string direction = "sendrecv";
    std::string streamId;  // from a=msid, empty if none
};

std::vector<MediaSection> parseMediaSections(const std::string& sdp);

// Basic shape check before the engine sees a description: "v=0" first and at
// least one well-formed m= line.
bool looksLikeSdp(const std::string& sdp);

// The payload types this engine can send and receive: OPUS, PCMU, PCMA,
// telephone-event, VP8, VP9 (by rtpmap; 0 and 8 also without one).
bool engineCanUse(const MediaSection& section, int payload);

// A copy of `sdp` for webrtcbin: payload types it cannot use are left out of the
// m= lines together with their rtpmap, fmtp and rtcp-fb lines; PCMU and PCMA
// listed without an rtpmap line get one; lines end in CRLF.
std::string sdpForEngine(const std::string& sdp);

// When `offer`'s audio section had a telephone event and `answer`'s has none, adds
// the offer's number with its rtpmap and fmtp lines to the answer's audio section.
std::string keepTelephoneEvent(const std::string& answer, const std::string& offer);

// The first payload of the section that this engine can encode (not a telephone
// event); none when there is none.
std::optional<int> firstSendablePayload(const MediaSection& section);
// The telephone-event payload type of the section, if it has one.
std::optional<int> telephoneEventPayload(const MediaSection& section);

// webrtcbin's TURN URI for an entry "turn:host:port?transport=udp|tcp|tls":
// "turn(s)://user:password@host:port?transport=..." with user and password
// percent-encoded, "tls" as "turns:". None for an empty, ws/wss or unparsable URL.
[[nodiscard]] std::optional<std::string> turnUriFor(const IceServer& server);
// RFC 3986 percent-encoding of everything but unreserved characters, as the TURN
// URI carries user names and passwords (the log redacts this form too).
std::string percentEncode(const std::string& s);

}  // namespace yx::rtc
