#pragma once
// One HTTP transfer run by the transfer worker: what to send, where the answer
// goes, and how it ended. The storage and on-premises clients build these; the
// worker knows nothing of S3 or of folders.

#include <yx/Value.h>

#include "platform/Status.h"
#include "store/FileDownloads.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yx::media {

// Errors of transfers: the HTTP status for an answer outside 2xx, else one of these.
inline constexpr char kStorageErrorDomain[] = "YXStorageErrorDomain";
inline constexpr std::int64_t kStorageErrorCancelled = -999;
inline constexpr std::int64_t kStorageErrorTransport = -1;  // no answer (connect, TLS, I/O)
inline constexpr std::int64_t kStorageErrorLocalFile =
    -2;  // the local file could not be read or written
inline constexpr std::int64_t kStorageErrorNotConfigured = -3;
inline constexpr std::int64_t kStorageErrorBadKey = -4;
inline constexpr std::int64_t kStorageErrorTooLarge = -5;  // beyond the download's cap
// Another live download writes the destination (nothing fetched, nothing to record).
inline constexpr std::int64_t kStorageErrorBusy = store::kFetchBusy;

struct SigV4Credentials {
    std::string accessKey;
    std::string secret;
    std::string region;
};

struct HttpTransfer {
    enum class Method { Get, Put, Post, Delete, Head };
    Method method = Method::Get;
    std::string url;
    // The URL as logs show it (secrets replaced); the real one is never logged.
    std::string logUrl;
    std::vector<std::string> headers;
    // Signed with SigV4 for S3 when set.
    std::optional<SigV4Credentials> sigv4;

    // The request body: prefix, then the file (streamed, never read whole), then
    // suffix. Without a file only prefix and suffix are sent.
    std::string bodyPrefix;
    std::optional<std::filesystem::path> bodyFile;
    std::string bodySuffix;

    // GET: the answer goes into a temporary file beside this path, renamed over
    // it only on a 2xx answer. Without it the body is kept in the result.
    std::optional<std::filesystem::path> downloadTo;
    // The most the answer's body may hold when it goes to `downloadTo`; a
    // larger one (announced or received) stops the transfer with an error.
    std::optional<std::int64_t> maxBodyBytes;
    // The size the caller knows the file has (a message's file size): a body
    // shorter than it fails.
    std::optional<std::int64_t> expectedBytes;
    // Extra trusted CAs for HTTPS (a PEM file).
    std::optional<std::filesystem::path> caFile;
};

struct HttpResult {
    long status = 0;   // 0 when no answer came
    Status error;      // ok exactly when the transfer succeeded (2xx)
    std::string body;  // the answer's body when not downloaded to a file (first 1 MiB)
};

struct TransferProgress {
    double fractionCompleted = 0;
    std::int64_t completedUnitCount = 0;
    std::int64_t totalUnitCount = 0;
};

}  // namespace yx::media
