// ClientCore: connection status and the application life cycle.

#include "client/ClientCore.h"
#include "client/ClientCoreSupport.h"

#include <YXConfiguration.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "config/CloudStorageDefaults.h"
#include "link/YXIDGenerator.h"
#include "platform/TlsStream.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace yx::client {

using namespace detail;

// ---------------------------------------------------------------- connection and life cycle

void ClientCore::networkConnection_statusChanged(YXNetwork&, YXConnectionStatus status) {
    connectionStatusChanged(status);
}

void ClientCore::autoLogin() {
    const auto loginId = YXSettings::getLoginId();
    if (!loginId || loginId->empty()) {
        YX_LOG("::VUDEVE:: Login ID NOT AVAILABLE");
        return;
    }
    if (!YXSettings::getAutoSignin()) {
        YX_LOG("::VUDEVE:: No AUTO SIGN IS AVAILABLE");
        return;
    }
    login(*loginId, text(YXSettings::getPassword()), nullptr);
}

void ClientCore::connectionStatusChanged(YXConnectionStatus status) {
    YX_LOG("::VUDEVE:: Inside %s Network Connection State is %ld", __func__,
           static_cast<long>(status));
    if (status == YXConnectionStatusConnected) {
        changeClientState(YXClientStateReady, YXReasonCodeNone, "YXClientStateReady");
        autoLogin();
    } else if (status == YXConnectionStatusNotConnected) {
        // The link spaces out its own restarts when they keep failing.
        postOnMain([this] {
            const YXApplicationState app = c_.applicationState();
            YX_LOG("::VUDEVE:: application state %d", static_cast<int>(app));
            if (app == YXApplicationState::Background) return;
            YX_LOG("::VUDEVE:: %s before network restart", "connectionStatusChanged");
            c_.link->restart();
        });
    }
}

void ClientCore::reconnectTheSocket(platform::Stream& failedStream) {
    reconnectTheSocket(failedStream.streamStatus() == platform::StreamStatus::Open);
}

void ClientCore::reconnectTheSocket(bool streamOpen) {
    if (streamOpen) return;
    platform::console("reconnecting...");
    if (!restartSocketFlag_.exchange(true)) c_.link->restart();
}

void ClientCore::handleAppBecomeActive() {
    const std::int32_t s = state_.load();
    YX_LOG("::VUDEVE:: AppBecomeActive %ld", static_cast<long>(s));
    switch (s) {
        case YXClientStateNone:
        case YXClientStateInactive:
            c_.link->restart();
            break;
        case YXClientStateReady:
        case YXClientStateDisconnecting:
            changeClientState(YXClientStateReady, YXReasonCodeNone, "YXClientStateReady");
            autoLogin();
            break;
        default:
            break;
    }
}

void ClientCore::handleAppEnterBackground() {
    const std::int32_t s = state_.load();
    YX_LOG("::VUDEVE:: YXClient : AppEnterBackground %ld", static_cast<long>(s));
    restartSocketFlag_.store(false);
    if (!isActiveState(s)) return;
    // The handler holds nothing strongly: the tasks object may keep it.
    const auto id = c_.backgroundTasks->begin([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        const std::uint64_t task = self->bgTask_.exchange(YXBackgroundTasks::kInvalidTask);
        if (task != YXBackgroundTasks::kInvalidTask) self->c_.backgroundTasks->end(task);
        YX_LOG("::VUDEVE:: App Ending Background Task");
    });
    bgTask_.store(id);
    if (c_.sessions && c_.sessions->isActiveCallExists()) return;
    changeClientState(YXClientStateNone, YXReasonCodeNone, "App Entered Background");
    logout(nullptr);
}

void ClientCore::handleAppEnterForeground() {
    YX_LOG("::VUDEVE:: YXClient : AppEnterForeground");
}

void ClientCore::handleAppResignActive() {
    YX_LOG("::VUDEVE:: YXClient : AppResignActive");
}

void ClientCore::handleAppFinishLaunching() {
    YX_LOG("::VUDEVE:: YXClient : AppFinishLaunching");
}

void ClientCore::handleAppWillTerminate() {
    YX_LOG("::VUDEVE:: YXClient : AppWillTerminate");
    restartSocketFlag_.store(false);
    c_.registry->printTransactions();
    c_.link->stop();
}

}  // namespace yx::client
