// Photo and video status posts over the chat object's media sends.

#include "media/YXStatusMedia.h"

#include <YXGroup.h>
#include <yx/Log.h>

#include <filesystem>
#include <string_view>

#include "media/ChatMediaFactory.h"

namespace {

// Turns a status post into one send on the chat's media object. The hook installed at the end
// hands each post to sendStatusMedia, which first settles the post's optional fields into plain
// flags and values. It then tries photo data, photo file and video file in that order, and the
// first match returns the result of its send. Every send carries the group status type below.
constexpr std::int64_t kStatusGroup = YXGroupStatusStatus;

// A file URL or a plain path.
std::filesystem::path pathOf(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    if (std::string_view(url).substr(0, scheme.size()) == scheme) return url.substr(scheme.size());
    return url;
}

}  // namespace

std::optional<std::string> yx::sendStatusMedia(const std::shared_ptr<YXChat>& chat,
                                               const StatusMediaPost& post,
                                               const ChatMediaServices* media) {
    if (!chat) return std::nullopt;
    auto m =
        media ? yx::media::ChatMediaFactory::forChat(chat, *media) : YXChatMedia::forChat(chat);
    if (!m) return std::nullopt;
    // Named so that the reference below has an empty value to bind to that lives until the return.
    const std::optional<std::string> noCaption;
    const std::optional<std::string>& caption = post.caption ? *post.caption : noCaption;
    const bool longForm = caption && !caption->empty();
    // The long form names no caption type: it goes out as "".
    const std::optional<std::string> captionType = std::string();
    // An empty name is passed as no name at all, not as "".
    const std::optional<std::string> fileName =
        post.fileName.empty() ? std::nullopt : std::optional<std::string>(post.fileName);
    const std::string contentType(post.contentType);
    // Empty data counts as none, so such a photo still goes out from its file if it has one.
    const bool hasData = post.photoData && !post.photoData->empty();
    // All three levels are checked here because the branches below dereference fileURL twice
    // without looking again.
    const bool hasFile = post.fileURL && *post.fileURL && !(*post.fileURL)->empty();

    if (post.kind == kStatusPhoto && hasData) {
        // Built from the iterator range, so zero bytes inside the picture do not cut it short.
        const std::optional<std::string> photo(
            std::string(post.photoData->begin(), post.photoData->end()));
        if (longForm)
            return m
                ->sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
                    photo, fileName, contentType, true, "", false, false, caption, captionType,
                    kStatusGroup);
        return m->sendPhoto_fileName_contentType_fromCamera_groupStatusType(
            photo, fileName, contentType, true, kStatusGroup);
    }
    if (post.kind == kStatusPhoto && hasFile) {
        const auto path = pathOf(**post.fileURL);
        if (longForm)
            return m
                ->sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
                    path, fileName, contentType, true, "", false, false, caption, captionType,
                    kStatusGroup);
        // Unlike the send from data, this short form takes no content type, so the post's is not
        // passed on.
        return m->sendPhoto_fileName_fromCamera_groupStatusType(path, fileName, true, kStatusGroup);
    }
    if (post.kind == kStatusVideo && hasFile) {
        const auto path = pathOf(**post.fileURL);
        if (longForm)
            return m
                ->sendVideo_fromCamera_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
                    path, true, fileName, "", false, false, caption, captionType, kStatusGroup);
        return m->sendVideo_fromCamera_fileName_groupStatusType(path, true, fileName, kStatusGroup);
    }
    // Reached by a photo with neither data nor file, a video without a file (even if it has
    // photoData), or any other kind. A null chat or media object has returned earlier, without
    // this line.
    YX_LOG("status post of kind %lld without its photo or video file: nothing sent",
           static_cast<long long>(post.kind));
    return std::nullopt;
}

void yx::installStatusMediaHooks(StatusServices& status, const ChatMediaServices* media) {
    status.sendMedia = [media](const std::shared_ptr<YXChat>& chat, const StatusMediaPost& post) {
        // The post's message id is not kept; a post that could not go out is logged there.
        (void)sendStatusMedia(chat, post, media);
    };
}
