// The codec order and packet time applied to every session description of a call.

#include "calls/SdpCodecPreference.h"

#include "YXConfiguration.h"
#include "calls/LeadingInteger.h"

#include <rtc/RtcLog.h>

#include <yx/Log.h>
#include <yx/Platform.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace yx::calls {
namespace {

// Rewrites session descriptions as plain text: split at LF, change single lines, join again. The
// main path picks a codec name, from the preferences or from the description itself, maps it to a
// payload type, moves that type to the front of the audio lines and then adjusts packet times. The
// name and number tables must agree, because a name read from a description is mapped back to a
// number. The overloads on rtc::SessionDescription delegate to the text versions or copy their
// input, and keep its type.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has. The
    // casts matter too: std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool startsWith(std::string_view s, std::string_view prefix) {
    // substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
    // reading past it.
    return s.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// Cut at every LF; a CR stays with its line. Joining with LF gives the text back.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            // The rest after the last LF is kept even when empty: "a\nb\n" gives "a", "b" and "",
            // and joinLines restores the final LF from that empty entry.
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// Fields between single spaces; runs of spaces give empty fields, so joining
// with single spaces gives the text back.
std::vector<std::string> splitFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sp = line.find(' ', start);
        if (sp == std::string_view::npos) {
            fields.emplace_back(line.substr(start));
            return fields;
        }
        fields.emplace_back(line.substr(start, sp - start));
        start = sp + 1;
    }
}

// Every non-overlapping occurrence, left to right.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Searching resumes after the inserted text. The PCMU rewrite depends on this, as its
        // replacement begins with the very text searched for and would otherwise match forever.
        pos += to.size();
    }
}

const std::string& configuredPreference(const CodecPreferences& p, bool pstn, bool video) {
    // Static, so the returned reference stays valid when no preference is set. In the other case
    // the reference points into p and lives only as long as p does.
    static const std::string none;
    // The PSTN flag wins when both flags are set.
    const std::optional<std::string>& chosen = pstn    ? p.pstnCalls
                                               : video ? p.videoCalls
                                                       : p.appCalls;
    return chosen ? *chosen : none;
}

// Rule a: the payload type goes first, listed once; the rest keep their order.
void movePayloadTypeFirst(std::string& line, const std::string& payloadType) {
    const bool hasCr = !line.empty() && line.back() == '\r';
    // The CR comes off before the split; otherwise a last field of "8\r" would not equal "8" and
    // the type would be listed twice.
    if (hasCr) line.pop_back();
    std::vector<std::string> fields = splitFields(line);
    // Three fields come before the payload types, so a shorter line has none to reorder and stays
    // as it was.
    if (fields.size() >= 4) {
        // With payload type "0", "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8" becomes "m=audio 9
        // UDP/TLS/RTP/SAVPF 0 111 8".
        std::string rebuilt = fields[0] + ' ' + fields[1] + ' ' + fields[2] + ' ' + payloadType;
        for (std::size_t i = 3; i < fields.size(); ++i) {
            if (fields[i] != payloadType) rebuilt += ' ' + fields[i];
        }
        line = std::move(rebuilt);
    }
    if (hasCr) line += '\r';
}

// Rule b: packet times that suit the codec (exact, case-sensitive names).
void adjustPacketTime(std::string& line, std::string_view codec) {
    // Codecs not named here keep their packet time. A name in another letter case still finds its
    // payload type but matches no branch here.
    if (codec == "G729") {
        replaceAll(line, "a=ptime:20", "a=ptime:80");
        replaceAll(line, "a=ptime:60", "a=ptime:80");
    } else if (codec == "PCMU" || codec == "PCMA") {
        replaceAll(line, "a=ptime:80", "a=ptime:20");
        replaceAll(line, "a=ptime:60", "a=ptime:20");
    } else if (codec == "OPUS") {
        replaceAll(line, "a=ptime:80", "a=ptime:20");
    }
}

