// The HTTP module: the SDK's requests run on libcurl. It links no code of the
// SDK; its one entry gives the stack.

#include "platform/HttpStack.h"
#include "platform/SdkModule.h"

#include <SdkModuleBuild.h>

#include <curl/curl.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>

using yx::platform::HttpEvents;
using yx::platform::HttpModuleHost;
using yx::platform::HttpOutcome;
using yx::platform::HttpRequest;
using yx::platform::HttpRequests;
using yx::platform::HttpStack;

namespace {

// One request's libcurl state.
struct Call {
    // The constructor may leave easy null; prepare() reports that, and every caller checks its
    // result.
    explicit Call(HttpEvents* e) : events(e), easy(curl_easy_init()) {}
    ~Call() {
        // The easy handle goes first: it refers to the header list without owning it, so the list
        // has to outlive it.
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
    // Not copyable, since prepare() gives libcurl the address of this object and of errbuf; a copy
    // would also free both handles twice.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    HttpEvents* events;
    CURL* easy;
    curl_slist* headers = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
};

// Feeds the upload from the events object. Returning 0 tells libcurl that the body has ended, so
// an abort needs the distinct value CURL_READFUNC_ABORT, which makes the transfer fail.
size_t onRead(char* buffer, size_t size, size_t nitems, void* userdata) {
    const std::size_t got = static_cast<Call*>(userdata)->events->readBody(buffer, size * nitems);
    return got == HttpEvents::kAbort ? CURL_READFUNC_ABORT : got;
}

// Passes on each piece of the body with the status known so far, so the receiver can treat an
// error page differently from the content it wanted. When body() returns false, 0 goes back
// instead of n; libcurl takes the mismatch as a write error and ends the transfer, which
// outcomeOf() reports as Failed.
size_t onBody(char* data, size_t size, size_t nmemb, void* userdata) {
    auto* call = static_cast<Call*>(userdata);
    long status = 0;
    curl_easy_getinfo(call->easy, CURLINFO_RESPONSE_CODE, &status);
    const size_t n = size * nmemb;
    return call->events->body(status, std::string_view(data, n)) ? n : 0;
}

// Called by libcurl once for each complete header line, the status line and the closing blank line
// included. The view is valid only during the call, as libcurl does not terminate or keep the
// buffer.
size_t onHeader(char* data, size_t size, size_t nitems, void* userdata) {
    static_cast<Call*>(userdata)->events->header(std::string_view(data, size * nitems));
    return size * nitems;
}

int onProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
               curl_off_t ulnow) {
    static_cast<Call*>(userdata)->events->progress(dltotal, dlnow, ultotal, ulnow);
    // Zero lets the transfer go on; any other value of our own would abort it.
    return 0;
}

// Every connection is opened close-on-exec, as the SDK's own descriptors are:
// a program the host starts during a transfer must not keep it open.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Pairs with openSocket(): descriptors made there are closed here.
int closeSocket(void*, curl_socket_t socket) {
    return ::close(socket);
}

// The process's open local sockets, by descriptor.
std::set<int> localSockets() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    // The listing shows the descriptor that opendir() itself uses, which is skipped below.
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        struct stat st {};
        // Drops "." and "..", which have no leading digits, and any name that is not a number to
        // its end.
        if (end == e->d_name || *end != '\0' || fd == own) continue;
        int domain = 0;
        socklen_t size = sizeof domain;
        // The checks run from cheap to specific: the descriptor is still open, it is a socket, and
        // its domain is AF_UNIX. Network sockets are left out because openSocket() already flags
        // those.
        if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode) &&
            ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
            domain == AF_UNIX)
            fds.insert(static_cast<int>(fd));
    }
    ::closedir(dir);
    return fds;
}

// A multi handle whose own descriptors (the local socket pair that wakes its
// poll) are close-on-exec: libcurl opens them without the flag and keeps them
// to itself, so they are told by appearing with it.
CURLM* newMulti() {
    // The set is taken before curl_multi_init() so that the difference shows what it opened. With
    // {5} before and {5, 8, 9} after, 8 and 9 get the flag and 5 is left alone. If /proc cannot be
    // read, both sets are empty and nothing is flagged.
    const std::set<int> before = localSockets();
    CURLM* multi = curl_multi_init();
    for (const int fd : localSockets())
        if (!before.count(fd)) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return multi;
}

