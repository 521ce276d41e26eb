#pragma once
// What a status object works with besides the chat services, and the text
// post's body: built by the composition root (or a test) and handed to the
// status factory (StatusFactory.h). A host never builds one nor sees its name.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class YXChat;

namespace yx {

struct ChatServices;

// What a status post holds: the kind ("grpContentType") its operations take.
enum StatusContentKind : std::int64_t {
    kStatusText = 0,
    kStatusPhoto = 1,
    kStatusVideo = 2,
};

// The media content of a photo or video post, as the status object holds it.
struct StatusMediaPost {
    std::int64_t kind = 0;
    const std::vector<std::uint8_t>* photoData = nullptr;
    const std::optional<std::string>* fileURL = nullptr;
    std::string_view fileName;
    std::string_view contentType;
    const std::optional<std::string>* caption = nullptr;
};

struct StatusServices {
    const ChatServices* chat = nullptr;
    // Asks for a status group with that name; `done` gets the new group's id,
    // or nullopt on failure or timeout. Called on the object's background queue.
    std::function<void(const std::string& name,
                       std::function<void(std::optional<std::string> groupID)> done)>
        createStatusGroup;
    // The object's own background queue (runs `work` later, elsewhere).
    std::function<void(std::function<void()> work)> background;
    // Sends a photo or video post through the group's chat object (the media
    // layer installs it: the chat layer cannot see media). Empty: media posts
    // are only logged.
    std::function<void(const std::shared_ptr<YXChat>& chat, const StatusMediaPost& post)> sendMedia;
};

// The text-post body: indented JSON with "messageorfilepath", "appparam1",
// "appparam2", "caption" (only when there is one) and "statustype" (the
// leading digits of the content type, else 0).
std::string statusTextBody(std::string_view text, std::string_view appparam1,
                           std::string_view appparam2, const std::optional<std::string>& caption,
                           std::string_view contentType);

}  // namespace yx
