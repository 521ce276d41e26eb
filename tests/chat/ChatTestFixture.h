/*
 * Wires chat objects to recorders in place of a live link, so a test can drive a chat and then
 * read what it requested, announced and stored. SetUp opens the store, fills services with
 * pointers and callbacks and registers the observers; chats are then built from those services.
 * Requests collect in sent and notifications in posted, under one mutex because a test may drive a
 * chat from another thread. Work queued on the main loop waits for pump, so a test pumps before it
 * takes the recordings or queries the history table.
 */
#pragma once
// A chat object's world: a store in a temporary folder, a registry, a
// controller, a main loop pumped by hand, the requests the link was given and
// the notifications posted.

#include <YXChat.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXSessionController.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/ChatFactory.h"
#include "chat/ChatServices.h"
#include "link/YXIDGenerator.h"
#include "store/StoreFixture.h"

namespace yx::test {

// A value's type: i32, i64, u64, bool, double, str (others "other").
inline std::string typeOf(const yx::Value& v) {
    // The name is built from sign and width, so an int32 gives "i32" and a uint64 gives "u64".
    if (const auto* i = v.intPtr()) return (i->isSigned ? "i" : "u") + std::to_string(i->width);
    switch (v.kind()) {
        case yx::Value::Kind::Bool:
            return "bool";
        case yx::Value::Kind::Double:
            return "double";
        case yx::Value::Kind::String:
            return "str";
        default:
            return "other";
    }
}

// "key:type" of every key of a request, in key order.
inline std::string shape(const YXRequest& r) {
    // An int32 under "a" and a string under "b" give "a:i32 b:str"; an empty request gives an
    // empty string.
    std::string out;
    for (const auto& [k, v] : r) out += (out.empty() ? "" : " ") + k + ":" + typeOf(v);
    return out;
}

inline constexpr char kMe[] = "+15550000";
inline constexpr char kPeer[] = "+15550001";
inline constexpr char kGroup[] = "G-1";

// The history columns the chat tests read back, in this order.
inline constexpr char kRowColumns[] =
    "recordType, direction, status, remoteNumber, memberNumber, data, msgStatus, oldChatID, "
    "groupStatus";

class ChatFixture : public yx::store::test::StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        services.send = [this](const YXRequest& r) {
            std::lock_guard lock(sentMutex);
            sent.push_back(r);
            // A request whose kind is absent or not an int32 is logged as "send 0".
            events.push_back("send " + std::to_string(yx::getInt32(r, kQZMessageType).value_or(0)));
        };
        services.registry = &registry;
        // This pointer is set once, so a test that replaces store must set it again before using a
        // chat.
        services.store = store.get();
        services.center = &center;
        services.mainLoop = &mainLoop;
        services.controller = &controller;
        services.loginId = [] { return std::optional<std::string>(kMe); };
        // Read through this at call time, so a test can flip readReceipts after SetUp.
        services.readReceiptsEnabled = [this] { return readReceipts; };
        services.archiveChatSettingsEnabled = [] { return false; };
        services.contactName = [this](const std::string& n) -> std::optional<std::string> {
            if (n == kPeer) return peerName;
            return std::nullopt;
        };
        // The 1 goes with a number key and the 0 below with a group key. Services is read when the
        // factory runs, so a test's later changes reach chats created afterwards.
        controller.setChatByNumberFactory([this](const std::string& key) {
            return yx::chat::ChatFactory::create(services, 1, key);
        });
        controller.setChatByGroupFactory([this](const std::string& key) {
            return yx::chat::ChatFactory::create(services, 0, key);
        });
        for (const char* name :
             {kYXChatNotification, kYXChatDeliveryNotification, kYXChatEditNotification,
              kYXIsTypingNotification, kYXPresenceNotification, kYXStatusDeleteNotification,
              kYXRemoteDeleteChatNotification})
            observe(name);
    }

    void observe(const char* name) {
        // The callback runs wherever the post happens, hence the lock.
        observers.emplace_back(center, center.addObserver(name, [this](const auto& n) {
            std::lock_guard lock(sentMutex);
            posted.push_back(n);
            // Interleave what was sent and posted, for order checks.
            events.push_back("post " + n.name);
        }));
    }

    void pump() {
        // Turns repeat until runOnce returns false, so work queued by an earlier turn runs too.
        while (mainLoop.runOnce()) {
        }
    }

    std::vector<YXRequest> takeSent() {
        std::lock_guard lock(sentMutex);
        // Taking empties the list, so the next call sees just what came since; events is left
        // untouched.
        return std::exchange(sent, {});
    }
    std::vector<yx::platform::Notification> takePosted() {
        std::lock_guard lock(sentMutex);
        return std::exchange(posted, {});
    }
    // Kinds sent, in order.
    std::vector<std::int32_t> sentKinds() {
        std::vector<std::int32_t> out;
        // This consumes sent: a test needing both kinds and contents must call takeSent once and
        // derive the kinds itself.
        for (const auto& r : takeSent()) out.push_back(yx::getInt32(r, kQZMessageType).value_or(0));
        return out;
    }
    std::vector<std::string> postedNames() {
        std::vector<std::string> out;
        for (const auto& n : takePosted()) out.push_back(n.name);
        return out;
    }

    std::shared_ptr<YXChat> peerChat() {
        return yx::chat::ChatFactory::forNumber(services, kPeer, {});
    }
    std::shared_ptr<YXChat> groupChat() {
        return yx::chat::ChatFactory::forGroup(services, kGroup, {});
    }

    // Columns of the history row of an id, joined by "|" (NULL as <null>).
    std::string row(const std::string& id, const std::string& columns) {
        yx::store::test::RawDb raw(dbPath());
        // The column list is spliced into the SQL while the id is bound, so columns must be
        // trusted test text. A status of 5 beside a NULL reads "5|<null>".
        auto r = raw.row("select " + columns + " from history where messageID = ?", id);
        // A missing row stays distinct from a row holding NULL.
        if (r.empty()) return "<no row>";
        std::string out;
        for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "|" : "") + r[i].value_or("<null>");
        return out;
    }
    std::string sql(const std::string& query) {
        yx::store::test::RawDb raw(dbPath());
        return raw.value(query);
    }

    // Declaration order matters: registry is built on mainLoop, and controller on registry.
    yx::platform::RunLoop mainLoop{"chat-main"};
    YXIDGenerator registry{mainLoop};
    std::mutex sentMutex;
    std::vector<YXRequest> sent;
    std::vector<std::string> events;
    // Requests sent by the controller itself reach sent but not events, so order checks on events
    // don't see them.
    YXSessionController controller{registry, [this](const YXRequest& r) {
                                       std::lock_guard lock(sentMutex);
                                       sent.push_back(r);
                                   }};
    std::unique_ptr<YXDataStore> store;
    yx::ChatServices services;
    bool readReceipts = true;
    std::optional<std::string> peerName;
    std::vector<yx::platform::Notification> posted;
    // Declared last and so destroyed first, while the lists and mutex the callbacks use still
    // exist.
    std::vector<yx::platform::ScopedObserver> observers;
};

}  // namespace yx::test
