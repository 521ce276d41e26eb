// The location body reader.

#include "store/LocationBody.h"

#include <nlohmann/json.hpp>

namespace yx::store {
namespace {

using nlohmann::json;

double numberOr0(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        // Some senders quote their coordinates.
        try {
            // stod reads the leading number and ignores what follows, so "52.5N" gives 52.5; text
            // with no number at its start, or one too large for a double, throws and ends as 0.
            return std::stod(it->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

}  // namespace

Location parseLocation(std::string_view body) {
    Location out;
    // With exceptions turned off by the last argument, malformed text comes back as a discarded
    // value instead of throwing.
    const json j = json::parse(body.begin(), body.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return out;
    if (auto it = j.find("address"); it != j.end() && it->is_string())
        out.address = it->get<std::string>();
    out.latitude = numberOr0(j, "lat");
    out.longitude = numberOr0(j, "lon");
    return out;
}

}  // namespace yx::store
