#pragma once
// The names received files and thumbnails take in the data folder, shared by
// the live receive and the history sync so that both name a file by one rule
// and never take a name another message's row (or an existing file) holds.

#include <YXDataStore.h>

#include <string>
#include <string_view>

namespace yx::store {

// The folder of received thumbnails, under the data folder. Its name is never
// a received file's.
inline constexpr char kThumbnailFolder[] = "thumbnails";

// The name the rule gives a received thumbnail: the key in the folder of
// received thumbnails, so that no key a peer picks names a media file. The
// key itself (refused later) when it is not in the strict form.
std::string receivedThumbnailName(std::string_view key);

// True when `name` is a path relative to the data folder made of strict keys
// only, and not the thumbnail folder itself: the form of every name a
// download may write to.
[[nodiscard]] bool isDownloadName(std::string_view name);

// Taken for `messageID`: another row names it, a file (or folder) is there
// already, or it is the thumbnail folder's name.
[[nodiscard]] bool isDataNameTaken(YXDataStore& store, std::string_view messageID,
                                   const std::string& name);

// The thumbnail name a new row of `messageID` keeps: the rule's name when it
// is free, else one in a folder of the message's own under its key.
std::string ownReceivedThumbnailName(YXDataStore& store, std::string_view messageID,
                                     std::string_view key);

}  // namespace yx::store
