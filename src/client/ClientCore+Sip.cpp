// ClientCore: SIP registration and brand data.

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
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

namespace yx::client {

using namespace detail;

// ---------------------------------------------------------------- SIP and brand

YXReturnCode ClientCore::registerSIPUser(const std::string& user, const std::string& password,
                                         const std::string& pin) {
    if (user.empty() || password.empty() || pin.empty()) return YXReturnCodeInvalidArgument;
    if (const auto refusal = refusalForState(state_.load())) return *refusal;
    // doSIPRegistration takes no arguments and reads the user name back from the settings, so this
    // write must come before the call to it.
    YXSettings::setSIPUsername(user);
    YXSettings::setSIPBrandPin(pin);
    // Before sending: the registration event (191) may arrive before the send
    // returns, and its state must not be followed by this one.
    changeClientState(YXClientStateActive, YXReasonCodeNone, "SIP Registration");
    // The return value says only that registration was attempted: missing credentials are reported
    // by notification, and the service's verdict comes later through onSIPRegisterResponse and
    // onSIPUserEvent.
    doSIPRegistration();
    return YXReturnCodeSuccess;
}

void ClientCore::doSIPRegistration() {
    const std::string user = text(YXSettings::getSIPUsername());
    const auto read = readLoginPassword();
    if (read.isUnavailable()) {
        // Not the user's credentials at fault: the next login registers again.
        YX_LOG(
            "::VUDEVE:: SIP registration not sent: the Secret Service did not answer for the "
            "password");
        return;
    }
    // A store that answered without a password gives nullopt, which the next check reports as
    // invalid credentials; the unreadable store above returned with no notification.
    const std::optional<std::string> password =
        read.isFound() ? std::optional(read.value) : std::nullopt;
    const std::string pin = brandPin();
    if (user.empty() || !password || pin.empty()) {
        notifyClientState(YXReasonCodeSIPError, "Invalid SIP Credentials");
        return;
    }
    YXRequest r;
    r[kQZMessageType] = kinds::kRegisterSipUserRqt;
    r[kQZUserName] = user;
    // The digest covers the user name directly followed by the password, with no separator: "ann"
    // and "x1" are hashed as "annx1". Changing the order or adding a character gives a different
    // digest.
    r[kQZPassword] = platform::sha256Hex(user + *password);
    r[kQZBrandPin] = pin;
    {
        // Its records count for the session that sends it, if one is active.
        std::lock_guard lock(fieldsMutex_);
        // Set before the send, because the answer can reach the stream thread at once and
        // sipRecordCounts would turn it away. The block ends the lock before sendUnregistered
        // calls out to the link.
        if (sessionActive_) sipRegisteredInSession_ = true;
    }
    sendUnregistered(std::move(r));
    fetchBrandName(pin);
    // The PIN is known to be non-empty here, so a refusal can come only from the client state. It
    // is logged, and the registration already handed to the link stands.
    if (const YXReturnCode rc = fetchBrandUrls(pin); rc != YXReturnCodeSuccess)
        YX_LOG("::VUDEVE:: brand URLs not asked for: return code %d", static_cast<int>(rc));
}

void ClientCore::fetchBrandName(const std::string& pin) {
    if (pin.empty()) {
        YX_LOG("::VUDEVE:: fetchBrandName without a brand PIN: nothing sent");
        return;
    }
    YXRequest r;
    r[kQZMessageType] = kinds::kGetBrandNameRqt;
    r[kQZBrandPin] = pin;
    sendUnregistered(std::move(r));
}

YXReturnCode ClientCore::fetchBrandUrls(const std::string& pin) {
    if (pin.empty()) return YXReturnCodeInvalidArgument;
    if (const auto refusal = refusalForState(state_.load())) return *refusal;
    YXRequest r;
    r[kQZMessageType] = kinds::kGetBrandPinUrlsRqt;
    r[kQZBrandPin] = pin;
    sendUnregistered(std::move(r));
    return YXReturnCodeSuccess;
}

bool ClientCore::sipRecordCounts() const {
    // Both flags are read under one lock so that they belong to the same moment. The mutex is not
    // recursive, so a caller must not already hold fieldsMutex_.
    std::lock_guard lock(fieldsMutex_);
    return sessionActive_ && sipRegisteredInSession_;
}

std::string ClientCore::brandName() const {
    std::lock_guard lock(fieldsMutex_);
    return brandName_;
}

std::string ClientCore::balanceUrl() const {
    std::lock_guard lock(fieldsMutex_);
    return balanceUrl_;
}

std::optional<std::map<std::string, std::string>> ClientCore::brandUrls() const {
    std::lock_guard lock(fieldsMutex_);
    // nullopt means no successful answer has been stored since the last account switch, while an
    // empty map means one came without usable addresses.
    return brandUrls_;
}

void ClientCore::onSIPUserEvent(yx::dispatch::Answer response) {
    YX_LOG(" ################ Inside onSIPUserEvent ################ ");
    YXRequest ack;
    if (const Value* id = find(response, kQZTransactionId)) ack[kQZTransactionId] = *id;
    ack[kQZReturnCode] = std::int32_t{retcodes::k200Ok};
    // Acknowledged before the checks below, so events that change nothing here are acknowledged as
    // well.
    acknowledge(QuietAck::of<kinds::kSipUserEventRsp>(std::move(ack)));
    if (!getBool(response, kQZIsRegisterEvent).value_or(false)) return;
    struct Outcome {
        YXReasonCode reason;
        const char* text;
    };
    const std::int32_t code = getInt32(response, kQZSIPEventCode).value_or(0);
    if (code == 0) return;  // no result yet: nothing changes
    if (!sipRecordCounts()) {
        // A record of a registration no active session sent (pushed, or late,
        // after a logout or during a login): the state is the session's.
        YX_LOG("::VUDEVE:: SIP event outside the session that registered: state kept");
        return;
    }
    if (code == 200) {
        changeClientState(YXClientStateActiveWithSIP, YXReasonCodeNone, "Success");
        return;
    }
    // Codes not listed keep this default: 500 is published as "Unknown Error", while 904 has the
    // same reason with its own text.
    Outcome o{YXReasonCodeSIPError, "Unknown Error"};
    if (code == 403) o = {YXReasonCodeSIPForbidden, "Forbidden"};
    if (code == 404) o = {YXReasonCodeSIPUserNotFound, "User not found"};
    if (code == 408) o = {YXReasonCodeSIPRequestTimeout, "Request Timeout"};
    if (code == 904) o = {YXReasonCodeSIPError, "Server Error"};
    // changeClientState does nothing when the state is already ActiveWithoutSIP, so a 408 that
    // follows a 403 publishes no second notification.
    changeClientState(YXClientStateActiveWithoutSIP, o.reason, o.text);
}

// A 200 here stores the balance URL but leaves the state alone; the move to ActiveWithSIP waits
// for the registration event in onSIPUserEvent. The three refusals named below move it to
// ActiveWithoutSIP.
void ClientCore::onSIPRegisterResponse(yx::dispatch::Answer response) {
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    if (!sipRecordCounts()) {
        YX_LOG("::VUDEVE:: SIP answer outside the session that registered: nothing changes");
        return;
    }
    switch (rc) {
        // The braces confine the lock guard to this case; without them the later labels would jump
        // past its initialization, which C++ rejects.
        case retcodes::k200Ok: {
            std::lock_guard lock(fieldsMutex_);
            balanceUrl_ = text(getString(response, kANBalanceUrl));
            break;
        }
        case retcodes::k702WrongOpcode:
            changeClientState(YXClientStateActiveWithoutSIP, YXReasonCodeWrongBrandPin,
                              "Wrong Brand Pin");
            break;
        case retcodes::k701InactiveOpcode:
            changeClientState(YXClientStateActiveWithoutSIP, YXReasonCodeInactiveBrandPin,
                              "Inactive Brand Pin");
            break;
        case retcodes::k499UserAlreadyAttached:
            changeClientState(YXClientStateActiveWithoutSIP, YXReasonCodeUserAlreadyAttached,
                              "User already attached");
            break;
        default:
            YX_LOG("ERROR : Unhandled SIP Return Code : %d", rc);
            break;
    }
}

void ClientCore::onSIPBrandName(yx::dispatch::Answer response) {
    if (getInt32(response, kQZReturnCode).value_or(0) != retcodes::k200Ok) return;
    std::lock_guard lock(fieldsMutex_);
    brandName_ = text(getString(response, kANBrandName));
}

void ClientCore::onSIPBrandUrls(yx::dispatch::Answer response) {
    if (getInt32(response, kQZReturnCode).value_or(0) != retcodes::k200Ok) return;
    std::map<std::string, std::string> urls;
    // Entries whose value is not a string are skipped. A successful answer without a dictionary
    // leaves the map empty, and it still replaces the addresses stored before.
    if (const Value* v = find(response, kANBrandUrls); v && v->dictPtr())
        for (const auto& [name, address] : *v->dictPtr())
            if (auto s = address.asString()) urls[name] = *s;
    std::lock_guard lock(fieldsMutex_);
    brandUrls_ = std::move(urls);
}

}  // namespace yx::client
