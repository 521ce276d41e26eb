#pragma once
// The engine's log: lines at or above the minimum level go to the SDK log (never
// to stderr). The minimum level is process-wide, as the call code expects: the
// session controller sets it to error when it makes the factory, and every new
// peer connection lowers it to info. Any thread.

#include <rtc/RtcTypes.h>

#include <string>
#include <string_view>

namespace yx::rtc {

void setMinDebugLogLevel(LogSeverity level);
LogSeverity minDebugLogLevel();

// Writes one engine log line when `severity` is at or above the minimum level.
// The text passes through redact() first.
void log(LogSeverity severity, std::string_view text);
void logf(LogSeverity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// SDP and engine text as it may reach a log: the value of every "a=ice-pwd:" line
// and every "ice-pwd" property, and each registered secret (TURN user names and
// passwords, in raw and percent-encoded form), become "<redacted>".
std::string redact(std::string_view text);
// Registers a secret that redact() removes from now on (empty text is ignored).
void addRedactedSecret(const std::string& secret);

}  // namespace yx::rtc
