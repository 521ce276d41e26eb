#pragma once
// What the SDK calls of its HTTP client (libcurl, with its TLS, Kerberos, LDAP
// and compression libraries). It lives in the HTTP module (libyxsdk-http.so),
// opened when the first transfer starts, so that loading the SDK never loads
// that tree (see HttpModule.h).
//
// The cut is one prepared request at a time: the SDK decides what to send, in
// which order, how many at once, and what an answer means; the module only
// moves the bytes. The module links no code of the SDK and needs nothing of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yx::platform {

// What the SDK hands the module when it opens it: nothing yet.
struct HttpModuleHost {};

// One request, as the SDK prepares it. HTTP and HTTPS only, TLS 1.2 or later.
struct HttpRequest {
    enum class Method { Get, Head, Delete, Put, Post };
    Method method = Method::Get;
    // Sent on the request line in place of the method's own name (the body, if
    // any, still goes as `method` sends it).
    std::string methodName;
    std::string url;
    std::vector<std::string> headers;  // "Name: value"; "Name:" removes a default one
    // Put and Post: the body's size, its bytes read through HttpEvents::readBody,
    // or taken from `body` when that is set (Post only).
    std::int64_t bodyBytes = 0;
    std::optional<std::string_view> body;
    // Signed with AWS SigV4 for S3 in `region` when the access key is set.
    std::string sigv4AccessKey;
    std::string sigv4Secret;
    std::string sigv4Region;
    // A PEM file of CAs trusted beside the system's ones; empty: the system's only.
    std::string caFile;
    // The path is sent as written (no ".." folded).
    bool pathAsIs = false;
    // An announced body longer than this stops the answer before its body (<0: none).
    std::int64_t maxBodyBytes = -1;
    // 0: libcurl's own defaults.
    long connectTimeoutSeconds = 0;
    long timeoutMs = 0;
    // Slower than this many bytes a second for lowSpeedSeconds: the request fails.
    long lowSpeedBytesPerSecond = 0;
    long lowSpeedSeconds = 0;
    // TCP keep-alive probes after this many idle seconds, then every
    // keepAliveIntervalSeconds (0: none).
    long keepAliveIdleSeconds = 0;
    long keepAliveIntervalSeconds = 0;
    // The receive and send buffer of the request, each (0: libcurl's default).
    long bufferBytes = 0;
};

// Where a request's answer goes; called on the thread that runs the request.
class HttpEvents {
  public:
    // readBody's answer that aborts the request.
    static constexpr std::size_t kAbort = static_cast<std::size_t>(-1);
    // Up to `size` bytes of the body into `buffer`; 0 at its end.
    virtual std::size_t readBody(char* /*buffer*/, std::size_t /*size*/) { return 0; }
    // One header line of the answer (a status line starts each answer,
    // interim and redirected ones included), with its line end.
    virtual void header(std::string_view /*line*/) {}
    // Bytes of the answer's body, with the answer's status; false stops the request.
    virtual bool body(long status, std::string_view data) = 0;
    // Bytes moved so far (totals 0 while unknown).
    virtual void progress(std::int64_t /*downTotal*/, std::int64_t /*downNow*/,
                          std::int64_t /*upTotal*/, std::int64_t /*upNow*/) {}

  protected:
    ~HttpEvents() = default;
};

// How a request ended.
struct HttpOutcome {
    enum class End {
        Answered,  // the answer came whole as far as the transport tells (any status)
        TooLarge,  // the announced body is beyond maxBodyBytes
        Failed,    // no answer, or a cut one (connect, TLS, I/O, stopped by an event)
    };
    End end = End::Failed;
    int code = 0;                      // libcurl's code, 0 when answered
    std::string error;                 // why it failed
    long status = 0;                   // 0 when no answer came
    std::int64_t announcedBytes = -1;  // the answer's Content-Length, -1 when none
    std::int64_t receivedBytes = 0;
    bool http2 = false;  // HTTP/2 or later: a body's end is always told
};

// Requests run side by side by one thread: that thread adds, runs and removes
// them; wake() alone may be called from any thread.
class HttpRequests {
  public:
    virtual ~HttpRequests() = default;
    // Starts `request`; its answer goes to `events` (which identifies it) until
    // it ends or is removed. The request is copied.
    virtual void add(const HttpRequest& request, HttpEvents* events) = 0;
    // Stops the request of `events`, if running; what it got so far.
    virtual HttpOutcome remove(HttpEvents* events) = 0;
    // Moves what can move without waiting, then hands out the requests that
    // ended (each once, no longer running).
    struct Ended {
        HttpEvents* events;
        HttpOutcome outcome;
    };
    virtual std::vector<Ended> run() = 0;
    // Waits until a request can move, wake() is called (also before the wait),
    // or `ms` passed.
    virtual void wait(int ms) = 0;
    virtual void wake() = 0;
};

// Thread-safe.
class HttpStack {
  public:
    virtual ~HttpStack() = default;
    // The URL as a request would read it (a missing scheme guessed, an unknown
    // one kept): its scheme, its host and the URL written out; nullopt when
    // it is none.
    struct Url {
        std::string scheme;
        std::string host;
        std::string url;
    };
    virtual std::optional<Url> parseUrl(std::string_view text) const = 0;
    // Requests run side by side, at most `maxConnections` connections open.
    virtual std::unique_ptr<HttpRequests> newRequests(long maxConnections) = 0;
    // Runs one request on the calling thread until it ends.
    virtual HttpOutcome perform(const HttpRequest& request, HttpEvents& events) = 0;
};

// The module as the loader opens it (platform/SdkModule.h). Its one exported
// symbol gives its stack (alive until the process ends), or null for any
// identity but its own build's.
struct HttpModuleTraits {
    using Interface = HttpStack;
    using Host = HttpModuleHost;
    static constexpr const char* kName = "http";
    static const char* const kFileName;  // "libyxsdk-http.so.<version>"
    static constexpr const char* kEntry = "yx_http_module_open";
    static const char* const kIdentity;  // this build's (SdkModuleBuild.h)
    static constexpr const char* kFailure =
        "HTTP module not loaded: every file transfer and HTTP request fails";
    static const Host* host();  // the SDK's side only
};

}  // namespace yx::platform