// Sets `call`'s handle up for `r`; false when libcurl made no handle.
bool prepare(Call& call, const HttpRequest& r) {
    // Most options are copied by libcurl, but the pointers to `call`, its error buffer, its header
    // list and a POST body are not. These must stay in place until the transfer has ended.
    CURL* e = call.easy;
    if (!e) return false;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    // Lets CurlRequests::run() get back from a finished easy handle to its Call.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &call);
    // Keeps libcurl from using signals for its timeouts, which would disturb a host with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, call.errbuf);
    // parseUrl() also accepts schemes that libcurl does not support; this is where a transfer is
    // held to HTTP and HTTPS.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // As on the service link: nothing older than TLS 1.2, whatever the
    // system's OpenSSL policy allows.
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (r.pathAsIs) curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    // Zero or less leaves libcurl's own default in place, here and for the limits that follow.
    if (r.connectTimeoutSeconds > 0)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, r.connectTimeoutSeconds);
    if (r.timeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, r.timeoutMs);
    // The two options work as a pair: the transfer fails once its speed has stayed below the given
    // bytes per second for the given number of seconds.
    if (r.lowSpeedSeconds > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, r.lowSpeedBytesPerSecond);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, r.lowSpeedSeconds);
    }
    if (r.keepAliveIdleSeconds > 0) {
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, r.keepAliveIdleSeconds);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, r.keepAliveIntervalSeconds);
    }
    if (r.maxBodyBytes >= 0)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));
    if (r.bufferBytes > 0) {
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, r.bufferBytes);
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, r.bufferBytes);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &call);
    // libcurl calls the progress function only when NOPROGRESS is off, and it is on by default.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &call);
    // The CA file is used together with the system's certificate directory, not in its place.
    if (!r.caFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, r.caFile.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    // Becomes true for the methods whose body is pulled through onRead(); only those get a read
    // function.
    bool reads = false;
    switch (r.method) {
        case HttpRequest::Method::Get:
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
        case HttpRequest::Method::Head:
            // NOBODY makes it a HEAD request and also stops libcurl from waiting for a body that
            // the announced length promises.
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            break;
        case HttpRequest::Method::Delete:
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        case HttpRequest::Method::Put:
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.bodyBytes));
            reads = true;
            break;
        case HttpRequest::Method::Post:
            // A body held in memory is sent straight from r.body. libcurl does not copy it, so the
            // string must live until the transfer ends. Without one, the bytes come from onRead()
            // and bodyBytes gives their number.
            if (r.body) {
                // Never a null pointer: that would mean "read the body".
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->empty() ? "" : r.body->data());
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(r.body->size()));
            } else {
                curl_easy_setopt(e, CURLOPT_POST, 1L);
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(r.bodyBytes));
                reads = true;
            }
            break;
    }
    // Comes after the switch so that it wins over the verb chosen there. It changes only the word
    // sent: a Post with another method name still sends its body the way a POST does.
    if (!r.methodName.empty()) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.methodName.c_str());
    if (reads) {
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &call);
    }
    // curl_slist_append() returns null on failure and leaves the old list intact, so call.headers
    // is replaced only on success and the destructor can still free it.
    for (const auto& h : r.headers)
        if (curl_slist* more = curl_slist_append(call.headers, h.c_str())) call.headers = more;
    if (call.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, call.headers);
    // libcurl signs the request itself, taking the access key as user name and the secret as
    // password. For region "eu-west-1" the parameter reads "aws:amz:eu-west-1:s3"; libcurl copies
    // it, so the local string may go.
    if (!r.sigv4AccessKey.empty()) {
        const std::string param = "aws:amz:" + r.sigv4Region + ":s3";
        curl_easy_setopt(e, CURLOPT_AWS_SIGV4, param.c_str());
        curl_easy_setopt(e, CURLOPT_USERNAME, r.sigv4AccessKey.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, r.sigv4Secret.c_str());
    }
    return true;
}

