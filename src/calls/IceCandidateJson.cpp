// ICE candidates to and from the JSON text call signalling carries.

#include "calls/IceCandidateJson.h"

#include <yx/Log.h>

#include <nlohmann/json.hpp>

#include <climits>

namespace yx::calls {

// The nested braces become objects, not arrays, because each inner list is a pair that begins with
// a string.
std::string iceCandidateJson(const rtc::IceCandidate& c) {
    const nlohmann::json json = {{"ice",
                                  {{"candidate", c.sdp},
                                   {"sdpMid", c.sdpMid.value_or("")},
                                   {"sdpMLineIndex", c.sdpMLineIndex}}}};
    // The false keeps non-ASCII text as UTF-8 instead of escaping it; the replace handler
    // substitutes bad bytes where the default would throw.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<rtc::IceCandidate> parseIceCandidateJson(std::string_view text) {
    // No exceptions: a parse error gives a discarded value.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        YX_LOG("ICE candidate skipped: not JSON");
        return std::nullopt;
    }
    // Valid JSON that is not an object, such as 5 or [1], takes the same exit as an object without
    // the member.
    const auto ice = json.is_object() ? json.find("ice") : json.end();
    if (ice == json.end() || !ice->is_object()) {
        YX_LOG("ICE candidate skipped: no \"ice\" object");
        return std::nullopt;
    }
    const auto candidate = ice->find("candidate");
    if (candidate == ice->end() || !candidate->is_string()) {
        YX_LOG("ICE candidate skipped: \"candidate\" is not text");
        return std::nullopt;
    }
    const auto index = ice->find("sdpMLineIndex");
    // The parser stores 3 as unsigned and -1 as signed, so each is compared in its own type before
    // any narrowing. A fraction such as 1.0 is no integer and is refused.
    if (index == ice->end() || !index->is_number_integer() ||
        (index->is_number_unsigned()
             ? index->get<std::uint64_t>() > INT_MAX
             : (index->get<std::int64_t>() < 0 || index->get<std::int64_t>() > INT_MAX))) {
        YX_LOG("ICE candidate skipped: \"sdpMLineIndex\" is not a line index");
        return std::nullopt;
    }
    rtc::IceCandidate out;
    out.sdp = candidate->get<std::string>();
    // The range check above makes this narrowing lossless.
    out.sdpMLineIndex = static_cast<int>(index->get<std::int64_t>());
    // Empty text is still text: a mid written as "" reads back as a set but empty mid.
    if (const auto mid = ice->find("sdpMid"); mid != ice->end() && mid->is_string()) {
        out.sdpMid = mid->get<std::string>();
    }
    return out;
}

}  // namespace yx::calls
