// What peers and the service name storage objects with: storage keys, file
// names, content types and bucket names, through the strict key check, the
// local names of received files, the URLs of cloud storage and the
// on-premises multipart request.
//
// The input is up to four fields split at NUL bytes: key, file name, content
// type, bucket. Nothing may crash; whatever passes a check must be harmless
// where it goes: one path component (or "thumbnails/" and one) in the data
// folder, a boundary and part header without a line break, a host name that
// stays the storage's.

#include "chat/ReceivedMedia.h"
#include "config/CloudStorageDefaults.h"
#include "media/StorageClient.h"
#include "store/FileDownloads.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isPlainComponent(std::string_view s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
           s.find('\0') == std::string_view::npos;
}

void keys(std::string_view key, std::string_view fileName, std::string_view contentType) {
    const bool safe = yx::store::isSafeStorageKey(key);
    if (safe) {
        check(isPlainComponent(key) && key.size() <= 75);
        check(yx::media::percentEncode(key) == key);
    }

    // Received files: one component, or one in the thumbnails folder, or nothing.
    const std::string file = yx::chat::receivedFileName(key, fileName, contentType);
    check(file.empty() == !safe);
    // The thumbnail folder's own name is the one plain name no download writes
    // (a row that would get it takes a name of its own).
    if (!file.empty())
        check(isPlainComponent(file) &&
              (yx::chat::isDownloadName(file) || file == yx::store::kThumbnailFolder));
    const std::string thumb = yx::chat::receivedThumbnailName(key);
    check(!safe || (thumb == "thumbnails/" + std::string(key) && yx::chat::isDownloadName(thumb)));

    // The on-premises upload: a key it takes can never break out of its
    // boundary header or its part header.
    if (yx::media::OnPremisesStorage::isUploadable(key, fileName)) {
        check(safe && !hasLineBreak(key) && !hasLineBreak(fileName));
        check(fileName.find('"') == std::string_view::npos);
        const std::string prefix = yx::media::OnPremisesStorage::multipartPrefix(key, fileName);
        const std::string suffix = yx::media::OnPremisesStorage::multipartSuffix(key);
        const std::string boundary = "--Boundary-" + std::string(key);
        check(prefix.rfind(boundary + "\r\n", 0) == 0);
        check(suffix == "\r\n" + boundary + "--\r\n");
        // Exactly the boundary line, two header lines and the blank line.
        std::size_t breaks = 0;
        for (std::size_t at = prefix.find("\r\n"); at != std::string::npos;
             at = prefix.find("\r\n", at + 2))
            ++breaks;
        check(breaks == 4 && prefix.size() >= 4 && prefix.substr(prefix.size() - 4) == "\r\n\r\n");
    } else {
        check(!safe || !yx::media::isPlainPartFileName(fileName));
    }

    // Cloud keys are percent-encoded segment by segment: nothing but the
    // unreserved set, '%' and '/' reaches the URL's path.
    for (char c : yx::media::encodeKeyPath(key)) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                        c == '%' || c == '/';
        check(ok);
    }
}

void bucket(std::string_view name) {
    if (!yx::media::isValidBucketName(name)) return;
    yx::media::CloudStorage storage(nullptr, {"AKID", "secret", "eu-west-1"},
                                    {std::string(name), "", std::nullopt});
    const std::string url = storage.urlFor("k");
    // The host is the bucket under the region's endpoint, nothing more.
    check(url == "https://" + std::string(name) + ".s3.eu-west-1.amazonaws.com/k");
    for (char c : name)
        check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    while (fields.size() < 3) {
        const auto nul = input.find('\0', from);
        if (nul == std::string_view::npos) break;
        fields.push_back(input.substr(from, nul - from));
        from = nul + 1;
    }
    fields.push_back(input.substr(std::min(from, input.size())));
    while (fields.size() < 4) fields.emplace_back();
    keys(fields[0], fields[1], fields[2]);
    bucket(fields[3]);
    bucket(fields[0]);
    return 0;
}
