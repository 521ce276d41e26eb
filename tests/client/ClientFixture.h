#pragma once
// A client over fakes: a recording link, a private main loop pumped by hand on
// a manual clock, settings in memory, a counting store. Every delivery the
// client queues for the main loop runs only when the test pumps it.

#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include "client/ClientCore.h"
#include "config/CloudStorageDefaults.h"
#include "config/MemoryDefaults.h"
#include "config/SecretStore.h"
#include "dispatch/AnswerDoor.h"
#include "support/WireDispatch.h"
#include "link/AnswerKinds.h"
#include "link/YXIDGenerator.h"
#include "store/WriteRetry.h"
#include "support/Capture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <string>
#include <vector>

namespace yx::test {

inline std::string threadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

class RecordingLink final : public client::ClientLink {
  public:
    void sendAsyncRequest(const YXRequest& request) override {
        std::function<void(const YXRequest&)> hook;
        {
            std::lock_guard lock(mu_);
            sent_.push_back(request);
            hook = onSend_;
        }
        if (hook) hook(request);
    }
    // Runs after each send is recorded, before the send returns: a reply that
    // arrives at once.
    void setOnSend(std::function<void(const YXRequest&)> hook) {
        std::lock_guard lock(mu_);
        onSend_ = std::move(hook);
    }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void restart() override { ++restarts; }
    void loginSucceeded() override { ++loginSuccesses; }

    std::vector<YXRequest> sent() const {
        std::lock_guard lock(mu_);
        return sent_;
    }
    // The kinds sent so far, in order.
    std::vector<std::int32_t> kinds() const {
        std::vector<std::int32_t> out;
        for (const auto& r : sent()) out.push_back(getInt32(r, kQZMessageType).value_or(-1));
        return out;
    }
    // The last request of `kind`, if any.
    std::optional<YXRequest> last(std::int32_t kind) const {
        const auto all = sent();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (getInt32(*it, kQZMessageType) == kind) return *it;
        return std::nullopt;
    }
    void clear() {
        std::lock_guard lock(mu_);
        sent_.clear();
    }

    std::atomic<int> starts{0}, stops{0}, restarts{0}, loginSuccesses{0};

  private:
    mutable std::mutex mu_;
    std::vector<YXRequest> sent_;
    std::function<void(const YXRequest&)> onSend_;
};

class CountingStore final : public client::ClientStore {
  public:
    bool deleteAll() override {
        ++deleteAlls;
        return !wipeFails;
    }
    void checkTimeDurationForStatusGreater24() override { ++statusExpiries; }
    void deleteAllDisappearChatsAfterExpiry() override { ++disappearDeletes; }
    std::optional<std::vector<std::string>> fetchNumbersWithPendingRequests() override {
        return std::vector<std::string>{};
    }
    std::optional<std::vector<std::shared_ptr<YXHistory>>> fetchPendingRequestsByNumber(
        std::string_view) override {
        return std::vector<std::shared_ptr<YXHistory>>{};
    }
    std::optional<std::vector<std::shared_ptr<YXHistory>>> fetchPendingDownloadsByNumber(
        std::string_view) override {
        return std::vector<std::shared_ptr<YXHistory>>{};
    }
    std::optional<std::vector<Dictionary>> fetchPendingCallRecordings() override {
        std::lock_guard lock(mu);
        return recordings;
    }
    Status historyRecord_updateTransferStatus(std::string_view id, std::int64_t status) override {
        if (transferFails) return failure("the store is locked");
        std::lock_guard lock(mu);
        transferUpdates.emplace_back(std::string(id), status);
        return {};
    }
    // The transfer marks fail (as a store whose file another process holds).
    std::atomic<bool> transferFails{false};
    std::atomic<bool> wipeFails{false};
    std::atomic<int> deleteAlls{0}, statusExpiries{0}, disappearDeletes{0};
    std::mutex mu;
    std::vector<Dictionary> recordings;                                 // what the store reports
    std::vector<std::pair<std::string, std::int64_t>> transferUpdates;  // in order
};

class FakeSessions final : public client::SessionRouting {
  public:
    bool isActiveCallExists() override { return activeCall.load(); }
    void endAllCalls() override {
        ++endAlls;
        if (onEndAll) onEndAll();
        activeCall = false;
    }
    std::atomic<bool> activeCall{false};
    std::atomic<int> endAlls{0};
    std::function<void()> onEndAll;  // runs as the calls end
};

class RecordingTasks final : public YXBackgroundTasks {
  public:
    TaskId begin(std::function<void()> expiry) override {
        std::lock_guard lock(mu);
        expiries.push_back(std::move(expiry));
        return ++begun;
    }
    void end(TaskId id) override {
        std::lock_guard lock(mu);
        ended.push_back(id);
    }
    std::mutex mu;
    TaskId begun = 0;
    std::vector<TaskId> ended;
    std::vector<std::function<void()>> expiries;
};

class FixedClock final : public platform::NetworkClock {
  public:
    explicit FixedClock(double v) : v_(v) {}
    double offset() const override { return v_; }

