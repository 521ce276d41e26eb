// The SDP text helpers of the GStreamer engine.

#include <rtc/SdpText.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace yx::rtc {

namespace {

// Reads SDP text into media sections, decides which payload types the engine can use, and rebuilds
// descriptions on that basis. parseMediaSections collects kind, payloads and encodings per m=
// line, and encodingOf and engineCanUse judge a payload from them. sdpForEngine and
// keepTelephoneEvent parse first and then walk the same text again, counting m= lines to find the
// matching section; this works because both passes split lines here and look for the same "m="
// prefix. turnUriFor stands apart and turns an ICE server entry into a TURN URI. No state is kept
// between calls.
std::vector<std::string> splitLines(const std::string& sdp) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        if (end == std::string::npos) end = sdp.size();
        std::string line = sdp.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // A final newline gives no extra empty line: for "a\nb\n" start becomes 4, the size, and
        // the loop ends. Empty lines in the middle are kept.
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::optional<int> toInt(const std::string& s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string has to be the number, so "", "96x" and " 96" give none, as does a value too
    // large for int. "-1" does parse, so callers that need a range check it themselves.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char above 127 can be; hence the
    // cast.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The payload type an attribute line is about ("a=rtpmap:111 ...", "a=fmtp:111 ...",
// "a=rtcp-fb:96 ..."), if it is one of those.
std::optional<int> attributePayload(const std::string& line) {
    for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
        const std::string p = prefix;
        if (line.rfind(p, 0) == 0) {
            const auto end = line.find(' ', p.size());
            // For "a=fmtp:111 minptime=10" the prefix is 7 long and the space is at 10, so 3
            // characters, "111", are parsed. A wildcard as in "a=rtcp-fb:* nack" gives none, and
            // sdpForEngine then keeps the line.
            return toInt(line.substr(
                p.size(), end == std::string::npos ? std::string::npos : end - p.size()));
        }
    }
    return std::nullopt;
}

// Expects the upper-case names that encodingOf returns. Telephone events are left out so that
// firstSendablePayload cannot pick one; engineCanUse adds them back.
bool isSendableEncoding(const std::string& kind, const std::string& name) {
    if (kind == "audio") return name == "OPUS" || name == "PCMU" || name == "PCMA";
    if (kind == "video") return name == "VP8" || name == "VP9";
    return false;
}

std::string encodingOf(const MediaSection& s, int pt) {
    auto it = s.encodings.find(pt);
    // An rtpmap line wins over the static numbers, so a payload 0 mapped to something else is
    // judged by its map. The empty result for an unknown payload matches no encoding.
    if (it != s.encodings.end()) return it->second;
    if (s.kind == "audio" && pt == 0) return "PCMU";
    if (s.kind == "audio" && pt == 8) return "PCMA";
    return {};
}

}  // namespace

std::vector<MediaSection> parseMediaSections(const std::string& sdp) {
    std::vector<MediaSection> out;
    for (const auto& line : splitLines(sdp)) {
        if (line.rfind("m=", 0) == 0) {
            auto w = words(line.substr(2));
            MediaSection s;
            if (!w.empty()) s.kind = w[0];
            // The first three words are kind, port and protocol: "audio 9 UDP/TLS/RTP/SAVPF 111 0"
            // gives payloads 111 and 0. Formats that are not numbers are skipped.
            for (std::size_t i = 3; i < w.size(); ++i) {
                if (auto pt = toInt(w[i])) s.payloads.push_back(*pt);
            }
            out.push_back(std::move(s));
            continue;
        }
        // Lines before the first m= line belong to the session, and no section takes them over.
        if (out.empty()) continue;
        auto& s = out.back();
        if (line.rfind("a=rtpmap:", 0) == 0) {
            auto w = words(line.substr(9));
            if (w.size() >= 2) {
                if (auto pt = toInt(w[0])) {
                    s.rtpmaps[*pt] = w[1];
                    // "opus/48000/2" is cut at the slash and becomes "OPUS". With no slash, find
                    // returns npos and the whole word is taken. rtpmaps keeps the text as it was
                    // written.
                    s.encodings[*pt] = upper(w[1].substr(0, w[1].find('/')));
                }
            }
        } else if (line.rfind("a=mid:", 0) == 0) {
            s.mid = line.substr(6);
        } else if (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" ||
                   line == "a=inactive") {
            s.direction = line.substr(2);
        } else if (line.rfind("a=msid:", 0) == 0) {
            auto w = words(line.substr(7));
            if (!w.empty()) s.streamId = w[0];
        }
    }
    return out;
}

