// What a far end's session description may ask of this side's engine.

#include "calls/RemoteMediaLimits.h"

namespace yx::calls {

// Walks a description line by line and returns at the first "m=" line that breaks the limits. The
// size check comes first, so the scan is bounded. Text without media sections passes.
const char* refusedRemoteSdp(std::string_view sdp) {
    if (sdp.size() > kMaxRemoteSdpBytes) return "larger than a call's description";
    int audio = 0, video = 0;
    for (std::size_t at = 0; at < sdp.size();) {
        std::size_t end = sdp.find('\n', at);
        if (end == std::string_view::npos) end = sdp.size();
        const std::string_view line = sdp.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("m=")) continue;
        // The space after the kind is part of the match, so "m=audiox" lands in the refusal below.
        if (line.starts_with("m=audio ")) {
            if (++audio > 1) return "more than one audio section";
        } else if (line.starts_with("m=video ")) {
            if (++video > 1) return "more than one video section";
        } else {
            return "a media section no call uses";
        }
    }
    return nullptr;
}

}  // namespace yx::calls
