#pragma once
// GLib's socket class sets SIGPIPE to "ignore" for the whole process the first
// time it initialises, and the first D-Bus connection (the password store's)
// or ICE candidate (a call's) initialises it. Every part of the SDK that can
// reach GLib's sockets calls this first, so the class is set up once under the
// host's own action, which is put back at once and then stays.
//
// Header only, for the code that links GIO: the call module carries no copy of
// the platform library.

#include "platform/KeptSignalAction.h"

#include <gio/gio.h>

#include <csignal>
#include <mutex>

namespace yx::platform {

inline void initialiseGlibSockets() {
    static std::once_flag once;
    std::call_once(once, [] {
        KeptSignalAction keep(SIGPIPE);
        g_type_class_unref(g_type_class_ref(G_TYPE_SOCKET));
    });
}

}  // namespace yx::platform