bool looksLikeSdp(const std::string& sdp) {
    auto lines = splitLines(sdp);
    if (lines.empty() || lines[0] != "v=0") return false;
    bool media = false;
    for (const auto& line : lines) {
        if (line.size() < 2 || line[1] != '=' ||
            !std::islower(static_cast<unsigned char>(line[0]))) {
            // An empty line is tolerated; anything else has to start with a lower-case letter and
            // "=". The size test comes first, so line[1] is read only when it exists.
            if (!line.empty()) return false;
            continue;
        }
        if (line.rfind("m=", 0) == 0) {
            auto w = words(line.substr(2));
            // Four words mean kind, port, protocol and at least one format. The first three are
            // what sdpForEngine puts back together.
            if (w.size() < 4 || !toInt(w[1])) return false;
            media = true;
        }
    }
    return media;
}

bool engineCanUse(const MediaSection& section, int payload) {
    const auto name = encodingOf(section, payload);
    return isSendableEncoding(section.kind, name) ||
           (section.kind == "audio" && name == "TELEPHONE-EVENT");
}

std::string sdpForEngine(const std::string& sdp) {
    std::string out;
    const auto sections = parseMediaSections(sdp);
    int index = -1;
    // PCMU (0) and PCMA (8) are static payload types: a peer may list them with
    // no rtpmap line, but the engine's receive side takes the encoding name only
    // from one. The missing lines are written at the end of their section.
    const auto closeSection = [&] {
        if (index < 0) return;
        const auto& s = sections[static_cast<std::size_t>(index)];
        if (s.kind != "audio") return;
        for (int pt : s.payloads) {
            // With payloads 0, 8 and 101 and an rtpmap line for 101 only, this writes lines for 0
            // and 8.
            if ((pt != 0 && pt != 8) || s.rtpmaps.count(pt) || !engineCanUse(s, pt)) continue;
            out +=
                "a=rtpmap:" + std::to_string(pt) + (pt == 0 ? " PCMU/8000" : " PCMA/8000") + "\r\n";
        }
    };
    for (const auto& line : splitLines(sdp)) {
        if (line.empty()) continue;
        if (line.rfind("m=", 0) == 0) {
            // Runs before index moves on, so the added lines land at the end of the section just
            // finished. Before the first m= line index is -1 and nothing is written.
            closeSection();
            ++index;
            const auto& s = sections[static_cast<std::size_t>(index)];
            if (s.kind == "audio" || s.kind == "video") {
                auto w = words(line.substr(2));
                std::string rebuilt = "m=" + w[0] + " " + w[1] + " " + w[2];
                int kept = 0;
                for (int pt : s.payloads) {
                    if (engineCanUse(s, pt)) {
                        rebuilt += " " + std::to_string(pt);
                        ++kept;
                    }
                }
                // An m= line needs at least one format. When the engine can use none of them, the
                // line goes out unchanged, and the anyKept test below keeps its attribute lines to
                // match.
                if (kept > 0) {
                    out += rebuilt + "\r\n";
                    continue;
                }
            }
            out += line + "\r\n";
            continue;
        }
        if (index >= 0) {
            const auto& s = sections[static_cast<std::size_t>(index)];
            if (auto pt = attributePayload(line); pt && (s.kind == "audio" || s.kind == "video")) {
                const bool anyKept = std::any_of(s.payloads.begin(), s.payloads.end(),
                                                 [&](int p) { return engineCanUse(s, p); });
                // With 96 as VP8 and 102 as H264, the m= line keeps 96 alone and the rtpmap, fmtp
                // and rtcp-fb lines of 102 are dropped here.
                if (anyKept && !engineCanUse(s, *pt)) continue;
            }
        }
        out += line + "\r\n";
    }
    // The last section has no m= line after it to close it.
    closeSection();
    return out;
}

