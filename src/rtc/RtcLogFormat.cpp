// The engine's formatted log lines, over log() (RtcLog.cpp in the SDK, the
// host's in the call module): formatted only when the level lets them through.

#include <rtc/RtcLog.h>

#include <cstdarg>
#include <cstdio>

namespace yx::rtc {

void logf(LogSeverity severity, const char* format, ...) {
    if (severity == LogSeverity::None ||
        static_cast<int>(severity) < static_cast<int>(minDebugLogLevel()))
        return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    log(severity, buffer);
}

}  // namespace yx::rtc
