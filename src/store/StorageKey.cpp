// The strict form of storage keys that come from a peer or the service, and
// the names in the data folder that received files and thumbnails take from them.

#include "store/DataFileNames.h"
#include "store/FileDownloads.h"

#include <yx/Platform.h>

#include <filesystem>
#include <system_error>

namespace yx::store {

namespace {

constexpr std::size_t kMaxStem = 64;
constexpr std::size_t kMaxExtension = 10;

// ASCII only: the locale's idea of a letter must not widen what reaches a path.
bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool isSafeStorageKey(std::string_view key) {
    const std::size_t dot = key.find('.');
    const std::string_view stem = key.substr(0, dot);
    if (stem.empty() || stem.size() > kMaxStem) return false;
    for (char c : stem) {
        if (!isAsciiAlnum(c) && c != '-' && c != '_') return false;
    }
    if (dot == std::string_view::npos) return true;
    const std::string_view ext = key.substr(dot + 1);
    if (ext.empty() || ext.size() > kMaxExtension) return false;
    for (char c : ext) {
        if (!isAsciiAlnum(c)) return false;  // also a second '.'
    }
    return true;
}

std::string receivedThumbnailName(std::string_view key) {
    if (!isSafeStorageKey(key)) return std::string(key);
    return std::string(kThumbnailFolder) + "/" + std::string(key);
}

bool isDownloadName(std::string_view name) {
    const std::filesystem::path p{std::string(name)};
    if (name.empty() || p.is_absolute() || name == kThumbnailFolder) return false;
    for (const auto& part : p)
        if (!isSafeStorageKey(part.string())) return false;
    return true;
}

bool isDataNameTaken(YXDataStore& store, std::string_view messageID, const std::string& name) {
    std::error_code ec;
    return name == kThumbnailFolder || store.isDataFileInUse(name, messageID) ||
           std::filesystem::exists(store.dataFolder() / name, ec);
}

std::string ownReceivedThumbnailName(YXDataStore& store, std::string_view messageID,
                                     std::string_view key) {
    const std::string name = receivedThumbnailName(key);
    if (!isDownloadName(name) || !isDataNameTaken(store, messageID, name)) return name;
    return std::string(kThumbnailFolder) + "/" + platform::newUuid() + "/" + std::string(key);
}

}  // namespace yx::store
