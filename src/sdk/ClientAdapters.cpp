// The client's seams over the real link and store.

#include "sdk/ClientAdapters.h"

#include <YXCall.h>
#include <YXDataStore.h>
#include <YXSessionController.h>
#include <yx/Log.h>
#include <yx/RunLoop.h>

#include "client/HistorySync.h"
#include "link/YXNetworkConnection.h"
#include "store/StoreWrites.h"

namespace yx::sdk {

// The link adapter holds only a reference to the network, so each call here runs directly on the
// caller's thread and needs the network to be still alive.
void NetworkClientLink::sendAsyncRequest(const YXRequest& request) {
    network_.sendAsyncRequest(request);
}

void NetworkClientLink::sendAcknowledgement(const Acknowledgement& acknowledgement) {
    network_.sendAcknowledgement(acknowledgement);
}

// The hook runs to its end before the network starts, so any time it spends delays the link; long
// work belongs on another thread, as makeCallEngineAhead does by posting to its worker. An empty
// hook is skipped.
void NetworkClientLink::start() {
    if (starting_) starting_();
    network_.start();
}

void NetworkClientLink::stop() {
    network_.stop();
}

// Runs the same hook as start(), so the hook has to bear being called many times over the life of
// one link.
void NetworkClientLink::restart() {
    if (starting_) starting_();
    network_.restart();
}

void NetworkClientLink::loginSucceeded() {
    network_.loginSucceeded();
}

bool DataStoreClientStore::deleteAll() {
    // What memory holds of the tables goes either way: a table that kept its
    // rows is emptied by the next attempt, before anything reads it.
    const bool emptied = store_.deleteAll();
    // A failed wipe is logged but does not return early: the hook below still runs, and the caller
    // learns of the failure from the false result.
    if (!emptied) YX_LOG("::VUDEVE:: ERROR: the store was not wholly emptied for another account");
    if (afterWipe_) afterWipe_();
    return emptied;
}

void DataStoreClientStore::checkTimeDurationForStatusGreater24() {
    // Logged by the store; the next login's check deletes what is left.
    (void)store_.checkTimeDurationForStatusGreater24();
}

void DataStoreClientStore::deleteAllDisappearChatsAfterExpiry() {
    // Logged by the store; the next sweep deletes what is due.
    (void)store_.deleteAllDisappearChatsAfterExpiry();
}

// An empty optional and an empty list both reach the caller as they are, so a caller must test the
// optional before it walks the keys, as ChatRetrier does.
std::optional<std::vector<std::string>> DataStoreClientStore::fetchNumbersWithPendingRequests() {
    return store_.fetchNumbersWithPendingRequests();
}

std::optional<std::vector<std::shared_ptr<YXHistory>>>
DataStoreClientStore::fetchPendingRequestsByNumber(std::string_view number) {
    return store_.fetchPendingRequestsByNumber(number);
}

std::optional<std::vector<std::shared_ptr<YXHistory>>>
DataStoreClientStore::fetchPendingDownloadsByNumber(std::string_view number) {
    return store_.fetchPendingDownloadsByNumber(number);
}

std::optional<std::vector<Dictionary>> DataStoreClientStore::fetchPendingCallRecordings() {
    return store_.fetchPendingCallRecordings();
}

// Goes through the store-writes helper rather than a method of the store, and hands its status
// back, unlike the two clean-ups above, which drop theirs.
Status DataStoreClientStore::historyRecord_updateTransferStatus(std::string_view messageId,
                                                                std::int64_t transferStatus) {
    return store::updateTransferStatus(store_, messageId, transferStatus);
}

bool ControllerSessionRouting::isActiveCallExists() {
    return controller_->isActiveCallExists();
}

// Sessions that are not a YXCall fail the cast and are passed over. A call that ends with an error
// is logged and the loop goes on, so one failure does not keep the later calls open.
void ControllerSessionRouting::endAllCalls() {
    for (const auto& session : controller_->callSessions())
        if (auto call = std::dynamic_pointer_cast<YXCall>(session)) {
            const YXReturnCode rc = call->endCall(std::nullopt);
            // A call that reports no active call had nothing left to end, so that code counts as
            // done and is not logged.
            if (rc != YXReturnCodeSuccess && rc != YXReturnCodeNoActiveCall)
                YX_LOG("::VUDEVE:: a call ended with the session could not tell its peer: %d",
                       static_cast<int>(rc));
        }
}

// The forwarder shares ownership of the sync object, which therefore lives at least as long as the
// forwarder; the pointer is used unchecked and must not be null.
void HistorySyncForwarder::syncHistoryFromServerWithCompletionHandler(YXCompletionHandler handler) {
    sync_->syncHistoryFromServerWithCompletionHandler(std::move(handler));
}

void HistorySyncForwarder::cancelSyncHistoryFromServer() {
    sync_->cancelSyncHistoryFromServer();
}

void HistorySyncForwarder::pullCallHistory(std::int32_t offset) {
    sync_->pullCallHistory(offset);
}

void HistorySyncForwarder::pullChatHistory(std::int32_t offset) {
    sync_->pullChatHistory(offset);
}

void HistorySyncForwarder::verifyAndPostSyncComplete() {
    sync_->verifyAndPostSyncComplete();
}

// The answer arrives by value and is moved on, so it must not be read here after the call.
void HistorySyncForwarder::onCallHistoryResponse(yx::dispatch::Answer response) {
    sync_->onCallHistoryResponse(std::move(response));
}

void HistorySyncForwarder::onChatHistoryResponse(yx::dispatch::Answer response) {
    sync_->onChatHistoryResponse(std::move(response));
}

void HistorySyncForwarder::onSMSHistoryResponse(yx::dispatch::Answer response) {
    sync_->onSMSHistoryResponse(std::move(response));
}

void HistorySyncForwarder::onCallSyncInfo(yx::dispatch::Answer response) {
    sync_->onCallSyncInfo(std::move(response));
}

}  // namespace yx::sdk