// Turns libcurl's result into the SDK's. Answered means only that the exchange was completed: a
// 404 is CURLE_OK to libcurl, so it comes out as Answered with status 404, and the caller has to
// look at the status.
HttpOutcome outcomeOf(const Call& call, CURLcode rc) {
    HttpOutcome out;
    out.code = static_cast<int>(rc);
    out.end = rc == CURLE_OK                  ? HttpOutcome::End::Answered
              : rc == CURLE_FILESIZE_EXCEEDED ? HttpOutcome::End::TooLarge
                                              : HttpOutcome::End::Failed;
    // errbuf holds the more detailed text but may stay empty, in which case the general text for
    // the code is used.
    if (rc != CURLE_OK) out.error = call.errbuf[0] ? call.errbuf : curl_easy_strerror(rc);
    // Without a handle there is nothing to ask, which is the case when prepare() failed.
    if (!call.easy) return out;
    // An announced length of -1 means that the server gave none.
    curl_off_t announced = -1, received = 0;
    long version = 0;
    curl_easy_getinfo(call.easy, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(call.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_getinfo(call.easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    curl_easy_getinfo(call.easy, CURLINFO_HTTP_VERSION, &version);
    out.announcedBytes = announced;
    out.receivedBytes = received;
    // The constants rise with the version: HTTP/1.1 is 2 and HTTP/2 is 3, so a comparison is
    // enough.
    out.http2 = version >= CURL_HTTP_VERSION_2_0;
    return out;
}

// Runs many transfers on one multi handle. add() starts them, and the owner then alternates run()
// and wait(); each transfer that ends is handed out once by run(), unless remove() took it out
// first. The events pointer serves as a transfer's key, so it must be unique among those running.
class CurlRequests final : public HttpRequests {
  public:
    explicit CurlRequests(long maxConnections) : multi_(newMulti()) {
        curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, maxConnections);
    }
    ~CurlRequests() override {
        // libcurl wants easy handles taken out of the multi handle before they are cleaned up, and
        // the multi handle cleaned up last. Transfers still running are dropped without an
        // outcome.
        for (auto& [events, call] : calls_) curl_multi_remove_handle(multi_, call->easy);
        calls_.clear();
        curl_multi_cleanup(multi_);
    }

    void add(const HttpRequest& request, HttpEvents* events) override {
        auto call = std::make_unique<Call>(events);
        if (!prepare(*call, request)) {
            // A request that cannot start is reported like any other, through the next run(), so
            // callers have one path for failures.
            ended_.push_back(Ended{events, outcomeOf(*call, CURLE_FAILED_INIT)});
            return;
        }
        curl_multi_add_handle(multi_, call->easy);
        calls_[events] = std::move(call);
    }

    // Stops a running transfer and returns what it had reached, such as its status and bytes
    // received. An unknown or already ended one gives a default outcome.
    HttpOutcome remove(HttpEvents* events) override {
        const auto it = calls_.find(events);
        if (it == calls_.end()) return {};
        curl_multi_remove_handle(multi_, it->second->easy);
        // CURLE_OK is passed only to collect the figures; the end and the error text are set by
        // hand afterwards.
        HttpOutcome out = outcomeOf(*it->second, CURLE_OK);
        out.end = HttpOutcome::End::Failed;
        out.error = "stopped";
        calls_.erase(it);
        return out;
    }

    // Moves every transfer as far as it can go without waiting, then collects those that ended.
    // The events' callbacks run inside this call.
    std::vector<Ended> run() override {
        int still = 0;
        curl_multi_perform(multi_, &still);
        std::vector<Ended> ended;
        // Swapping empties ended_, so a request that never started is handed out just once.
        ended.swap(ended_);
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
            if (m->msg != CURLMSG_DONE) continue;
            Call* call = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &call);
            // Read before the handle is removed, because removing it invalidates the message m
            // points to.
            const CURLcode rc = m->data.result;
            const auto it = calls_.find(call->events);
            curl_multi_remove_handle(multi_, call->easy);
            ended.push_back(Ended{call->events, outcomeOf(*call, rc)});
            // Last, since this destroys the Call that the lines above still read.
            calls_.erase(it);
        }
        return ended;
    }

    void wait(int ms) override {
        // An outcome is already waiting for run(), so sleeping would only delay it.
        if (!ended_.empty()) return;
        curl_multi_poll(multi_, nullptr, 0, ms, nullptr);
    }

    // May be called from another thread while wait() sleeps. If nobody is waiting yet, libcurl
    // remembers it and the next poll returns at once.
    void wake() override { curl_multi_wakeup(multi_); }

  private:
    CURLM* multi_;
    // Held by pointer so that a Call keeps its address, which libcurl has stored.
    std::map<HttpEvents*, std::unique_ptr<Call>> calls_;
    std::vector<Ended> ended_;  // never begun: handed out by the next run()
};

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the part out, because curl_url_get() allocates a string that must be freed with
// curl_free(). A part that the URL lacks gives nullopt.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

