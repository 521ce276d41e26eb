#pragma once
// A contact store over fakes: a real local store in a temporary folder, the
// in-memory address book, a main loop on a manual clock that the test pumps, a
// one-thread background queue the test drains, and a sender that records every
// request instead of sending it.

#include <YXConfiguration.h>
#include <YXContactStore.h>
#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/MemoryDefaults.h"
#include "contacts/ContactStoreFactory.h"
#include "dispatch/AnswerDoor.h"
#include "dispatch/YXLinkDelegates.h"
#include "link/YXIDGenerator.h"
#include "store/DataStoreFactory.h"
#include "store/FileDownloads.h"
#include "support/FakeAddressBook.h"
#include "support/TempDir.h"
#include "support/WireDispatch.h"

namespace yx::contacts::test {

using yx::test::FakeAddressBook;

// Downloads that wait for the test to finish them.
class FakeDownloads final : public yx::store::FileDownloads {
  public:
    struct Fetch {
        std::string key;
        std::filesystem::path destination;
        Completion done;
    };
    void fetch(std::string_view key, std::filesystem::path destination, Completion done) override {
        std::lock_guard lock(mutex_);
        fetches_.push_back({std::string(key), std::move(destination), std::move(done)});
    }
    std::vector<std::string> keys() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& f : fetches_) out.push_back(f.key);
        return out;
    }
    // Completes every waiting fetch (writing the file on success).
    void finishAll(bool ok) {
        std::vector<Fetch> pending;
        {
            std::lock_guard lock(mutex_);
            pending.swap(fetches_);
        }
        for (auto& f : pending) {
            if (ok) {
                std::ofstream(f.destination) << "png";
                f.done(Status());
            } else {
                f.done(YXError{"test", 404, "not found"});
            }
        }
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Fetch> fetches_;
};

class ContactStoreFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        yx::platform::setConsoleSink([](std::string_view) {});
        YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
        YXSettings::setLoginId("+16502530000");  // "+1": region CA, US numbers validate
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
        config = std::make_unique<YXConfiguration>(configFile());
        config->setBrandPin("4242");
        db = yx::store::DataStoreFactory::make(dir.path() / "Documents", nullptr, nullptr, &center,
                                               busyTimeout);
        ASSERT_TRUE(db->openDatabaseConnection());
    }
    // The store may outlive the test's reference in a task on its main loop
    // (an address-book change holds it there), and a real book's watcher may
    // post one until the book is gone: the book goes first, then the loop runs
    // what was posted, all before the collaborators the store reaches.
    void TearDown() override {
        drain();
        store.reset();
        addressBook.reset();
        drain();
        pump();
        drain();
        yx::platform::setConsoleSink(nullptr);
    }

    // For the store SetUp() makes; a test that holds the file's lock on purpose
    // shortens it so that the store gives up soon.
    std::chrono::milliseconds busyTimeout = yx::store::DataStoreFactory::kDefaultBusyTimeout;

    std::filesystem::path configFile() const { return dir.path() / "VudEVEConfig.plist"; }
    std::filesystem::path documents() const { return dir.path() / "Documents"; }

    // The switch that keeps adds and app-user checks back, in the file it is read from.
    void setNotSyncToServer(bool on) {
        std::ofstream(configFile())
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>YXContactsNotSyncToServer</key><"
            << (on ? "true" : "false") << "/></dict></plist>\n";
    }

    void makeStore() {
        ContactStoreCollaborators c;
        c.store = db.get();
        c.registry = &registry;
        c.send = [this](const YXRequest& r) {
            {
                std::lock_guard lock(sentMutex);
                sent.push_back(r);
            }
            if (forward) forward(r);
        };
        // Acknowledgements are recorded as requests are; a real link takes them
        // through its own entry.
        c.acknowledge = [this](const yx::Acknowledgement& a) {
            {
                std::lock_guard lock(sentMutex);
                sent.push_back(a.frame());
            }
            if (forwardAcknowledgement) forwardAcknowledgement(a);
        };
        c.center = &center;
        c.mainLoop = &storeLoop();
        c.background = &background;
        c.addressBook = addressBook ? addressBook : book;
        c.downloads = downloads;
        c.groupPhotos = groupPhotos;
        c.answerRetry = answerRetry;
        c.life = life;
        c.configuration = config.get();
        c.documents = documents();
        c.clientState = [this] { return static_cast<YXClientState>(clientState.load()); };
        c.pullGroups = [this] { ++groupPulls; };
        // As the composition root does: the mark goes to the local store.
        c.recordMute = [this](std::string_view id, std::int64_t option, double expiry) {
            if (!db->updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus(id, expiry,
                                                                                     option))
                return false;
            mutes.push_back({std::string(id), option, expiry});
            return true;
        };
        store = ContactStoreFactory::make(std::move(c));
    }

    // Runs everything queued on the background queue, and what that queued.
    void drain() {
        for (int i = 0; i < 4; ++i) {
            std::promise<void> done;
            background.post([&done] { done.set_value(); });
            done.get_future().wait();
        }
    }
    // Runs what is due on the store's main loop.
    void pump() {
        for (int i = 0; i < 100 && storeLoop().runOnce(); ++i) {
        }
    }
    yx::platform::RunLoop& storeLoop() { return otherLoop ? *otherLoop : mainLoop; }
    void settle() {
        drain();
        pump();
        drain();
        pump();
    }

    std::vector<YXRequest> sentOfKind(std::int32_t kind) {
        std::lock_guard lock(sentMutex);
        std::vector<YXRequest> out;
        for (const auto& r : sent) {
            if (yx::getInt32(r, kQZMessageType) == kind) out.push_back(r);
        }
        return out;
    }
    void clearSent() {
        std::lock_guard lock(sentMutex);
        sent.clear();
    }
    static std::vector<std::string> strings(const YXRequest& r, const char* key) {
        std::vector<std::string> out;
        const yx::Value* v = yx::find(r, key);
        if (!v || !v->listPtr()) return out;
        for (const auto& e : *v->listPtr()) out.push_back(e.asString().value_or("?"));
        return out;
    }
    // A reply to a recorded request: its fields (the id, a return code, and
    // whatever the test puts in), which become the record the dispatch hands
    // the store for that frame (yx::test::throughDispatch) where the test hands
    // it over, met there with its request at the answer door.
    struct WireReply {
        YXIDGenerator* registry;
        YXResponse fields;
        yx::Value& operator[](const std::string& key) { return fields[key]; }
        operator yx::dispatch::Answer() const {
            return yx::test::throughDispatch(*registry, fields);
        }
    };
    WireReply replyTo(const YXRequest& request, std::int32_t kind, std::int64_t rc) {
        YXResponse r;
        r[kQZMessageType] = kind;
        r[kQZTransactionId] = *yx::getUInt64(request, kQZTransactionId);
        r[kQZReturnCode] = static_cast<std::int32_t>(rc);
        return {&registry, std::move(r)};
    }

    // A record as the wire carries it, through the real decoder and the answer
    // door to the store (the link's contact receiver), with the fixture's registry.
    void deliver(const yx::test::WireRecord& record) {
        const auto receiver = ContactStoreFactory::delegateFor(store);
        yx::dispatch::Receivers r;
        r.contact = receiver;
        r.registry = &registry;
        r.notificationCenter = &center;
        yx::test::deliverThroughDispatch(r, record);
    }
    // The wire answer of `kind` to a recorded request: its id and a return code.
    static yx::test::WireRecord wireReplyTo(const YXRequest& request, std::int32_t kind,
                                            std::int32_t rc) {
        yx::test::WireRecord w(kind);
        w.id(*yx::getUInt64(request, kQZTransactionId)).ret(rc);
        return w;
    }

    // Names of the notifications posted on the centre, in order.
    std::vector<std::string> observed() {
        std::lock_guard lock(notesMutex);
        return notes;
    }
    void clearNotes() {
        std::lock_guard lock(notesMutex);
        notes.clear();
    }
    void observe(const std::string& name) {
        tokens.emplace_back(center,
                            center.addObserver(name, [this](const platform::Notification& n) {
                                std::lock_guard lock(notesMutex);
                                notes.push_back(n.name);
                            }));
    }

    static YXAddressBookContact person(std::string id, std::string given,
                                       std::vector<std::string> numbers,
                                       std::string label = "mobile") {
        YXAddressBookContact c;
        c.identifier = std::move(id);
        c.givenName = std::move(given);
        for (auto& n : numbers) c.phoneNumbers.push_back({label, std::move(n)});
        return c;
    }

    std::shared_ptr<YXNumber> row(std::string number, std::int64_t type = 0) {
        auto n = std::make_shared<YXNumber>();
        n->setNumber(std::move(number));
        n->setType(type);
        return n;
    }

    yx::test::TempDir dir{"yx-contacts"};
    std::shared_ptr<yx::platform::ManualTimeSource> time =
        std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop mainLoop{"test-main", time};
    // The store's main loop in place of mainLoop, when set before makeStore().
    std::unique_ptr<yx::platform::RunLoop> otherLoop;
    yx::platform::BackgroundQueue background{1, "yx-test-bg"};
    YXIDGenerator registry{mainLoop};
    yx::platform::NotificationCenter center;
    std::unique_ptr<YXConfiguration> config;
    std::unique_ptr<YXDataStore> db;
    std::shared_ptr<FakeAddressBook> book = std::make_shared<FakeAddressBook>();
    // Installed in place of the fake when set (a real book over files).
    std::shared_ptr<YXAddressBook> addressBook;
    std::shared_ptr<FakeDownloads> downloads = std::make_shared<FakeDownloads>();
    // Group photo transfers; null unless a test installs one before makeStore().
    std::shared_ptr<GroupPhotoTransfer> groupPhotos;
    // Where answers the store could not write are kept; null unless a test
    // installs one before makeStore().
    std::shared_ptr<yx::store::WriteRetry> answerRetry;
    // The current login; null (one login for good) unless a test installs one
    // before makeStore().
    std::shared_ptr<yx::LoginLife> life;
    std::atomic<std::int64_t> clientState{0};
    std::atomic<int> groupPulls{0};
    struct Mute {
        std::string id;
        std::int64_t option;
        double expiry;
    };
    std::vector<Mute> mutes;

    // Where recorded requests go on to, when set (the link, end to end).
    std::function<void(const YXRequest&)> forward;
    std::function<void(const yx::Acknowledgement&)> forwardAcknowledgement;
    std::mutex sentMutex;
    std::vector<YXRequest> sent;
    std::mutex notesMutex;
    std::vector<std::string> notes;
    std::vector<platform::ScopedObserver> tokens;

    std::shared_ptr<YXContactStore> store;
};

}  // namespace yx::contacts::test
