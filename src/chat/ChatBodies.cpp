// Location, contact and announcement bodies.

#include "chat/ChatBodies.h"

#include <nlohmann/json.hpp>

namespace yx::chat {
namespace {

using nlohmann::json;

// Peers choose the text: invalid UTF-8 is replaced rather than thrown on.
std::string dump(const json& j, int indent = -1) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

// Exceptions are off, so malformed text comes back as a discarded value. Arrays and scalars are
// refused too, as the field readers below look up keys.
std::optional<json> parseObject(std::string_view body) {
    json j = json::parse(body.begin(), body.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// Fractions are cut toward zero, so 1.9 gives 1. A missing key, a string or a boolean gives 0.
std::int64_t integerOr0(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // Out-of-range doubles have no integer value.
        if (d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return 0;
}

std::string textOrEmpty(const json& j, const char* key) {
    auto it = j.find(key);
    // The type is checked first because get would throw on a value that is not a string.
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string locationBody(const std::optional<std::string>& address, double latitude,
                         double longitude) {
    json j = json::object();
    j["lat"] = latitude;
    j["lon"] = longitude;
    // An absent address leaves the key out, while an empty one is still written.
    if (address) j["address"] = *address;
    return dump(j);
}

std::string contactBody(YXContact& contact) {
    json numbers = json::array();
    json labels = json::array();
    for (const auto& n : contact.numbers()) {
        if (!n) continue;
        if (n->number()) numbers.push_back(*n->number());
        if (n->label()) labels.push_back(*n->label());
    }
    // This changes the caller's contact, not just the body, and has to read the first number
    // before the array is moved from below.
    if (!contact.name() && !numbers.empty()) contact.setName(numbers.front().get<std::string>());
    if (!contact.name()) return "{}";
    json j = json::object();
    j["name"] = *contact.name();
    j["numbers"] = std::move(numbers);
    j["labels"] = std::move(labels);
    return dump(j);
}

// One day is 24 x 60 x 60 x 1000 = 86400000, and option 2 is seven times that. Any other option
// counts as off, as it does in the notice text.
std::int64_t disappearMillis(std::int64_t option) {
    if (option == 1) return 86400000;
    if (option == 2) return 604800000;
    return 0;
}

std::string ownDisappearNotice(std::int64_t option) {
    return remoteDisappearNotice("You", option);
}

std::string remoteDisappearNotice(std::string_view name, std::int64_t option) {
    std::string out(name);
    if (option == 1)
        return out +
               " turned on disappearing messages. All new messages will disappear from this "
               "chat 24 hours after they're sent. Tap to change";
    if (option == 2)
        return out +
               " turned on disappearing messages. All new messages will disappear from this "
               "chat 7 days after they're sent. Tap to change";
    return out + " turned off disappearing messages. Tap to change.";
}

std::string announcementBody(std::string_view sender, std::int64_t option) {
    json j = json::object();
    j["announcementtype"] = 1;
    j["sender"] = std::string(sender);
    // Despite its key this carries the option code, not a length of time: option 2 writes 2 here
    // and 604800000 in disappeartimeinms.
    j["disappearduration"] = static_cast<std::int32_t>(option);
    // Worded from the sender's side ("You ..."). parseAnnouncement does not read it; a receiver
    // builds its own notice from the sender and the option.
    j["message"] = ownDisappearNotice(option);
    j["disappeartimeinms"] = disappearMillis(option);
    return dump(j, 4);
}

// Only the outer shape can fail. Missing or mistyped fields fall back one by one, so "{}" yields
// an empty sender with option 0, which the notice words as turned off.
std::optional<Announcement> parseAnnouncement(std::string_view body) {
    auto j = parseObject(body);
    if (!j) return std::nullopt;
    Announcement a;
    a.sender = textOrEmpty(*j, "sender");
    a.option = integerOr0(*j, "disappearduration");
    a.millis = integerOr0(*j, "disappeartimeinms");
    return a;
}

}  // namespace yx::chat
