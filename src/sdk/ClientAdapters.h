#pragma once
// The client's seams over the real link and store.

#include "client/ClientSeams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class YXDataStore;
class YXNetwork;
class YXSessionController;

namespace yx::client {
class HistorySync;
}  // namespace yx::client

namespace yx::sdk {

// The client's link over YXNetwork. Every start and restart of the link goes
// through start() and restart(), which first run `starting` (the work the SDK
// readies while the link comes up: the call engine, CallEngine.h); it must
// not wait for that work.
class NetworkClientLink final : public client::ClientLink {
  public:
    // `network` must outlive the adapter.
    explicit NetworkClientLink(YXNetwork& network, std::function<void()> starting = nullptr)
        : network_(network), starting_(std::move(starting)) {}

    void sendAsyncRequest(const YXRequest& request) override;
    void sendAcknowledgement(const Acknowledgement& acknowledgement) override;
    void start() override;
    void stop() override;
    void restart() override;
    void loginSucceeded() override;

  private:
    YXNetwork& network_;
    std::function<void()> starting_;
};

// The client's store over YXDataStore. Operations the store does not offer yet
// log "not available" with their name and do nothing. A wipe also runs
// `afterWipe` (the contact store starts over for the new account).
class DataStoreClientStore final : public client::ClientStore {
  public:
    explicit DataStoreClientStore(YXDataStore& store, std::function<void()> afterWipe = nullptr)
        : store_(store), afterWipe_(std::move(afterWipe)) {}

    bool deleteAll() override;
    void checkTimeDurationForStatusGreater24() override;
    void deleteAllDisappearChatsAfterExpiry() override;
    std::optional<std::vector<std::string>> fetchNumbersWithPendingRequests() override;
    std::optional<std::vector<std::shared_ptr<YXHistory>>> fetchPendingRequestsByNumber(
        std::string_view number) override;
    std::optional<std::vector<std::shared_ptr<YXHistory>>> fetchPendingDownloadsByNumber(
        std::string_view number) override;
    std::optional<std::vector<Dictionary>> fetchPendingCallRecordings() override;
    Status historyRecord_updateTransferStatus(std::string_view messageId,
                                              std::int64_t transferStatus) override;

  private:
    YXDataStore& store_;
    std::function<void()> afterWipe_;
};

// The client's view of the session registry.
class ControllerSessionRouting final : public client::SessionRouting {
  public:
    explicit ControllerSessionRouting(std::shared_ptr<YXSessionController> controller)
        : controller_(std::move(controller)) {}
    bool isActiveCallExists() override;
    void endAllCalls() override;

  private:
    std::shared_ptr<YXSessionController> controller_;
};

// The client's sync operations and sync records, handed to HistorySync.
class HistorySyncForwarder final : public client::HistorySyncOperations {
  public:
    explicit HistorySyncForwarder(std::shared_ptr<client::HistorySync> sync)
        : sync_(std::move(sync)) {}
    void syncHistoryFromServerWithCompletionHandler(YXCompletionHandler handler) override;
    void cancelSyncHistoryFromServer() override;
    void pullCallHistory(std::int32_t offset) override;
    void pullChatHistory(std::int32_t offset) override;
    void verifyAndPostSyncComplete() override;
    void onCallHistoryResponse(yx::dispatch::Answer response) override;
    void onChatHistoryResponse(yx::dispatch::Answer response) override;
    void onSMSHistoryResponse(yx::dispatch::Answer response) override;
    void onCallSyncInfo(yx::dispatch::Answer response) override;

  private:
    std::shared_ptr<client::HistorySync> sync_;
};

}  // namespace yx::sdk
