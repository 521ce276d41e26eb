#pragma once
// The client's seams over the real link and store.

#include "client/ClientSeams.h"

#include <atomic>

class YXDataStore;
class YXNetwork;

namespace yx::sdk {

// The client's link over YXNetwork. The network may be attached after the
// client is built (the start-up order builds the client first); until then
// requests are dropped with a line.
class NetworkClientLink final : public client::ClientLink {
  public:
    explicit NetworkClientLink(YXNetwork* network = nullptr) : network_(network) {}
    void attach(YXNetwork& network) { network_.store(&network); }

    void sendAsyncRequest(const YXRequest& request) override;
    void start() override;
    void stop() override;
    void restart() override;

  private:
    std::atomic<YXNetwork*> network_;
};

// The client's store over YXDataStore. Operations the store does not offer yet
// log "not available" with their name and do nothing.
class DataStoreClientStore final : public client::ClientStore {
  public:
    explicit DataStoreClientStore(YXDataStore& store) : store_(store) {}

    void deleteAll() override;
    void checkTimeDurationForStatusGreater24() override;
    void deleteAllDisappearChatsAfterExpiry() override;
    bool isGroupExists(std::string_view groupId) override;
    std::optional<std::vector<std::string>> fetchNumbersWithPendingRequests() override;
    std::optional<std::vector<std::shared_ptr<YXHistory>>> fetchPendingRequestsByNumber(
        std::string_view number) override;
    std::optional<std::vector<std::shared_ptr<YXHistory>>> fetchPendingDownloadsByNumber(
        std::string_view number) override;
    std::optional<std::vector<Dictionary>> fetchPendingCallRecordings() override;

  private:
    YXDataStore& store_;
};

}  // namespace yx::sdk