class CurlStack final : public HttpStack {
  public:
    // Runs once, when the entry below first constructs its static stack, and so before any handle
    // is made.
    CurlStack() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    std::optional<Url> parseUrl(std::string_view text) const override {
        std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
        if (!u) return std::nullopt;
        // The flags libcurl itself parses a request's URL with.
        const std::string url(text);
        if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                         CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
            return std::nullopt;
        auto scheme = urlPart(u.get(), CURLUPART_SCHEME);
        auto host = urlPart(u.get(), CURLUPART_HOST);
        auto whole = urlPart(u.get(), CURLUPART_URL);
        if (!scheme || !host || !whole) return std::nullopt;
        return Url{std::move(*scheme), std::move(*host), std::move(*whole)};
    }

    std::unique_ptr<HttpRequests> newRequests(long maxConnections) override {
        return std::make_unique<CurlRequests>(maxConnections);
    }

    // Through a multi handle of our own: the one curl_easy_perform makes for
    // itself opens its descriptors without close-on-exec.
    HttpOutcome perform(const HttpRequest& request, HttpEvents& events) override {
        // Lives on the stack, which works because this call does not return before the transfer is
        // over and the handle is detached.
        Call call(&events);
        if (!prepare(call, request)) return outcomeOf(call, CURLE_FAILED_INIT);
        CURLM* multi = newMulti();
        if (!multi || curl_multi_add_handle(multi, call.easy) != CURLM_OK) {
            if (multi) curl_multi_cleanup(multi);
            return outcomeOf(call, CURLE_FAILED_INIT);
        }
        // Stays in place if the loop breaks off before libcurl reports a result, so such a
        // transfer counts as failed.
        CURLcode rc = CURLE_FAILED_INIT;
        // running starts at 1 to enter the loop; curl_multi_perform() then sets it to the number
        // of unfinished transfers, 1 or 0 here. The poll returns on activity, or after a second at
        // the latest.
        for (int running = 1; running;) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &queued))
            if (m->msg == CURLMSG_DONE && m->easy_handle == call.easy) rc = m->data.result;
        // The handle is detached before the multi handle goes, and `call` cleans it up on return.
        // Its figures can still be read in between.
        curl_multi_remove_handle(multi, call.easy);
        curl_multi_cleanup(multi);
        return outcomeOf(call, rc);
    }
};

}  // namespace

extern "C" [[gnu::visibility("default")]] HttpStack* yx_http_module_open(
    const char* identity, const HttpModuleHost* host) {
    // Another build's host table may differ: it is not read.
    if (!identity || std::strcmp(identity, YX_HTTP_MODULE_IDENTITY) != 0 || !host) return nullptr;
    // One stack for the process, however often the module is opened.
    static CurlStack stack;
    // The stack remains the module's own: callers must not delete it.
    return &stack;
}

// Stops the build if the entry's signature drifts from the type that HttpModuleTraits declares for
// it.
static_assert(std::is_same_v<decltype(&yx_http_module_open),
                             yx::platform::ModuleEntry<yx::platform::HttpModuleTraits>>);