  private:
    double v_;
};

// A handler that records its calls and the thread they came on.
struct HandlerProbe {
    struct Call {
        Dictionary response;
        std::optional<Error> error;
        std::string thread;
    };
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    YXCompletionHandler handler() {
        return [calls = calls](const Dictionary& r, const Error* e) {
            calls->push_back({r, e ? std::optional<Error>(*e) : std::nullopt, threadName()});
        };
    }
};

// A Secret Service in memory that answers while `answers` is set; when it
// does not, every call fails as libsecret's does without a session bus.
class StandInSecretStore final : public SecretStore {
  public:
    bool store(std::string_view key, std::string_view secret) override {
        std::lock_guard lock(mu_);
        if (!answers) return false;
        items_[std::string(key)] = std::string(secret);
        return true;
    }
    SecretLookup lookup(std::string_view key) override {
        std::unique_lock lock(mu_);
        ++lookups;
        // A keyring daemon that does not answer (bounded, so a test never hangs).
        released_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
        if (!answers) return SecretLookup::unavailable();
        const auto it = items_.find(std::string(key));
        return it == items_.end() ? SecretLookup::absent() : SecretLookup::found(it->second);
    }
    bool clear(std::string_view key) override {
        std::lock_guard lock(mu_);
        if (!answers) return false;
        items_.erase(std::string(key));
        return true;
    }
    // What the keyring holds whether or not it answers.
    void put(const std::string& key, const std::string& secret) {
        std::lock_guard lock(mu_);
        items_[key] = secret;
    }
    // Lookups wait from hold() until release().
    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            held_ = false;
        }
        released_.notify_all();
    }
    std::atomic<bool> answers{true};
    std::atomic<int> lookups{0};

  private:
    std::mutex mu_;
    std::condition_variable released_;
    bool held_ = false;
    std::map<std::string, std::string> items_;
};

struct Delivery {
    std::string name;
    Dictionary userInfo;
    std::string thread;
};

class ClientFixture : public ::testing::Test {
  protected:
    static constexpr char kPin[] = "40001";
    static constexpr char kVendorId[] = "9F86D081-884C-4D63-9A2F-B0B0C0D0E0F0";