// Rule c: the first "a=ptime:<digits>" (prefix in any case) takes the stored time.
// Returns the new attribute, or nothing when the line has no match.
std::optional<std::string> overridePacketTime(std::string& line, const std::string& ptime) {
    static constexpr std::string_view kPrefix = "a=ptime:";
    // The strict comparison leaves room for at least one character after the prefix, where a digit
    // has to stand.
    for (std::size_t at = 0; at + kPrefix.size() < line.size(); ++at) {
        if (!equalsIgnoringCase(std::string_view(line).substr(at, kPrefix.size()), kPrefix))
            continue;
        std::size_t end = at + kPrefix.size();
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
        // A prefix without digits is not a match, and the search goes on further along the line.
        if (end == at + kPrefix.size()) continue;
        std::string attribute = "a=ptime:" + ptime;
        // Prefix and digits are replaced together, so with a stored "20" the text "A=PTIME:60"
        // becomes "a=ptime:20" and whatever follows the digits, such as a CR, is kept.
        line.replace(at, end - at, attribute);
        return attribute;
    }
    return std::nullopt;
}

}  // namespace

CodecPreferences codecPreferences(const YXConfiguration& configuration) {
    // The values are matched to the struct by position: app, PSTN, video. Reordering its fields
    // would silently swap preferences.
    return {configuration.getPreferredCodecForAppCalls(),
            configuration.getPreferredCodecForPSTNCalls(),
            configuration.getPreferredCodecForVideoCalls()};
}

std::string payloadTypeForCodec(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"G729", "18"},  {"G722", "9"},   {"PCMU", "0"},   {"PCMA", "8"},
        {"OPUS", "111"}, {"ISAC", "104"}, {"ILBC", "102"},
    };
    // Keep this table in step with codecForPayloadType, which holds the same seven pairs in the
    // other direction.
    for (const auto& [codec, pt] : kTable) {
        if (equalsIgnoringCase(name, codec)) return std::string(pt);
    }
    return "18";
}

std::string codecForPayloadType(long long payloadType) {
    // Callers pass what leadingInteger read, and that is 0 for a field without digits, so such a
    // field reads as "PCMU".
    switch (payloadType) {
        case 0:
            return "PCMU";
        case 8:
            return "PCMA";
        case 9:
            return "G722";
        case 18:
            return "G729";
        case 102:
            return "ILBC";
        case 104:
            return "ISAC";
        case 111:
            return "OPUS";
        default:
            return "G729";
    }
}

std::string getPreferredCodecStringFromSDP(std::string_view sdp) {
    std::string codec;
    // Each audio line overwrites the result, so a last line that is too short also clears a codec
    // found earlier.
    for (const std::string& line : splitLines(sdp)) {
        if (!startsWith(line, "m=audio")) continue;
        const std::vector<std::string> fields = splitFields(line);
        // A line too short to name a payload type names no codec.
        codec = fields.size() >= 4 ? codecForPayloadType(leadingInteger(fields[3])) : std::string();
    }
    return codec;
}

std::string updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
    std::string_view sdp, bool direction, bool isOutgoingPSTNCall, bool isOutgoingVideoCall,
    const CodecPreferences& preferences, const std::optional<std::string>& preferredPTime) {
    std::string codec;
    if (!direction) {
        codec = configuredPreference(preferences, isOutgoingPSTNCall, isOutgoingVideoCall);
    } else {
        codec = getPreferredCodecStringFromSDP(sdp);
        // A description led by PCMU gives way to the configured preference, while one led by PCMA
        // keeps PCMA and goes on to the packet-time rules.
        if (equalsIgnoringCase(codec, "PCMU")) {
            codec = configuredPreference(preferences, isOutgoingPSTNCall, isOutgoingVideoCall);
        } else if (!equalsIgnoringCase(codec, "PCMA")) {
            // Any other codec, and the empty name of a description without an audio line, returns
            // the text untouched.
            return std::string(sdp);
        }
    }
    // An empty preference yields "18" here while codec stays empty, so the payload type moves but
    // no codec packet-time rule applies.
    const std::string payloadType = payloadTypeForCodec(codec);
    // The codec is the one chosen above. A received PCMU description with PCMA configured
    // therefore takes the stored time; with OPUS configured it does not.
    const bool overridePTime = (!direction || equalsIgnoringCase(codec, "PCMA")) &&
                               preferredPTime && !preferredPTime->empty();

    YX_LOG("::VUDEVE:: Preferred Codec mentioned is %s", codec.c_str());
    std::vector<std::string> lines = splitLines(sdp);
    for (std::string& line : lines) {
        YX_LOG("::VUDEVE:: SDP inside Updating Codec is %s", rtc::redact(line).c_str());
        if (startsWith(line, "m=audio")) movePayloadTypeFirst(line, payloadType);
        // The codec rule runs before the stored time, so the stored time wins: for an outgoing
        // PCMU offer with "40" stored, "a=ptime:60" turns to 20 and then to 40.
        adjustPacketTime(line, codec);
        if (overridePTime) {
            if (auto attribute = overridePacketTime(line, *preferredPTime)) {
                yx::platform::console("VUDEVE::final pTime after setting changed : %s",
                                      attribute->c_str());
            }
        }
    }
    return joinLines(lines);
}

