#pragma once
// Keeps the process's action for one signal across a library's set-up that
// changes it behind the host's back: GLib's socket class and NSS (loaded with
// the SRTP plugin) set SIGPIPE to "ignore" for the whole process the first
// time they initialise. The action found when the guard is made is put back
// when it ends, so the host finds its own. The SDK's own sockets never raise
// SIGPIPE (their writes say so), and neither do GLib's.

#include <csignal>

namespace yx::platform {

class KeptSignalAction {
  public:
    explicit KeptSignalAction(int signal) : signal_(signal) {
        kept_ = ::sigaction(signal_, nullptr, &saved_) == 0;
    }
    ~KeptSignalAction() {
        if (kept_) ::sigaction(signal_, &saved_, nullptr);
    }
    KeptSignalAction(const KeptSignalAction&) = delete;
    KeptSignalAction& operator=(const KeptSignalAction&) = delete;

  private:
    int signal_;
    bool kept_ = false;
    struct sigaction saved_ {};
};

}  // namespace yx::platform
