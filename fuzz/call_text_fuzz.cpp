// Arbitrary text through the codec-preference rewrite, the small SDP helpers,
// the ICE candidate JSON reader and the public JSON reader.
//
// The first byte picks the rewrite's direction, flags, preference set and
// stored packet time; the rest is the text. Nothing may crash, the rewrite must
// keep the number of lines, and a candidate that reads must write and read back
// the same.

#include <ARDUtilities.h>

#include "calls/IceCandidateJson.h"
#include "calls/SdpCodecPreference.h"

#include <yx/Log.h>
#include <yx/Platform.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::size_t lineCount(std::string_view s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        // Logging on, so the redacted log text is built too; lines go nowhere.
        yx::log::setSink([](const yx::log::Record&) {});
        yx::platform::setConsoleSink([](std::string_view) {});
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    static const yx::calls::CodecPreferences kPrefs[] = {
        {"PCMU", "G729", "OPUS"}, {"PCMA", "pcma", "G722"}, {"opus", "", std::nullopt}, {}};
    static const std::optional<std::string> kPTimes[] = {std::nullopt, "", "40", "$1\\"};
    const std::string rewritten = yx::calls::
        updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
            text, mode & 1, mode & 2, mode & 4, kPrefs[(mode >> 3) & 3], kPTimes[(mode >> 5) & 3]);
    if (lineCount(rewritten) != lineCount(text)) std::abort();

    (void)yx::calls::getPreferredCodecStringFromSDP(text);
    (void)yx::calls::sessionDescriptionForPCMU(text);
    (void)yx::calls::sessionDescriptionForModifiedOpus(text);
    (void)yx::calls::isRelayOrSrlfxCandidate(text);

    (void)ARDUtilities::dictionaryWithJSONString(std::string(text));
    (void)ARDUtilities::dictionaryWithJSONData(std::vector<std::uint8_t>(data + 1, data + size));

    if (const auto candidate = yx::calls::parseIceCandidateJson(text)) {
        // Strings that read as JSON are UTF-8, so they write back unchanged.
        const auto again =
            yx::calls::parseIceCandidateJson(yx::calls::iceCandidateJson(*candidate));
        if (!again || again->sdp != candidate->sdp ||
            again->sdpMLineIndex != candidate->sdpMLineIndex ||
            again->sdpMid.value_or("") != candidate->sdpMid.value_or("")) {
            std::abort();
        }
    }
    return 0;
}
