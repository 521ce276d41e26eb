// Cloud and on-premises storage behind the file transfers.

#include "media/StorageClient.h"

#include <yx/Log.h>
#include <yx/Platform.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "platform/HttpModule.h"
#include "store/FileDownloads.h"

namespace yx::media {
namespace {

// Turns storage keys and local files into HttpTransfer descriptions and hands them to the
// TransferWorker, for S3-style cloud storage and for an on-premises service. A request first
// checks its key and, for the cloud, the verdict on the endpoint reached at construction; a
// refusal comes back in the returned Result and the completion does not run. Past that check the
// URL, headers and body are filled in, and deliver cuts the worker's HttpResult down to its
// Status. Download limits are copied into a transfer when it is built, so they must be set before
// the download they are meant for.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Callers of the storage classes hear only ok or an error, so the HTTP status and body are dropped
// here. An empty completion is allowed.
void deliver(const StorageCompletion& done, HttpResult r) {
    if (done) done(std::move(r.error));
}

// The message carries the key's length and not its text, so the key does not spread into whatever
// prints the error.
Error badKey(std::string_view key) {
    return Error{kStorageErrorDomain, kStorageErrorBadKey,
                 "refused storage key (" + std::to_string(key.size()) + " bytes)"};
}

}  // namespace

bool isPlainPartFileName(std::string_view name) {
    if (name.empty()) return false;
    // Read as unsigned char so that UTF-8 bytes from 0x80 up pass; as negative signed values they
    // would fall under the 0x20 test. A quote would end the quoted file name early, and a CR or LF
    // would start a new header line.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
    return true;
}

std::string percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned again: a negative char shifted right would index before the start of hex. The byte
    // 0x2F ('/') splits into 2 and 15 and becomes "%2F".
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The slashes stay as separators, so "a b/c" becomes "a%20b/c", where percentEncode on the whole
// key would give "a%20b%2Fc".
std::string encodeKeyPath(std::string_view key) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const auto slash = key.find('/', from);
        out += percentEncode(
            key.substr(from, slash == std::string_view::npos ? key.npos : slash - from));
        if (slash == std::string_view::npos) break;
        out += '/';
        from = slash + 1;
    }
    return out;
}

// A plain join: a folder that already ends in '/' yields a double slash, which hasDotSegment later
// refuses as an empty segment.
std::string objectKey(std::string_view folder, std::string_view key) {
    if (folder.empty()) return std::string(key);
    std::string k(folder);
    k += '/';
    k += key;
    return k;
}

bool hasDotSegment(std::string_view key) {
    std::size_t from = 0;
    for (;;) {
        const auto slash = key.find('/', from);
        const auto seg =
            key.substr(from, slash == std::string_view::npos ? key.npos : slash - from);
        // An empty key, a leading or trailing slash and a double slash all show up as an empty
        // segment. Only whole segments count, so "a/..b" is accepted.
        if (seg.empty() || seg == "." || seg == "..") return true;
        if (slash == std::string_view::npos) return false;
        from = slash + 1;
    }
}

bool isValidBucketName(std::string_view bucket) {
    // Must come first: front() and back() below need a non-empty name.
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
    bool digitsAndDotsOnly = true;
    int dots = 0;
    // Zero matches neither '.' nor '-', so the first character forms no pair. Two dashes in a row
    // pass the pair test, since it needs at least one dot.
    char prev = 0;
    for (char c : bucket) {
        if (!alnum(c) && c != '-' && c != '.') return false;
        // "..", ".-" and "-." would make an empty or malformed host label.
        if ((c == '.' || c == '-') && (prev == '.' || prev == '-') && (c == '.' || prev == '.'))
            return false;
        if (c == '.') ++dots;
        if (!(c >= '0' && c <= '9') && c != '.') digitsAndDotsOnly = false;
        prev = c;
    }
    return !(digitsAndDotsOnly && dots == 3);  // an IPv4 address
}

namespace {

// Taken by value because it is lower-cased in place. The IPv6 loopback is matched in its bracketed
// form.
bool isLoopbackHost(std::string host) {
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8, written as four decimal numbers (libcurl writes short forms out).
    int parts = 0;
    bool loopback = host.starts_with("127.");
    for (std::size_t from = 0; loopback && from <= host.size(); ++parts) {
        const auto dot = std::min(host.find('.', from), host.size());
        const std::string_view part = std::string_view(host).substr(from, dot - from);
        // The length and digit tests must precede std::stoi, which throws on text without a
        // number; with at most three digits it cannot overflow either.
        loopback = !part.empty() && part.size() <= 3 &&
                   part.find_first_not_of("0123456789") == std::string_view::npos &&
                   std::stoi(std::string(part)) <= 255;
        from = dot + 1;
    }
    return loopback && parts == 4;
}

}  // namespace

