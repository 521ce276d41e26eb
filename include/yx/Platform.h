#pragma once
// Process-wide platform facts the host sets before start-up: where files live,
// and where the SDK's plain console lines go.

#include <YXExport.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace yx::platform {

// Folders. Each has an XDG default until the host sets it:
//   resources: $XDG_DATA_HOME/<app id> (holds VudEVEConfig.plist and bundled files)
//   documents: $XDG_DATA_HOME/<app id>/Documents
//   caches:    $XDG_CACHE_HOME/<app id>
// Setters and getters are thread-safe; set them before the SDK starts.
struct YX_EXPORT Paths {
    static std::filesystem::path resources();
    static std::filesystem::path documents();
    static std::filesystem::path caches();
    static void setResources(std::filesystem::path p);
    static void setDocuments(std::filesystem::path p);
    static void setCaches(std::filesystem::path p);
    // The application identifier (default: the process name).
    static std::string applicationId();
    static void setApplicationId(std::string id);
};

// Plain console output (never reaches the log sinks). Default: stdout. Phone
// numbers never show there: any run of seven or more digits is "<number>".
using ConsoleSink = std::function<void(std::string_view line)>;
YX_EXPORT void setConsoleSink(ConsoleSink sink);  // nullptr restores stdout
// Turns the console off until the next setConsoleSink: lines go nowhere, and
// the SDK does not format them (nor build what they would show).
YX_EXPORT void setConsoleOff();
// False while the console is off. Thread-safe; for skipping work only.
YX_EXPORT bool consoleOn();
YX_EXPORT void console(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A console line of the SDK's own words, checked as it is compiled: printable
// ASCII only (it is shown as it is, unescaped) and no run of digits the
// console would mask. Such a line needs neither formatting nor masking.
class YX_EXPORT ConsoleText {
  public:
    template <std::size_t N>
    consteval ConsoleText(const char (&text)[N]) : text_(text, N - 1) {
        std::size_t digits = 0;
        for (const char c : text_) {
            if (c < 0x20 || c > 0x7e) notPrintableAscii();
            digits = c >= '0' && c <= '9' ? digits + 1 : 0;
            if (digits >= 7) holdsANumber();
        }
    }
    constexpr std::string_view text() const { return text_; }

  private:
    // Never defined and not constexpr: reaching one fails the compilation.
    static void notPrintableAscii();
    static void holdsANumber();

    std::string_view text_;
};
YX_EXPORT void console(ConsoleText line);

// Upper-case 36-character UUID text, e.g. "1B4E28BA-2FA1-11D2-883F-0016D3CCA427".
YX_EXPORT std::string newUuid();
// Lower-case hex SHA-256 of the bytes.
YX_EXPORT std::string sha256Hex(std::string_view data);

}  // namespace yx::platform
