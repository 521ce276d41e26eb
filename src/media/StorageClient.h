#pragma once
// The storage behind file transfers, without HTTP in sight: cloud storage (S3,
// signed with SigV4) and the on-premises file service. Both run on the transfer
// worker; completions and progress arrive on the worker thread.

#include "config/CloudStorageDefaults.h"
#include "media/TransferWorker.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yx::media {

// Where cloud storage lives beside the credentials the login hands out.
struct CloudLocation {
    std::string bucket;
    // "YXStorageEndpoint": a base URL (scheme, host, port) used with path-style
    // addressing. Empty: the region's own endpoint with the bucket as host name.
    std::string endpoint;
    std::optional<std::filesystem::path> caFile;
};

// The on-premises file service: host (optionally with ":port") and the
// deployment's access key and secret.
struct OnPremisesService {
    std::string host;
    std::string accessKey;
    std::string secret;
    std::optional<std::filesystem::path> caFile;
};

// Every byte outside the unreserved set as %XX (upper-case hex).
std::string percentEncode(std::string_view text);
// An object key as a URL path: each '/'-separated segment percent-encoded.
std::string encodeKeyPath(std::string_view key);
// The object key of a folder and a caller's key: "folder/key", or the key alone.
std::string objectKey(std::string_view folder, std::string_view key);
// True when a segment of the key is "." or ".." or empty: such a key could
// name another object once a server normalises the path, so it is never sent.
[[nodiscard]] bool hasDotSegment(std::string_view key);

// True for a bucket name in the DNS form cloud storage accepts: 3 to 63
// lower-case letters, digits, '-' and '.', starting and ending with a letter
// or digit, no ".." nor a '.' next to a '-', and not an IPv4 address. The
// name becomes part of a host name, so nothing else may reach a URL.
[[nodiscard]] bool isValidBucketName(std::string_view bucket);

// True for a file name that can stand quoted in a multipart part header: not
// empty, no control character, no '"' and no '\\'.
[[nodiscard]] bool isPlainPartFileName(std::string_view name);

// True for an endpoint that is not https, nor http to the loopback, as libcurl
// reads it (a URL without a scheme or with one slash is http there): files and
// signed requests would cross the network in clear text, so no transfer uses
// it. The loopback (a local test service) may be reached so. Also true for
// what libcurl cannot read as a URL. The empty endpoint (none set) is not.
[[nodiscard]] bool isPlainRemoteUrl(std::string_view url);
// The endpoint as libcurl reads it (scheme written out), or nullopt when it is
// refused (isPlainRemoteUrl) or empty.
[[nodiscard]] std::optional<std::string> acceptedEndpoint(std::string_view url);

// Ok, or why the transfer failed.
using StorageCompletion = std::function<void(Status)>;

class CloudStorage {
  public:
    CloudStorage(std::shared_ptr<TransferWorker> worker,
                 config::CloudStorageCredentials credentials, CloudLocation location);

    // Each refuses (the Result says why) after calling nothing when the key is
    // refused (dot segments, empty) or the endpoint is (isPlainRemoteUrl);
    // `done` then is never called.
    Result<std::shared_ptr<TransferHandle>> uploadFile(
        const std::string& key, const std::filesystem::path& file, const std::string& contentType,
        bool publicRead, TransferWorker::Progress progress, StorageCompletion done);
    Result<std::shared_ptr<TransferHandle>> uploadData(const std::string& key, std::string data,
                                                       const std::string& contentType,
                                                       TransferWorker::Progress progress,
                                                       StorageCompletion done);
    Result<std::shared_ptr<TransferHandle>> download(const std::string& key,
                                                     const std::filesystem::path& destination,
                                                     TransferWorker::Progress progress,
                                                     StorageCompletion done);
    // The object's URL (path-style under an endpoint, else virtual-hosted).
    std::string urlFor(std::string_view key) const;
    // Downloads from now on stop beyond this many bytes (none: no cap).
    void limitDownloads(std::optional<std::int64_t> maxBytes) { maxDownloadBytes_ = maxBytes; }
    // Downloads from now on fail when shorter than this (the file's known size).
    void expectDownloads(std::optional<std::int64_t> bytes) { expectedDownloadBytes_ = bytes; }

  private:
    HttpTransfer base(HttpTransfer::Method method, std::string_view key) const;
    // Ok when a transfer of `key` may start, else why not.
    Status startable(std::string_view key) const;
    std::shared_ptr<TransferWorker> worker_;
    config::CloudStorageCredentials credentials_;
    CloudLocation location_;
    bool plainEndpoint_ = false;  // refused: see isPlainRemoteUrl
    std::optional<std::int64_t> maxDownloadBytes_;
    std::optional<std::int64_t> expectedDownloadBytes_;
};

class OnPremisesStorage {
  public:
    OnPremisesStorage(std::shared_ptr<TransferWorker> worker, OnPremisesService service);

    // POST /webservices/api/upload: one multipart part named "attachment" with
    // the file streamed from disk; the boundary is "Boundary-" and the key.
    // The key goes into the request's headers as it is, so it must be in the
    // strict storage-key form, and the file's name must be a plain part file
    // name: otherwise nothing is started, `done` never runs and the result
    // says why.
    Result<std::shared_ptr<TransferHandle>> upload(const std::string& key,
                                                   const std::filesystem::path& file,
                                                   StorageCompletion done);
    // GET /webservices/api/download into the destination (replaced on success only).
    // `expectedLength` (optional) hears the answer's announced length, on the
    // worker thread, before `done`. A key outside the strict form is refused
    // as above.
    Result<std::shared_ptr<TransferHandle>> download(
        const std::string& key, const std::filesystem::path& destination, StorageCompletion done,
        std::function<void(std::int64_t expectedLength)> expectedLength = nullptr);

    // The request parts, for tests: query string (real and as logged) and the
    // body around the file.
    std::string query(std::string_view key, bool redacted) const;
    static std::string multipartPrefix(std::string_view key, std::string_view fileName);
    static std::string multipartSuffix(std::string_view key);
    // Whether upload() takes this key and local file name (see there).
    [[nodiscard]] static bool isUploadable(std::string_view key, std::string_view fileName);
    // Downloads from now on stop beyond this many bytes (none: no cap).
    void limitDownloads(std::optional<std::int64_t> maxBytes) { maxDownloadBytes_ = maxBytes; }
    // Downloads from now on fail when shorter than this (the file's known size).
    void expectDownloads(std::optional<std::int64_t> bytes) { expectedDownloadBytes_ = bytes; }

  private:
    std::shared_ptr<TransferWorker> worker_;
    OnPremisesService service_;
    std::optional<std::int64_t> maxDownloadBytes_;
    std::optional<std::int64_t> expectedDownloadBytes_;
};

}  // namespace yx::media
