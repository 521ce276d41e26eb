// The local names of received media files and thumbnails.

#include "chat/ReceivedMedia.h"

#include <yx/Platform.h>

#include "client/HistorySync.h"
#include "store/DocumentFiles.h"
#include "store/FileDownloads.h"

#include <filesystem>
#include <system_error>

namespace yx::chat {

std::string receivedFileName(std::string_view key, std::string_view fileName,
                             std::string_view contentType) {
    if (!store::isSafeStorageKey(key)) return {};
    std::string name(key);
    if (name.find('.') != std::string::npos) return name;
    const auto ext = client::HistorySync::extensionForFileAtPath_mimeType(fileName, contentType);
    if (ext && store::isSafeStorageKey("x." + *ext)) name += "." + *ext;
    return name;
}

std::string ownReceivedFileName(YXDataStore& store, std::string_view messageID,
                                std::string_view key, std::string_view fileName,
                                std::string_view contentType) {
    const std::string name = receivedFileName(key, fileName, contentType);
    if (name.empty() || !store::isDataNameTaken(store, messageID, name)) return name;
    const auto dot = name.find('.');
    return platform::newUuid() + (dot == std::string::npos ? "" : name.substr(dot));
}

}  // namespace yx::chat