    ClientFixture() {
        setSecretStore(secrets_);
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());
        config::CloudStorageDefaults::clear();
        configuration_.setAppName("Demo");
        configuration_.setAppKey("app-key");
        configuration_.setBrandPin(kPin);
        configuration_.setProductionEnvironment(false);
        configuration_.setAutoLogin(false);
        center_.addObserver("", [this](const platform::Notification& n) {
            std::lock_guard lock(mu_);
            deliveries_.push_back({n.name, n.userInfo, threadName()});
        });
    }
    ~ClientFixture() override {
        client_.reset();
        setSecretStore(nullptr);
    }

    // Builds the client; collaborators may be changed before.
    YXClient& client() {
        if (!client_) {
            client::ClientCollaborators c;
            c.link = clientLink_ ? clientLink_ : link_;
            c.registry = &registry_;
            c.configuration = &configuration_;
            c.center = &center_;
            c.mainLoop = &loop_;
            c.store = store_;
            c.sessions = sessions_;
            c.backgroundTasks = tasks_;
            c.applicationState = [this] { return appState_.load(); };
            c.clock = clock_;
            c.deviceNow = [this] { return deviceNow_.load(); };
            c.documents = dir_.path();
            c.photoUploader = photoUploader_;
            c.recordingUploader = recordingUploader_;
            c.life = life_;
            c.answerRetry = answerRetry_;
            c.device.vendorIdentifier = kVendorId;
            c.device.osVersion = "12";
            c.device.applicationVersion = "3.1";
            c.device.sdkVersion = "0.1.0";
            client_ = client::ClientCoreOf::create(std::move(c));
        }
        return *client_;
    }
    client::ClientCore& core() { return client::ClientCoreOf::core(client()); }

    // Runs what the client queued for the main loop.
    void pump() {
        for (int i = 0; i < 100 && loop_.runOnce(); ++i) {
        }
    }

    // Lets the automatic login's password read answer and its login go out.
    void settleAutoLogin() {
        loop_.runUntil([&] { return !core().passwordReadRunning(); });
        pump();
    }

    // Puts the client in `s` with nothing published.
    void setState(YXClientState s) { core().setStateDirectly(s); }

    std::vector<Delivery> deliveries() {
        std::lock_guard lock(mu_);
        return deliveries_;
    }
    std::vector<Delivery> named(const std::string& name) {
        std::vector<Delivery> out;
        for (auto& d : deliveries())
            if (d.name == name) out.push_back(d);
        return out;
    }
    std::vector<Delivery> stateNotifications() { return named(kYXAppStateNotification); }
    void clearDeliveries() {
        std::lock_guard lock(mu_);
        deliveries_.clear();
    }

    // Answers the last request of `kind` with a reply `fields` carrying its
    // transaction id (of the kind that answers it, unless `fields` names one):
    // the record the dispatch hands its receiver for that frame
    // (yx::test::throughDispatch), met with its request at the answer door.
    yx::dispatch::Answer replyTo(std::int32_t kind, Dictionary fields) {
        const auto request = link_->last(kind);
        EXPECT_TRUE(request.has_value()) << "no request of kind " << kind;
        if (request)
            if (const Value* id = find(*request, kQZTransactionId)) fields[kQZTransactionId] = *id;
        if (!find(fields, kQZMessageType))
            if (const auto answer = answerKindOf(kind)) fields[kQZMessageType] = *answer;
        return yx::test::throughDispatch(registry_, fields);
    }
    static std::optional<std::int32_t> answerKindOf(std::int32_t requestKind) {
        for (const AnswerPair& pair : answerPairs())
            if (pair.request == requestKind) return pair.answer;
        return std::nullopt;
    }

    TempDir dir_;
    std::shared_ptr<StandInSecretStore> secrets_ = std::make_shared<StandInSecretStore>();
    std::shared_ptr<RecordingLink> link_ = std::make_shared<RecordingLink>();
    // Null: the client drives link_; else this one (which may record into link_).
    std::shared_ptr<client::ClientLink> clientLink_;
    std::shared_ptr<CountingStore> store_ = std::make_shared<CountingStore>();
    std::shared_ptr<FakeSessions> sessions_ = std::make_shared<FakeSessions>();
    std::shared_ptr<RecordingTasks> tasks_ = std::make_shared<RecordingTasks>();
    std::shared_ptr<platform::NetworkClock> clock_ = platform::NetworkClock::unmeasured();
    std::atomic<YXApplicationState> appState_{YXApplicationState::Active};
    // The device clock the client reads, seconds since 1970 (2026-12-13 12:00 UTC).
    std::atomic<double> deviceNow_{1797163200.0};
    // Null: the client's default, uploads that fail at once.
    std::shared_ptr<client::ProfilePhotoUploader> photoUploader_;
    std::shared_ptr<client::CallRecordingUploader> recordingUploader_;
    std::shared_ptr<LoginLife> life_;                 // null: the client makes its own
    std::shared_ptr<store::WriteRetry> answerRetry_;  // null: none
    std::shared_ptr<platform::ManualTimeSource> mainClock_ =
        std::make_shared<platform::ManualTimeSource>();
    platform::RunLoop loop_{"TestMain", mainClock_};
    YXIDGenerator registry_{loop_};
    YXConfiguration configuration_{dir_.path() / "VudEVEConfig.plist"};
    platform::NotificationCenter center_;
    std::unique_ptr<YXClient> client_;

  private:
    std::mutex mu_;
    std::vector<Delivery> deliveries_;
};

}  // namespace yx::test
