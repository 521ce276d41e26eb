// The local names of received media files and thumbnails.

#include "chat/ReceivedMedia.h"

#include <yx/Platform.h>

#include "client/HistorySync.h"
#include "store/FileDownloads.h"

#include <filesystem>
#include <system_error>

namespace yx::chat {

namespace {

constexpr char kThumbnailFolder[] = "thumbnails";

// Taken: another row names it, or a file is there already (another message's,
// or one the user put there).
bool taken(YXDataStore& store, std::string_view messageID, const std::string& name) {
    std::error_code ec;
    return store.isDataFileInUse(name, messageID) ||
           std::filesystem::exists(store.dataFolder() / name, ec);
}

}  // namespace

std::string receivedFileName(std::string_view key, std::string_view fileName,
                             std::string_view contentType) {
    if (!store::isSafeStorageKey(key)) return {};
    std::string name(key);
    if (name.find('.') != std::string::npos) return name;
    const auto ext = client::HistorySync::extensionForFileAtPath_mimeType(fileName, contentType);
    if (ext && store::isSafeStorageKey("x." + *ext)) name += "." + *ext;
    return name;
}

std::string receivedThumbnailName(std::string_view key) {
    if (!store::isSafeStorageKey(key)) return std::string(key);
    return std::string(kThumbnailFolder) + "/" + std::string(key);
}

bool isDownloadName(std::string_view name) {
    const std::filesystem::path p{std::string(name)};
    if (name.empty() || p.is_absolute()) return false;
    for (const auto& part : p)
        if (!store::isSafeStorageKey(part.string())) return false;
    return true;
}

std::string ownReceivedFileName(YXDataStore& store, std::string_view messageID,
                                std::string_view key, std::string_view fileName,
                                std::string_view contentType) {
    const std::string name = receivedFileName(key, fileName, contentType);
    if (name.empty() || !taken(store, messageID, name)) return name;
    const auto dot = name.find('.');
    return platform::newUuid() + (dot == std::string::npos ? "" : name.substr(dot));
}

std::string ownReceivedThumbnailName(YXDataStore& store, std::string_view messageID,
                                     std::string_view key) {
    const std::string name = receivedThumbnailName(key);
    if (!isDownloadName(name) || !taken(store, messageID, name)) return name;
    return std::string(kThumbnailFolder) + "/" + platform::newUuid() + "/" + std::string(key);
}

}  // namespace yx::chat
