#pragma once
// The SDK's one log call.
//
// YX_LOG("::VUDEVE:: %s:%d", name, n) formats printf-style and hands the line,
// with the calling file, function and line, to the installed sink. Until a sink
// is installed (YXLogger's set-up does it) a log call reaches nothing and its
// arguments are not formatted. The call is synchronous: it returns after the
// sink has taken the message, unless the calling thread holds its records back
// (HoldRecords below).
//
// Secrets never go into a log line: callers redact them first. Control bytes
// of the arguments are escaped here (formatLine); texts (messages, captions,
// SMS) are logged by their length only.
//
// Per-message detail (each frame's text, each row update of a message) goes
// through YX_LOG_VERBOSE instead: it reaches the sink only while verbose
// logging is on, which it is not by default. A client exchanging a few texts a
// second would otherwise write about a megabyte a minute, and its rolling
// files would hold only the last minutes.
//
// The sink contract. A sink is host code, so the SDK never calls it while one of
// its own locks is held: code that logs under a lock takes that lock through
// LockedLogging (or opens a HoldRecords scope before locking), and the records
// of the locked region reach the sink, in order, on the same thread once the
// outermost hold ends. A sink may therefore call back into any SDK operation
// from inside a log call without deadlocking. Sinks are called from any SDK
// thread, concurrently: a sink must be thread-safe itself.

#include <YXExport.h>

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace yx::log {

struct YX_EXPORT Record {
    const char* file;
    const char* function;
    int line;
    std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// Installs (or, with nullptr, removes) the sink. Safe against concurrent log calls.
YX_EXPORT void setSink(Sink sink);
YX_EXPORT bool enabled();
// Verbose logging: off until turned on; YX_LOG_VERBOSE lines pass only while on.
YX_EXPORT void setVerbose(bool on);
YX_EXPORT bool verboseEnabled();
YX_EXPORT void write(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The text of a record: `format` with `args` as printf writes it, except that
// every control byte an argument brings (the C0 set, DEL) is written \xHH, so
// that no value can forget its escaping and forge a record or drive a
// terminal; the format's own bytes (its line breaks) stay. The console's
// lines are made the same way.
YX_EXPORT std::string formatLine(const char* format, va_list args);

// While one of these lives on a thread, that thread's log records are formatted
// at once but kept; they reach the sink when the outermost one is destroyed.
// Scopes nest. Create it before taking the lock it guards, so that it ends after
// the unlock.
class YX_EXPORT HoldRecords {
  public:
    HoldRecords() noexcept;
    ~HoldRecords();
    HoldRecords(const HoldRecords&) = delete;
    HoldRecords& operator=(const HoldRecords&) = delete;
};

// Before the SDK calls host code: in a debug build, aborts naming `what` when
// this thread is inside a LockedLogging region (holds one of the SDK's locks),
// since host code may call back into the SDK or wait for a thread that does.
// Nothing in a release build.
#ifdef NDEBUG
inline void assertNoLockHeld(const char*) {}
#else
YX_EXPORT void assertNoLockHeld(const char* what);
#endif

// A scoped lock whose region may log: its records reach the sink after the unlock.
template <typename Mutex>
class [[nodiscard]] LockedLogging {
  public:
    explicit LockedLogging(Mutex& mutex) : lock_(mutex) {}
    LockedLogging(const LockedLogging&) = delete;
    LockedLogging& operator=(const LockedLogging&) = delete;

  private:
    HoldRecords hold_;  // NB: declared first, so destroyed after the lock is released
    std::lock_guard<Mutex> lock_;
};

}  // namespace yx::log

#define YX_LOG(...)                                                                            \
    do {                                                                                       \
        if (::yx::log::enabled()) ::yx::log::write(__FILE__, __func__, __LINE__, __VA_ARGS__); \
    } while (0)
#define YX_LOG_VERBOSE(...)                                              \
    do {                                                                 \
        if (::yx::log::verboseEnabled())                                 \
            ::yx::log::write(__FILE__, __func__, __LINE__, __VA_ARGS__); \
    } while (0)
