// The names files take below the documents folder, and whether another owner
// holds one: received media and thumbnails in the data folder, pictures in the
// profile folder.

#include "store/DocumentFiles.h"

#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "store/FileDownloads.h"

#include <system_error>

namespace yx::store {

// Turns storage keys into relative names for the data folder and decides whether a download may
// use one. The own... variants build the plain name first and put a fresh UUID in it only when
// isDataNameTaken reports a clash. An unsafe key gives an empty name, which they pass on unchanged
// and mayDownload refuses through isDownloadName.
std::string receivedFileName(std::string_view key, std::optional<std::string_view> extension) {
    if (!isSafeStorageKey(key)) return {};
    std::string name(key);
    if (name.find('.') != std::string::npos || !extension) return name;
    // The extension is tested behind a dummy stem, so one that would make the name unsafe is
    // dropped and the bare key is used.
    if (isSafeStorageKey("x." + std::string(*extension))) name += "." + std::string(*extension);
    return name;
}

std::string ownReceivedFileName(YXDataStore& store, std::string_view messageID,
                                std::string_view key, std::optional<std::string_view> extension) {
    const std::string name = receivedFileName(key, extension);
    if (name.empty() || !isDataNameTaken(store, messageID, name)) return name;
    // Cuts at the first dot, so a taken "a.tar.gz" becomes the UUID plus ".tar.gz".
    const auto dot = name.find('.');
    return platform::newUuid() + (dot == std::string::npos ? "" : name.substr(dot));
}

std::string receivedThumbnailName(std::string_view key) {
    if (!isSafeStorageKey(key)) return {};
    return std::string(kThumbnailFolder) + "/" + std::string(key);
}

bool isDownloadName(std::string_view name) {
    const std::filesystem::path p{std::string(name)};
    if (name.empty() || p.is_absolute() || name == kThumbnailFolder) return false;
    // Checked part by part because thumbnail names contain separators: folder/key, or
    // folder/UUID/key after a clash.
    for (const auto& part : p)
        if (!isSafeStorageKey(part.string())) return false;
    return true;
}

bool isDataNameTaken(YXDataStore& store, std::string_view messageID, const std::string& name) {
    std::error_code ec;
    // A file already on disk counts as taken whichever message it belongs to; if exists() fails,
    // the error goes to ec and the name counts as free.
    return name == kThumbnailFolder || store.isDataFileInUse(name, messageID) ||
           std::filesystem::exists(store.dataFolder() / name, ec);
}

std::string ownReceivedThumbnailName(YXDataStore& store, std::string_view messageID,
                                     std::string_view key) {
    const std::string name = receivedThumbnailName(key);
    if (name.empty() || !isDataNameTaken(store, messageID, name)) return name;
    // The UUID becomes a folder of its own, so the last part is still the whole key.
    return std::string(kThumbnailFolder) + "/" + platform::newUuid() + "/" + std::string(key);
}

bool mayDownload(YXDataStore& store, std::string_view messageID, const std::string& name,
                 bool* busy) {
    if (busy) *busy = false;
    if (!isDownloadName(name)) return false;
    if (store.isDataFileInUse(name, messageID)) {
        YX_LOG("::VUDEVE:: download for message %s refused: another message's file has its name",
               std::string(messageID).c_str());
        return false;
    }
    const std::filesystem::path destination = store.dataFolder() / name;
    // Only a look ahead that claims nothing: beginWrite can still answer busy later. Without a
    // registered owner for the path this check is skipped.
    if (DocumentFiles* owner = DocumentFiles::holding(destination);
        owner && owner->isBeingWritten(destination)) {
        if (busy) *busy = true;
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> DocumentFiles::receivedPicture(std::string_view key,
                                                                    bool forTheUser) const {
    if (!isSafeStorageKey(key)) return std::nullopt;
    // The user's photo is the one file of the folder that is no copy of a
    // stored object (every other name is the key it was fetched by).
    if (!forTheUser)
        if (const auto own = YXSettings::getProfileImagePath();
            own && std::filesystem::path(*own).filename() == key)
            return std::nullopt;
    return profile() / std::string(key);
}

}  // namespace yx::store