std::string keepTelephoneEvent(const std::string& answer, const std::string& offer) {
    const auto offered = parseMediaSections(offer);
    const auto answered = parseMediaSections(answer);
    std::optional<int> te;
    std::string fmtp;
    for (const auto& s : offered) {
        if (s.kind == "audio") {
            te = telephoneEventPayload(s);
            break;
        }
    }
    if (!te) return answer;
    for (const auto& line : splitLines(offer)) {
        // The space after the number keeps payload 10 from matching "a=fmtp:101 ...".
        if (line.rfind("a=fmtp:" + std::to_string(*te) + " ", 0) == 0) fmtp = line;
    }
    int audioIndex = -1;
    for (std::size_t i = 0; i < answered.size(); ++i) {
        if (answered[i].kind == "audio") {
            if (telephoneEventPayload(answered[i])) return answer;
            audioIndex = static_cast<int>(i);
            break;
        }
    }
    if (audioIndex < 0) return answer;
    // The added lines must end like the rest, so the answer's own line ending is used for the
    // whole output.
    const std::string eol = answer.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string rtpmap = "a=rtpmap:" + std::to_string(*te) + " telephone-event/8000";
    std::string out;
    int index = -1;
    bool inAudio = false;
    bool added = false;
    // Called at each m= line before inAudio is updated, and once after the loop, so inAudio still
    // describes the section that is ending. That places the lines last in the audio section,
    // wherever it stands.
    auto addLines = [&] {
        if (inAudio && !added) {
            out += rtpmap + eol;
            if (!fmtp.empty()) out += fmtp + eol;
            added = true;
        }
    };
    for (const auto& line : splitLines(answer)) {
        if (line.empty()) continue;
        if (line.rfind("m=", 0) == 0) {
            addLines();
            ++index;
            inAudio = index == audioIndex;
            // The number goes last, so the answer's codec order, which states preference, is
            // unchanged: "... 111" becomes "... 111 101".
            out += line + (inAudio ? " " + std::to_string(*te) : "") + eol;
            continue;
        }
        out += line + eol;
    }
    addLines();
    return out;
}

std::optional<int> firstSendablePayload(const MediaSection& section) {
    for (int pt : section.payloads) {
        // The order of the m= line decides: for 101 as telephone-event followed by 0, the result
        // is 0.
        if (isSendableEncoding(section.kind, encodingOf(section, pt))) return pt;
    }
    return std::nullopt;
}

std::optional<int> telephoneEventPayload(const MediaSection& section) {
    for (int pt : section.payloads) {
        if (encodingOf(section, pt) == "TELEPHONE-EVENT") return pt;
    }
    return std::nullopt;
}

std::string percentEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Going through unsigned bytes keeps both table indexes within 0 to 15. "@" is 0x40 and
    // becomes "%40"; a multi-byte UTF-8 character is encoded byte by byte.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> turnUriFor(const IceServer& server) {
    if (server.urls.empty()) return std::nullopt;
    // Only the first URL of the entry is looked at.
    const std::string& url = server.urls.front();
    std::string scheme;
    std::string rest;
    if (url.rfind("turn:", 0) == 0) {
        scheme = "turn";
        rest = url.substr(5);
    } else if (url.rfind("turns:", 0) == 0) {
        scheme = "turns";
        rest = url.substr(6);
    } else {
        return std::nullopt;
    }
    std::string transport = "udp";
    if (auto q = rest.find('?'); q != std::string::npos) {
        const std::string query = rest.substr(q + 1);
        rest = rest.substr(0, q);
        if (query.rfind("transport=", 0) != 0) return std::nullopt;
        // Everything after "transport=" is the value, so "udp&x=1" matches no known transport and
        // is refused below.
        transport = query.substr(10);
    }
    if (transport == "tls") {
        scheme = "turns";
        transport = "tcp";
    } else if (transport != "udp" && transport != "tcp") {
        return std::nullopt;  // ws, wss and the unknown
    }
    const auto colon = rest.rfind(':');
    // A colon at 0 means there is no host. An "@" is refused because the credentials put in front
    // bring their own.
    if (rest.empty() || colon == 0 || rest.find('/') != std::string::npos ||
        rest.find('@') != std::string::npos) {
        return std::nullopt;
    }
    if (colon != std::string::npos) {
        auto port = toInt(rest.substr(colon + 1));
        // toInt lets negative numbers through, so the lower bound is checked as well.
        if (!port || *port <= 0 || *port > 65535) return std::nullopt;
    }
    std::string uri = scheme + "://";
    if (!server.username.empty() || !server.credential.empty()) {
        uri += percentEncode(server.username) + ":" + percentEncode(server.credential) + "@";
    }
    uri += rest;
    if (scheme == "turn") uri += "?transport=" + transport;
    return uri;
}

}  // namespace yx::rtc
