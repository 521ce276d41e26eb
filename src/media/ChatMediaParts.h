#pragma once
// What the files of YXChatMedia share: the send under way, and what the
// downloads know that the retry reads.

#include <YXStoreTypes.h>
#include <yx/Value.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "proto/WireValues.h"

namespace yx::media {

// One media send, from its form's arguments to the request it sends.
struct MediaSend {
    std::int64_t recordType = YXRecordTypePhoto;
    std::optional<std::string> fileName;
    std::string contentType;  // data forms: the caller's
    bool fromCamera = false;
    bool longForm = false;
    std::string oldChatID;
    bool isReply = false;
    bool isForwarded = false;
    std::optional<std::string> caption;
    std::optional<std::string> captionContentType;
    std::int64_t groupStatusType = 0;

    // Filled by the send.
    YXDate now{};
    std::string messageID, fileKey, thumbKey;
    std::filesystem::path localFile, thumbFile;
    std::optional<std::string> requestType;  // kQZContentType
    std::optional<std::string> rowType;
    std::optional<std::int64_t> size;
    std::string thumbContentType;
    // The thumbnail could not be made: the message goes without one, and its
    // row says the thumbnail failed.
    bool thumbnailFailed = false;
    std::shared_ptr<YXRequest> request;
};

}  // namespace yx::media

namespace yx::media::chatmedia {

// The chat type the wire carries for a media record type (unknown: none).
chattypes::ChatType chatTypeOf(std::int64_t recordType);

// "f:<id>" (a file) or "t:<id>" (a thumbnail) whose download another try
// cannot mend: the retry after a login leaves it; a tap tries again.
bool isGivenUp(const std::string& name);
// A transfer status of a received file (pending, done, failed, suspended).
bool isDownloadState(std::int64_t transferStatus);
// A download that waits or failed: what the retry takes up.
bool waitsOrFailed(std::int64_t transferStatus);

}  // namespace yx::media::chatmedia
