#pragma once
// Where the files of a received media message live in the data folder. The
// names are decided once, when the message's row is stored, and kept in the
// row (its local path and its thumbnail): the automatic download, the tap,
// the retry after a login and the host all find the file where the row says.

#include <YXDataStore.h>

#include "store/DocumentFiles.h"

#include <string>
#include <string_view>

namespace yx::chat {

// The names of store::receivedFileName and store::ownReceivedFileName, with
// the extension that the file name or the content type gives.
std::string receivedFileName(std::string_view key, std::string_view fileName,
                             std::string_view contentType);
// The thumbnail rule and the download-name form, shared with the history sync.
using store::isDownloadName;
using store::ownReceivedThumbnailName;
using store::receivedThumbnailName;

std::string ownReceivedFileName(YXDataStore& store, std::string_view messageID,
                                std::string_view key, std::string_view fileName,
                                std::string_view contentType);

}  // namespace yx::chat