std::string sessionDescriptionForG729(std::string_view sdp) {
    return std::string(sdp);
}

std::string sessionDescriptionForPCMU(std::string_view sdp) {
    static constexpr std::string_view kAudioLine = "m=audio 9 UDP/TLS/RTP/SAVPF";
    std::vector<std::string> lines = splitLines(sdp);
    for (std::string& line : lines) {
        // The spaces on both sides keep "10" or "110" from matching, and mean that a 0 ending the
        // line is left where it is.
        if (startsWith(line, kAudioLine) && contains(line, " 0 ")) {
            // Removed first, then put in front: "SAVPF 111 0 8" becomes "SAVPF 111 8", then "SAVPF
            // 0 111 8". A line already led by 0 comes out the same.
            replaceAll(line, " 0 ", " ");
            replaceAll(line, "m=audio 9 UDP/TLS/RTP/SAVPF ", "m=audio 9 UDP/TLS/RTP/SAVPF 0 ");
        }
        replaceAll(line, "a=ptime:80", "a=ptime:20");
    }
    return joinLines(lines);
}

std::string sessionDescriptionForModifiedOpus(std::string_view sdp) {
    static constexpr std::string_view kRtpmap = "a=rtpmap:";
    std::vector<std::string> lines = splitLines(sdp);
    std::optional<std::string> payloadType;
    for (const std::string& line : lines) {
        if (startsWith(line, kRtpmap) && contains(line, "opus/48000/2")) {
            const std::string_view rest = std::string_view(line).substr(kRtpmap.size());
            // The number between the prefix and the first space: "a=rtpmap:111 opus/48000/2" gives
            // "111". Only the first opus mapping is used.
            payloadType = std::string(rest.substr(0, rest.find(' ')));
            break;
        }
    }
    if (!payloadType) return joinLines(lines);
    const std::string fmtp = "a=fmtp:" + *payloadType;
    for (std::string& line : lines) {
        if (!startsWith(line, fmtp)) continue;
        // The whole line goes, its CR included. The new text holds three lines with their own
        // CRLFs but ends in a bare CR, because joinLines supplies the LF.
        line = fmtp +
               " maxplaybackrate=8000; minptime=60; sprop-maxcapturerate=8000; "
               "maxaveragebitrate=12000; stereo=1; sprop-stereo=1; useinbandfec=1; usedtx=1"
               "\r\na=ptime:60\r\na=maxptime:120\r";
    }
    return joinLines(lines);
}

rtc::SessionDescription
updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
    const rtc::SessionDescription& sdp, bool direction, bool isOutgoingPSTNCall,
    bool isOutgoingVideoCall, const CodecPreferences& preferences,
    const std::optional<std::string>& preferredPTime) {
    return {sdp.type,
            updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                sdp.sdp, direction, isOutgoingPSTNCall, isOutgoingVideoCall, preferences,
                preferredPTime)};
}

std::string getPreferredCodecStringFromSDP(const rtc::SessionDescription& sdp) {
    // The explicit view selects the text overload.
    return getPreferredCodecStringFromSDP(std::string_view(sdp.sdp));
}

rtc::SessionDescription sessionDescriptionForG729(const rtc::SessionDescription& sdp) {
    return sdp;
}

rtc::SessionDescription sessionDescriptionForPCMU(const rtc::SessionDescription& sdp) {
    return {sdp.type, sessionDescriptionForPCMU(std::string_view(sdp.sdp))};
}

rtc::SessionDescription sessionDescriptionForModifiedOpus(const rtc::SessionDescription& sdp) {
    return {sdp.type, sessionDescriptionForModifiedOpus(std::string_view(sdp.sdp))};
}

bool isRelayOrSrlfxCandidate(std::string_view candidate) {
    // A plain substring test, so "typ host" and text without a type give false.
    return contains(candidate, "typ relay") || contains(candidate, "typ srflx") ||
           contains(candidate, "typ prflx");
}

}  // namespace yx::calls