std::optional<std::string> acceptedEndpoint(std::string_view url) {
    // A string_view may hold a NUL, where a reader of C strings would stop, so the part judged
    // could differ from the text passed in.
    if (url.empty() || url.find('\0') != std::string_view::npos) return std::nullopt;
    // Read as the HTTP stack reads a transfer's URL, so the scheme and host
    // decided on here are those the transfer would use. Without the stack no
    // transfer moves, and no endpoint is accepted.
    platform::HttpStack* stack = platform::httpStack();
    const auto parsed = stack ? stack->parseUrl(url) : std::nullopt;
    if (!parsed) return std::nullopt;
    std::string lower(parsed->scheme);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "https" && !(lower == "http" && isLoopbackHost(parsed->host))) return std::nullopt;
    // The parser's spelling is returned instead of the input, so a later transfer uses exactly
    // what was judged.
    return parsed->url;
}

// acceptedEndpoint gives nullopt both for no endpoint and for a refused one. Testing for emptiness
// first tells them apart, so an unset endpoint still leads urlFor to the region's own host.
bool isPlainRemoteUrl(std::string_view url) {
    return !url.empty() && !acceptedEndpoint(url);
}

// plainEndpoint_ is computed from the member location_, as the parameter has been moved from by
// then. This relies on location_ being declared before plainEndpoint_ in the class.
CloudStorage::CloudStorage(std::shared_ptr<TransferWorker> worker,
                           config::CloudStorageCredentials credentials, CloudLocation location)
    : worker_(std::move(worker)),
      credentials_(std::move(credentials)),
      location_(std::move(location)),
      plainEndpoint_(isPlainRemoteUrl(location_.endpoint)) {
    // Transfers use the endpoint in the form it was judged in.
    if (auto accepted = acceptedEndpoint(location_.endpoint)) location_.endpoint = *accepted;
    if (plainEndpoint_)
        YX_LOG(
            "storage endpoint refused: plain http to a host other than the loopback; no file "
            "is sent or fetched through it");
}

// The endpoint is judged before the key, so with a refused endpoint even a bad key reports "not
// configured". Only the key's segments matter here; other characters are escaped by encodeKeyPath.
Status CloudStorage::startable(std::string_view key) const {
    if (plainEndpoint_)
        return Error{kStorageErrorDomain, kStorageErrorNotConfigured,
                     "plain http storage endpoint refused"};
    if (hasDotSegment(key)) return badKey(key);
    return {};
}

std::string CloudStorage::urlFor(std::string_view key) const {
    if (!location_.endpoint.empty()) {
        std::string base = location_.endpoint;
        while (!base.empty() && base.back() == '/') base.pop_back();
        return base + "/" + percentEncode(location_.bucket) + "/" + encodeKeyPath(key);
    }
    const std::string& region = credentials_.region;
    // rfind with position 0 is a prefix test: "cn-north-1" selects the China domain, which has its
    // own suffix.
    const char* suffix = region.rfind("cn-", 0) == 0 ? ".amazonaws.com.cn/" : ".amazonaws.com/";
    return "https://" + location_.bucket + ".s3." + region + suffix + encodeKeyPath(key);
}

// Fills in what all cloud requests share. The x-amz-content-sha256 header is left to each caller,
// because its value depends on how the body is sent.
HttpTransfer CloudStorage::base(HttpTransfer::Method method, std::string_view key) const {
    HttpTransfer t;
    t.method = method;
    t.url = urlFor(key);
    t.logUrl = t.url;  // holds no secret: the signature goes in a header
    t.sigv4 =
        SigV4Credentials{credentials_.accessKey, credentials_.accessSecret, credentials_.region};
    t.caFile = location_.caFile;
    return t;
}

Result<std::shared_ptr<TransferHandle>> CloudStorage::uploadFile(
    const std::string& key, const std::filesystem::path& file, const std::string& contentType,
    bool publicRead, TransferWorker::Progress progress, StorageCompletion done) {
    // Returns before `done` is moved into the worker's callback, so a refusal is heard once,
    // through the Result.
    YX_RETURN_IF_ERROR(startable(key));
    HttpTransfer t = base(HttpTransfer::Method::Put, key);
    t.bodyFile = file;
    // The body streams from the file; hashing it first would read it twice.
    t.headers.push_back("x-amz-content-sha256: UNSIGNED-PAYLOAD");
    if (!contentType.empty()) t.headers.push_back("Content-Type: " + contentType);
    if (publicRead) t.headers.push_back("x-amz-acl: public-read");
    return worker_->start(std::move(t), std::move(progress),
                          [done = std::move(done)](HttpResult r) { deliver(done, std::move(r)); });
}

Result<std::shared_ptr<TransferHandle>> CloudStorage::uploadData(const std::string& key,
                                                                 std::string data,
                                                                 const std::string& contentType,
                                                                 TransferWorker::Progress progress,
                                                                 StorageCompletion done) {
    YX_RETURN_IF_ERROR(startable(key));
    HttpTransfer t = base(HttpTransfer::Method::Put, key);
    // The payload is already in memory, so its real hash can be sent. This has to run before
    // `data` is moved into bodyPrefix below.
    t.headers.push_back("x-amz-content-sha256: " + platform::sha256Hex(data));
    if (!contentType.empty()) t.headers.push_back("Content-Type: " + contentType);
    t.bodyPrefix = std::move(data);
    return worker_->start(std::move(t), std::move(progress),
                          [done = std::move(done)](HttpResult r) { deliver(done, std::move(r)); });
}

