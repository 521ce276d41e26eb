// The engine's log lines into the SDK log, above the process-wide level.

#include <rtc/RtcLog.h>

#include <rtc/SdpText.h>

#include <yx/Log.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

namespace yx::rtc {

namespace {

// Filters engine log lines by a process-wide level and strips secrets from them before they reach
// the SDK log. A line passes the level check in log(), then redact(), which blanks ICE passwords
// by their key and registered secrets by their value. The level is atomic and the secret list has
// its own mutex, so threads may log, register and change the level concurrently. A secret must be
// registered before the first line that contains it.
std::atomic<int> gMinLevel{static_cast<int>(LogSeverity::Info)};

struct Secrets {
    std::mutex mutex;
    std::vector<std::string> values;
};

Secrets& secrets() {
    static Secrets* s = new Secrets;  // never destroyed: engine threads may log at exit
    return *s;
}

void replaceAll(std::string& text, const std::string& what) {
    if (what.empty()) return;
    static const std::string kRedacted = "<redacted>";
    // The search resumes after the inserted marker; a secret such as "red" would otherwise match
    // inside it forever.
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + kRedacted.size())) {
        text.replace(pos, what.size(), kRedacted);
    }
}

// Replaces what follows `key` up to the end of its line (or a quote, a comma, a
// semicolon or a space, for the forms GStreamer prints) with "<redacted>".
void redactValuesAfter(std::string& text, const std::string& key) {
    static const std::string kRedacted = "<redacted>";
    for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos)) {
        std::size_t start = pos + key.size();
        std::size_t end = start;
        // The value ends at the first delimiter, which stays in place: "a=ice-pwd:abc" before a
        // CRLF becomes "a=ice-pwd:<redacted>" with its line ending intact.
        while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '"' &&
               text[end] != ',' && text[end] != ';' && text[end] != ' ' && text[end] != '\\') {
            ++end;
        }
        text.replace(start, end - start, kRedacted);
        pos = start + kRedacted.size();
    }
}

}  // namespace

void setMinDebugLogLevel(LogSeverity level) {
    gMinLevel.store(static_cast<int>(level));
}

LogSeverity minDebugLogLevel() {
    return static_cast<LogSeverity>(gMinLevel.load());
}

std::string redact(std::string_view input) {
    std::string text(input);
    redactValuesAfter(text, "a=ice-pwd:");
    redactValuesAfter(text, "ice-pwd=");
    std::vector<std::string> values;
    {
        std::lock_guard lock(secrets().mutex);
        // Copied so that the lock is not held during the replacements.
        values = secrets().values;
    }
    for (const auto& v : values) replaceAll(text, v);
    return text;
}

void addRedactedSecret(const std::string& secret) {
    if (secret.empty()) return;
    std::lock_guard lock(secrets().mutex);
    // Text may carry the secret raw or percent-encoded, so both are stored; when encoding changes
    // nothing, the second is already known and skipped.
    for (const auto& form : {secret, percentEncode(secret)}) {
        bool known = false;
        for (const auto& v : secrets().values) known = known || v == form;
        if (!known) secrets().values.push_back(form);
    }
}

void log(LogSeverity severity, std::string_view text) {
    // None is 4, which would pass every minimum and index past the four names below, so it is
    // refused first. As a minimum, None silences even Error (3).
    if (severity == LogSeverity::None || static_cast<int>(severity) < gMinLevel.load()) return;
    if (!yx::log::enabled()) return;
    static const char* names[] = {"VERBOSE", "INFO", "WARNING", "ERROR"};
    const std::string clean = redact(text);
    YX_LOG("rtc %s: %s", names[static_cast<int>(severity)], clean.c_str());
}

}  // namespace yx::rtc
