// The SDK's log sinks: the system log and the rolling files.

#include "YXLogger.h"

#include "config/RollingFileSink.h"

#include <yx/Log.h>
#include <yx/Platform.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/syslog_sink.h>

#include <syslog.h>

#include <limits>
#include <memory>
#include <mutex>

namespace {

// spdlog's syslog sink, writing every message's text alone at notice level.
class NoticeSyslogSink final : public spdlog::sinks::syslog_sink_mt {
  public:
    explicit NoticeSyslogSink(std::string ident)
        : spdlog::sinks::syslog_sink_mt(std::move(ident), LOG_PID, LOG_USER, false) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const auto len = std::min<std::size_t>(msg.payload.size(), std::numeric_limits<int>::max());
        ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(len), msg.payload.data());
    }
};

struct Sinks {
    std::mutex mutex;  // one message at a time through both sinks, in the same order
    std::shared_ptr<NoticeSyslogSink> syslog;
    std::shared_ptr<yx::RollingFileSink> file;
};

std::mutex g_loggerMutex;
std::shared_ptr<Sinks> g_sinks;  // set once by the logger's set-up

}  // namespace

YXLogger::YXLogger() {
    const std::string appId = yx::platform::Paths::applicationId();
    auto sinks = std::make_shared<Sinks>();
    sinks->syslog = std::make_shared<NoticeSyslogSink>(appId);
    yx::RollingFileOptions options;
    options.folder = yx::platform::Paths::caches() / "Logs";
    options.applicationId = appId;
    sinks->file = std::make_shared<yx::RollingFileSink>(std::move(options));
    sinks->file->prune();

    {
        std::lock_guard lock(g_loggerMutex);
        g_sinks = sinks;
    }
    // The sink holds its own reference, so a thread logging while the process
    // exits never reaches a destroyed sink.
    yx::log::setSink([sinks](const yx::log::Record& r) {
        std::lock_guard lock(sinks->mutex);
        spdlog::details::log_msg msg(spdlog::source_loc{r.file, r.line, r.function}, "yx",
                                     spdlog::level::info,
                                     spdlog::string_view_t(r.message.data(), r.message.size()));
        sinks->syslog->log(msg);
        sinks->file->write(r.message);
    });
}

YXLogger& YXLogger::sharedInstance() {
    // A function-local static: the first caller sets up, concurrent first
    // callers wait for it, and every caller sees the finished object. Never
    // destroyed: threads of the SDK may still log while the process exits (the
    // files are written line by line, so nothing is left unwritten).
    static YXLogger* const logger = new YXLogger;
    return *logger;
}

std::optional<std::vector<std::string>> YXLogger::getLogFilePaths() {
    std::shared_ptr<Sinks> sinks;
    {
        std::lock_guard lock(g_loggerMutex);
        sinks = g_sinks;
    }
    if (!sinks) return std::nullopt;
    std::vector<std::string> paths;
    for (auto& p : sinks->file->logFilePaths()) paths.push_back(p.string());
    return paths;
}
