// ClientCore: a login's follow-ups and the history sync it forwards.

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
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

namespace yx::client {

using namespace detail;

// ---------------------------------------------------------------- login follow-ups

void ClientCore::getSTUNTURNInfo() {
    YXRequest r;
    r[kQZMessageType] = kinds::kGetStunTurnRqt;
    // Sent through the registry, unlike the request in deleteAccount, because an answer is
    // expected. No completion handler is attached: what comes back takes effect through the
    // configuration, in onSTUNTURNInfoResponse.
    registerAndSend(std::move(r));
}

// Takes the servers from the first entry of the answer's list; later entries are ignored. The
// checks all come before the first setter, so a refused, empty or malformed answer leaves the
// configuration as it was.
void ClientCore::onSTUNTURNInfoResponse(yx::dispatch::Answer response) {
    if (getInt32(response, kQZReturnCode).value_or(0) != retcodes::k200Ok) return;
    const Value* list = find(response, kQZList);
    // The empty check has to come before front(), which is undefined on an empty list.
    if (!list || !list->listPtr() || list->listPtr()->empty()) return;
    const Value& first = list->listPtr()->front();
    if (!first.dictPtr()) return;
    const Dictionary& e = *first.dictPtr();
    const std::string turn =
        turnAddress(text(getString(e, kQZTURNUrl)), getInt64(e, kQZTURNPort).value_or(0),
                    getInt64(e, kQZTransportType).value_or(0));
    // Host "h" with port 3478 gives "stun:h:3478". The TURN address also depends on the transport
    // type, so turnAddress builds that one.
    const std::string stun = "stun:" + text(getString(e, kQZSTUNUrl)) + ":" +
                             std::to_string(getInt64(e, kQZSTUNPort).value_or(0));
    c_.configuration->setTURNServerUrl(turn);
    // The user name and password are passed on as optionals, not through text(), so a missing one
    // reaches the configuration as missing and not as an empty string.
    c_.configuration->setTURNServerUsername(getString(e, kQZUserName));
    c_.configuration->setTURNServerPassword(getString(e, kQZPassword));
    c_.configuration->setSTUNServerUrl(stun);
}

// The retrier is optional: without one, this call only logs and the pending requests are left
// alone.
void ClientCore::retryPendingRequests() {
    if (c_.retrier) {
        c_.retrier->retryPendingRequests();
        return;
    }
    YX_LOG("::VUDEVE:: Pending requests not retried: no conversation retrier");
}

void ClientCore::fetchSelfProfileDetails() {
    YXRequest r;
    r[kQZMessageType] = kinds::kGetProfileRqt;
    // The profile request names whose profile is wanted; giving the user's own login id makes it a
    // request for self. The id is read from the settings here, so it must be stored before the
    // call.
    r[kQZRemoteNumber] = text(YXSettings::getLoginId());
    registerAndSend(std::move(r));
}

void ClientCore::getMuteNotificationStatus() {
    YXRequest r;
    r[kQZMessageType] = kinds::kGetMuteOptionsReq;
    r[kQZUserName] = text(YXSettings::getLoginId());
    registerAndSend(std::move(r));
}

void ClientCore::requestForBlockedContactsListFromServer() {
    YXRequest r;
    r[kQZMessageType] = kinds::kPullBlockContactDetailsReq;
    r[kQZUserName] = text(YXSettings::getLoginId());
    registerAndSend(std::move(r));
}

void ClientCore::requestForBlockedGroupListFromServer() {
    YXRequest r;
    r[kQZMessageType] = kinds::kPullBlockGroupDetailsReq;
    r[kQZUserName] = text(YXSettings::getLoginId());
    registerAndSend(std::move(r));
}

// The history sync is an optional collaborator, so each forwarder in this group tests for it
// first. The handler is moved into it, and this class keeps no copy.
void ClientCore::syncHistoryFromServer(YXCompletionHandler handler) {
    if (c_.historySync)
        c_.historySync->syncHistoryFromServerWithCompletionHandler(std::move(handler));
    else
        YX_LOG("::VUDEVE:: history sync not available");
}

// Silent without a history sync, since no sync can have been started through this class then.
void ClientCore::cancelSyncHistoryFromServer() {
    if (c_.historySync) c_.historySync->cancelSyncHistoryFromServer();
}

void ClientCore::pullCallHistory(std::int32_t offset) {
    if (c_.historySync)
        c_.historySync->pullCallHistory(offset);
    else
        YX_LOG("::VUDEVE:: history sync not available");
}

void ClientCore::pullChatHistory(std::int32_t offset) {
    if (c_.historySync)
        c_.historySync->pullChatHistory(offset);
    else
        YX_LOG("::VUDEVE:: history sync not available");
}

void ClientCore::verifyAndPostSyncComplete() {
    if (c_.historySync) c_.historySync->verifyAndPostSyncComplete();
}

// The whole answer is moved on without its return code being looked at, so judging it is left to
// the history sync. Nothing here may read the response after the move.
void ClientCore::onCallHistoryResponse(yx::dispatch::Answer response) {
    if (c_.historySync)
        c_.historySync->onCallHistoryResponse(std::move(response));
    else
        YX_LOG("::VUDEVE:: call-history record dropped: no history sync");
}

void ClientCore::onChatHistoryResponse(yx::dispatch::Answer response) {
    if (c_.historySync)
        c_.historySync->onChatHistoryResponse(std::move(response));
    else
        YX_LOG("::VUDEVE:: chat-history record dropped: no history sync");
}

void ClientCore::onSMSHistoryResponse(yx::dispatch::Answer response) {
    if (c_.historySync)
        c_.historySync->onSMSHistoryResponse(std::move(response));
    else
        YX_LOG("::VUDEVE:: SMS-history record dropped: no history sync");
}

// Follows the same pattern as the history answers above: handed over whole, or logged and dropped
// when there is no history sync.
void ClientCore::onCallSyncInfo(yx::dispatch::Answer response) {
    if (c_.historySync)
        c_.historySync->onCallSyncInfo(std::move(response));
    else
        YX_LOG("::VUDEVE:: call-sync record dropped: no history sync");
}

}  // namespace yx::client
