// ClientCore: connection status and the application life cycle.

#include "client/ClientCore.h"
#include "client/ClientCoreSupport.h"

#include <YXConfiguration.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "config/CloudStorageDefaults.h"
#include "config/SecretStore.h"
#include "link/YXIDGenerator.h"
#include "platform/TlsStream.h"

#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

namespace yx::client {

using namespace detail;

// ---------------------------------------------------------------- connection and life cycle

void ClientCore::networkConnection_statusChanged(YXNetwork&, YXConnectionStatus status) {
    connectionStatusChanged(status);
}

void ClientCore::networkConnection_failedNeedingHost(YXNetwork&, platform::TrustFailure failure,
                                                     const std::string& detail) {
    connectionFailedNeedingHost(failure, detail);
}

void ClientCore::connectionFailedNeedingHost(platform::TrustFailure failure,
                                             const std::string& detail) {
    // Only in the log, this would leave the host waiting for a connection
    // that cannot come: it is told, with the state it is in.
    if (failure == platform::TrustFailure::OtherName) {
        notifyClientState(YXReasonCodeServerNameMismatch,
                          "The service's certificate is for another name: " + detail);
    } else if (failure == platform::TrustFailure::NotTrusted) {
        notifyClientState(YXReasonCodeServerNotTrusted,
                          "The service's certificate is not trusted: " + detail);
    }
}

void ClientCore::restartLink() {
    if (terminating_.load()) {
        YX_LOG("::VUDEVE:: the application will terminate: the link is not restarted");
        return;
    }
    c_.link->restart();
}

void ClientCore::autoLogin() {
    if (terminating_.load()) return;
    const auto loginId = YXSettings::getLoginId();
    if (!loginId || loginId->empty()) {
        YX_LOG("::VUDEVE:: Login ID NOT AVAILABLE");
        return;
    }
    if (!YXSettings::getAutoSignin()) {
        YX_LOG("::VUDEVE:: No AUTO SIGN IS AVAILABLE");
        return;
    }
    if (!mayLogInAutomatically()) {
        YX_LOG("::VUDEVE:: no automatic login: a logout or a login by hand comes first");
        return;
    }
    // A Secret Service that does not answer (a stopped keyring daemon takes
    // two D-Bus timeouts) must not hold the loop that reads the streams: the
    // password is read on a thread of its own and the login goes out when it
    // answers. The state stays Ready meanwhile.
    std::uint64_t round;
    bool startRead;
    {
        std::lock_guard lock(fieldsMutex_);
        round = ++autoLoginRound_;
        autoLoginWaiting_ = true;
        startRead = !std::exchange(passwordReadRunning_, true);
    }
    std::weak_ptr<ClientCore> weak = weak_from_this();
    c_.mainLoop->addTimer(kPasswordReadBound, [weak, round] {
        if (auto self = weak.lock()) self->autoLoginTimedOut(round);
    });
    if (!startRead) return;  // the read under way answers this round too
    std::thread([weak] {
        SecretLookup read = readLoginPassword();
        if (auto self = weak.lock())
            self->postOnMain([weak, read = std::move(read)]() mutable {
                if (auto s = weak.lock()) s->autoLoginPasswordAnswered(std::move(read));
            });
    }).detach();
}

void ClientCore::autoLoginTimedOut(std::uint64_t round) {
    {
        std::lock_guard lock(fieldsMutex_);
        if (round != autoLoginRound_ || !autoLoginWaiting_) return;
        autoLoginWaiting_ = false;
    }
    // The next connection or activation tries again.
    YX_LOG("::VUDEVE:: automatic login not sent: the Secret Service did not answer within %lld s",
           static_cast<long long>(kPasswordReadBound.count()));
}

bool ClientCore::passwordReadRunning() const {
    std::lock_guard lock(fieldsMutex_);
    return passwordReadRunning_;
}

void ClientCore::autoLoginPasswordAnswered(SecretLookup read) {
    {
        std::lock_guard lock(fieldsMutex_);
        passwordReadRunning_ = false;
        // Past the bound, or after the connection it was for was lost.
        if (!std::exchange(autoLoginWaiting_, false)) return;
    }
    if (read.isUnavailable()) {
        YX_LOG(
            "::VUDEVE:: automatic login not sent: the Secret Service did not answer for the "
            "password");
        return;
    }
    // A login by hand (or for a push) made while the read ran goes alone.
    if (state_.load() != YXClientStateReady) return;
    const auto loginId = YXSettings::getLoginId();
    if (terminating_.load() || !loginId || loginId->empty() || !YXSettings::getAutoSignin()) return;
    // "" when none is stored. An earlier login the service never answered
    // (its connection dropped first) ends with this one.
    loginAs(*loginId, read.value, nullptr, true);
}

std::optional<std::string> ClientCore::readablePassword(const char* what) const {
    auto read = readLoginPassword();
    if (read.isUnavailable()) {
        YX_LOG("::VUDEVE:: %s not sent: the Secret Service did not answer for the password", what);
        return std::nullopt;
    }
    return std::move(read.value);  // "" when none is stored
}

void ClientCore::connectionStatusChanged(YXConnectionStatus status) {
    YX_LOG("::VUDEVE:: Inside %s Network Connection State is %ld", __func__,
           static_cast<long>(status));
    if (status == YXConnectionStatusConnected) {
        {
            // An answer sent on an earlier connection will not come: those
            // recordings may be reported again.
            std::lock_guard lock(fieldsMutex_);
            for (const auto& id : recordingsAwaitingAnswer_) recordingsInFlight_.erase(id);
            recordingsAwaitingAnswer_.clear();
        }
        changeClientState(YXClientStateReady, YXReasonCodeNone, "YXClientStateReady");
        if (sendStrandedLogin()) return;
        autoLogin();
    } else if (status == YXConnectionStatusNotConnected) {
        publishLoss();
        // The link spaces out its own restarts when they keep failing.
        postOnMain([this] {
            const YXApplicationState app = c_.applicationState();
            YX_LOG("::VUDEVE:: application state %d", static_cast<int>(app));
            if (app == YXApplicationState::Background) return;
            YX_LOG("::VUDEVE:: %s before network restart", "connectionStatusChanged");
            restartLink();
        });
    }
}

bool ClientCore::sendStrandedLogin() {
    // A login the host asked for that went out on no connection, or on one
    // that is gone: its answer cannot come, and it holds off the automatic
    // login. It goes out on this connection, within its own bound.
    std::shared_ptr<const YXRequest> request;
    {
        std::lock_guard lock(fieldsMutex_);
        if (!loginAttempt_ || loginAttempt_->automatic || !loginAttempt_->request) return false;
        request = loginAttempt_->request;
    }
    YX_LOG("::VUDEVE:: the pending login goes out on the new connection");
    changeClientState(YXClientStateConnecting, YXReasonCodeNone, "Trying to Login...");
    c_.link->sendAsyncRequest(*request);
    return true;
}

void ClientCore::publishLoss() {
    {
        // The link is lost (or about to be restarted): a client that was
        // logging in or logged in says so (Ready, the state it comes back
        // through) until the link connects and the automatic login runs
        // again. Status 0 alone is reachability's, with the link maybe alive.
        log::LockedLogging lock(stateMutex_);
        const std::int32_t s = state_.load();
        if (s >= YXClientStateConnecting && s <= YXClientStateActiveWithSIP) {
            state_.store(YXClientStateReady);
            publishLocked(YXReasonCodeNotConnected, "Not connected");
        }
    }
    {
        // An automatic login still waiting for its password was for the
        // connection just lost, and the session's SIP registration with it.
        std::lock_guard lock(fieldsMutex_);
        autoLoginWaiting_ = false;
        sessionActive_ = false;
        sipRegisteredInSession_ = false;
    }
    // What is written now waits for the next login's retry.
    c_.life->holdSends();
}

void ClientCore::reconnectTheSocket(platform::Stream& failedStream) {
    reconnectTheSocket(failedStream.streamStatus() == platform::StreamStatus::Open);
}

void ClientCore::reconnectTheSocket(bool streamOpen) {
    if (streamOpen) return;
    platform::console("reconnecting...");
    if (restartSocketFlag_.exchange(true)) return;
    // The restart replaces the connection at once, and the link then reports
    // nothing of the one lost: the loss is published here.
    publishLoss();
    restartLink();
}

void ClientCore::handleAppBecomeActive() {
    const std::int32_t s = state_.load();
    YX_LOG("::VUDEVE:: AppBecomeActive %ld", static_cast<long>(s));
    if (terminating_.exchange(false)) {
        // A host that said it would terminate and then went on: the link it
        // stopped is started again; its status 2 makes the client Ready and
        // logs in as at start-up.
        YX_LOG("::VUDEVE:: active again after will-terminate: the link is restarted");
        restartLink();
        return;
    }
    switch (s) {
        case YXClientStateNone:
        case YXClientStateInactive:
            restartLink();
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
    logoutInBackground("App Entered Background");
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
    terminating_.store(true);
    restartSocketFlag_.store(false);
    c_.registry->printTransactions();
    c_.link->stop();
}

}  // namespace yx::client