Result<std::shared_ptr<TransferHandle>> CloudStorage::download(
    const std::string& key, const std::filesystem::path& destination,
    TransferWorker::Progress progress, StorageCompletion done) {
    YX_RETURN_IF_ERROR(startable(key));
    HttpTransfer t = base(HttpTransfer::Method::Get, key);
    // A GET sends no body, so the payload hash is the constant for empty input.
    t.headers.push_back(std::string("x-amz-content-sha256: ") + kEmptySha256);
    t.downloadTo = destination;
    t.maxBodyBytes = maxDownloadBytes_;
    t.expectedBytes = expectedDownloadBytes_;
    return worker_->start(std::move(t), std::move(progress),
                          [done = std::move(done)](HttpResult r) { deliver(done, std::move(r)); });
}

OnPremisesStorage::OnPremisesStorage(std::shared_ptr<TransferWorker> worker,
                                     OnPremisesService service)
    : worker_(std::move(worker)), service_(std::move(service)) {}

// percentEncode also escapes '&', '=' and '/', so a value cannot split or add parameters. The
// redacted form hides the access key and secret but keeps the file key readable in logs.
std::string OnPremisesStorage::query(std::string_view key, bool redacted) const {
    return "filekey=" + percentEncode(key) +
           "&key=" + (redacted ? std::string("<redacted>") : percentEncode(service_.accessKey)) +
           "&secrete=" + (redacted ? std::string("<redacted>") : percentEncode(service_.secret));
}

// Each delimiter line is "--" plus the boundary that upload announces in its Content-Type header,
// so the two must change together. The blank line at the end closes the part's headers; the file's
// bytes follow directly.
std::string OnPremisesStorage::multipartPrefix(std::string_view key, std::string_view fileName) {
    std::string s = "--Boundary-";
    s += key;
    s += "\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"";
    s += fileName;
    s += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    return s;
}

// The leading CRLF belongs to the delimiter, not to the file's content, and the trailing "--"
// marks the last part.
std::string OnPremisesStorage::multipartSuffix(std::string_view key) {
    std::string s = "\r\n--Boundary-";
    s += key;
    s += "--\r\n";
    return s;
}

bool OnPremisesStorage::isUploadable(std::string_view key, std::string_view fileName) {
    // The boundary header carries the key, the part's header the file name.
    return store::isSafeStorageKey(key) && isPlainPartFileName(fileName);
}

Result<std::shared_ptr<TransferHandle>> OnPremisesStorage::upload(const std::string& key,
                                                                  const std::filesystem::path& file,
                                                                  StorageCompletion done) {
    // Checks the same file name string that multipartPrefix later puts between quotes.
    if (!isUploadable(key, file.filename().string())) return badKey(key);
    const std::string base = "https://" + service_.host + "/webservices/api/upload?";
    HttpTransfer t;
    t.method = HttpTransfer::Method::Post;
    t.url = base + query(key, false);
    // The access key and secret travel in the query, so the log gets a separately built URL.
    t.logUrl = base + query(key, true);
    t.caFile = service_.caFile;
    t.headers.push_back("Content-Type: multipart/form-data; boundary=Boundary-" + key);
    t.bodyPrefix = multipartPrefix(key, file.filename().string());
    t.bodyFile = file;
    t.bodySuffix = multipartSuffix(key);
    return worker_->start(std::move(t), nullptr,
                          [done = std::move(done)](HttpResult r) { deliver(done, std::move(r)); });
}

Result<std::shared_ptr<TransferHandle>> OnPremisesStorage::download(
    const std::string& key, const std::filesystem::path& destination, StorageCompletion done,
    std::function<void(std::int64_t)> expectedLength) {
    if (!store::isSafeStorageKey(key)) return badKey(key);
    const std::string base = "https://" + service_.host + "/webservices/api/download?";
    HttpTransfer t;
    t.method = HttpTransfer::Method::Get;
    t.url = base + query(key, false);
    t.logUrl = base + query(key, true);
    t.caFile = service_.caFile;
    t.downloadTo = destination;
    t.maxBodyBytes = maxDownloadBytes_;
    t.expectedBytes = expectedDownloadBytes_;
    TransferWorker::Progress progress;
    if (expectedLength)
        progress = [expectedLength = std::move(expectedLength),
                    last = std::int64_t{-1}](const TransferProgress& p) mutable {
            // `last` starts at -1 so that a first total of 0 is still reported; after that only
            // changes are. Totals of 0, 0, 5000, 5000 give two calls, with 0 and with 5000.
            if (p.totalUnitCount == last) return;
            last = p.totalUnitCount;
            expectedLength(p.totalUnitCount);
        };
    return worker_->start(std::move(t), std::move(progress),
                          [done = std::move(done)](HttpResult r) { deliver(done, std::move(r)); });
}

}  // namespace yx::media
