#pragma once
// The JSON bodies of location, contact and disappearing-messages messages,
// both ways (but a location's reader, which the history sync shares, is the
// store's), and the notices of the disappearing setting. Readers take any
// text a peer sends: they never throw and fall back to empty values.

#include <YXContact.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yx::chat {

// {"lat","lon"[,"address"]}, compact (read back by store::parseLocation).
std::string locationBody(const std::optional<std::string>& address, double latitude,
                         double longitude);
// {"name","numbers","labels"}, compact; "{}" without a name or any number.
// A contact without a name takes its first number as name.
std::string contactBody(YXContact& contact);
// The announcement of the user's own disappearing setting, indented.
std::string announcementBody(std::string_view sender, std::int64_t option);

// The duration of an option in milliseconds (0: off).
std::int64_t disappearMillis(std::int64_t option);
// The notice of the user's own change, and of another user's (named).
std::string ownDisappearNotice(std::int64_t option);
std::string remoteDisappearNotice(std::string_view name, std::int64_t option);

struct Announcement {
    std::string sender;
    std::int64_t option = 0;
    std::int64_t millis = 0;
};
// nullopt for a body that is no JSON object.
[[nodiscard]] std::optional<Announcement> parseAnnouncement(std::string_view body);

}  // namespace yx::chat
