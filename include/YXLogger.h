#pragma once
// YXLogger: connects the SDK's log call (YX_LOG, include/yx/Log.h) to two
// sinks, once per process: the system log (message text only, notice level)
// and rolling log files under <caches>/Logs that the host can collect.
//
// Log files are named "<app id> yyyy-MM-dd--HH-mm-ss-SSS.log" after their
// creation time; a run's file is created at its first message. A new file is
// started when the current one reaches 1 MiB or is 24 hours old; at most 20
// files within 20 MiB are kept, the oldest going first.

#include <YXExport.h>

#include <optional>
#include <string>
#include <vector>

class YX_EXPORT YXLogger {
  public:
    // Sets the sinks up on the first call (from any thread, exactly once);
    // until then a log call reaches nothing.
    static YXLogger& sharedInstance();

    // The full paths of this application's log files, newest first (by the time
    // in the name); std::nullopt before sharedInstance() has run.
    static std::optional<std::vector<std::string>> getLogFilePaths();

    YXLogger(const YXLogger&) = delete;
    YXLogger& operator=(const YXLogger&) = delete;

  private:
    YX_HIDDEN YXLogger();
};
