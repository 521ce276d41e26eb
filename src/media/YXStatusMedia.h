#pragma once
// The photo and video sends of status posts: the media layer's side of the
// status objects' media seam. Internal: the root installs it, and a host
// posts through YXStatus.

#include <YXChatMedia.h>
#include <YXStatus.h>

#include <memory>
#include <optional>
#include <string>

#include "chat/StatusServices.h"
#include "media/ChatMediaServices.h"

namespace yx {

// Sends a photo or video post into the group of `chat` with group status
// type 2, through the chat's media object made with `media` (null: the SDK's
// defaults). Always marked as from the camera; a caption that is present and
// not empty takes the long form with an empty old id and an empty caption
// content type, otherwise the short form. A photo goes from its data, else
// from its file; a video only from its file. Returns the message id, or none
// when nothing could be sent (logged).
[[nodiscard]] std::optional<std::string> sendStatusMedia(const std::shared_ptr<YXChat>& chat,
                                                         const StatusMediaPost& post,
                                                         const ChatMediaServices* media);

// Points the status services' media seam at sendStatusMedia with `media`
// (which must outlive the status objects; null: the SDK's defaults).
void installStatusMediaHooks(StatusServices& status, const ChatMediaServices* media);

}  // namespace yx
