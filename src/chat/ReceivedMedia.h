#pragma once
// Where the files of a received media message live in the data folder. The
// names are decided once, when the message's row is stored, and kept in the
// row (its local path and its thumbnail): the automatic download, the tap,
// the retry after a login and the host all find the file where the row says.

#include <YXDataStore.h>

#include <string>
#include <string_view>

namespace yx::chat {

// The name the rule gives a received file: the storage key, with "." and the
// extension that the file name or the content type gives when the key has
// none (a short alphanumeric one only). Empty when the key is not in the
// strict form: nothing will be fetched for it.
std::string receivedFileName(std::string_view key, std::string_view fileName,
                             std::string_view contentType);

// The name the rule gives a received thumbnail: the key in a folder of
// received thumbnails, so that no key a peer picks names a media file. The
// key itself (refused later) when it is not in the strict form.
std::string receivedThumbnailName(std::string_view key);

// True when `name` is a path relative to the data folder made of strict keys
// only: the form of every name a download may write to.
[[nodiscard]] bool isDownloadName(std::string_view name);

// The names a new row of `messageID` keeps: the rule's name when neither
// another row nor an existing file has it, else one of the message's own (a
// new file name with the same extension; the thumbnail in a folder of its
// own under its key).
std::string ownReceivedFileName(YXDataStore& store, std::string_view messageID,
                                std::string_view key, std::string_view fileName,
                                std::string_view contentType);
std::string ownReceivedThumbnailName(YXDataStore& store, std::string_view messageID,
                                     std::string_view key);

}  // namespace yx::chat
