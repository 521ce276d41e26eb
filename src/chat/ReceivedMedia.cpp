// The local names of received media files and thumbnails.

#include "chat/ReceivedMedia.h"

#include "client/HistorySync.h"
#include "store/DocumentFiles.h"

#include <optional>

namespace yx::chat {
namespace {

// Works out an extension from the file name and content type, then leaves the naming itself to the
// store layer, so that chat and store agree on one rule. The extension may be missing, and that
// absence is passed on as nullopt rather than as an empty string.
std::optional<std::string> extensionOf(std::string_view fileName, std::string_view contentType) {
    return client::HistorySync::extensionForFileAtPath_mimeType(fileName, contentType);
}

// The result points into `s` and owns nothing, so it must not outlive that string.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

std::string receivedFileName(std::string_view key, std::string_view fileName,
                             std::string_view contentType) {
    // The temporary from extensionOf lives until the end of this full expression, which keeps the
    // view valid during the store call. Keeping the view in a local variable first would leave it
    // dangling.
    return store::receivedFileName(key, view(extensionOf(fileName, contentType)));
}

std::string ownReceivedFileName(YXDataStore& store, std::string_view messageID,
                                std::string_view key, std::string_view fileName,
                                std::string_view contentType) {
    return store::ownReceivedFileName(store, messageID, key,
                                      view(extensionOf(fileName, contentType)));
}

}  // namespace yx::chat
