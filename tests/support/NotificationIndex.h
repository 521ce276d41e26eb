#pragma once
// The notification index as data: for each notification the SDK posts to the
// host, and each way it is posted, the thread it arrives on, its user-info keys
// with their types, and its place beside the delegate call it goes with. The
// comments of include/YXNotifications.h are written from this table. Each area's
// tests post its rows through the SDK's own objects and check what arrives
// against it (expectAsIndexed); the support tests check that every name the
// public headers declare has a row.

#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>
#include <yx/Value.h>

#include <gtest/gtest.h>

#include <functional>

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yx::test::notifications {

// Where a notification arrives. Tests tell the threads apart by the loop that
// runs the post: the main loop, the loop standing for the stream thread, or
// none (the calling thread).
enum class On { Main, Stream, Caller, Engine, Transfer, Monitor };

enum class T { Text, Int, Double, Bool, Dict, List, Handler };

struct Key {
    const char* name;
    T type;
    bool always = true;  // false: only in some posts of this path
};

// Where the notification arrives beside the delegate call of the same event.
enum class Order { None, BeforeDelegate, AfterDelegate };

struct Row {
    const char* name;  // the posted text
    const char* path;  // which of the ways it is posted
    const char* area;  // the test program that drives it; nullptr: see notDriven
    On on;
    std::vector<Key> keys;
    bool moreKeys = false;  // the user info is a service message: other keys too
    Order order = Order::None;
    const char* delegateCall = "";
    const char* notDriven = "";  // why no unit test posts it (area nullptr)
};

inline const std::vector<Row>& rows() {
    // The keys every service answer has (the rows that post one whole say moreKeys).
    const std::vector<Key> answer = {
        {"MessageType", T::Int}, {"TransactionId", T::Int}, {"ReturnCode", T::Int}};
    const std::vector<Key> presence = {
        {"RemoteNumber", T::Text}, {"Timestamp", T::Double}, {"PresenceStatus", T::Text, false}};
    static const std::vector<Row> table = {
        // ---- calls (sender: the call)
        {"IncomingCallNotification",
         "an offer rings",
         "calls",
         On::Main,
         {{"CallSession", T::Text}, {"CallType", T::Int}}},
        {"EndCallNotification",
         "this side ends",
         "calls",
         On::Caller,
         {{"CallSession", T::Text},
          {"CallType", T::Int},
          {"Direction", T::Int},
          {"CallEndStatus", T::Int, false}},
         false,
         Order::AfterDelegate,
         "callDidEnd_reason"},
        {"EndCallNotification",
         "the far end ends",
         "calls",
         On::Main,
         {{"CallSession", T::Text}, {"CallType", T::Int}, {"Direction", T::Int}},
         false,
         Order::BeforeDelegate,
         "callDidEnd_reason"},
        {"EndCallNotification",
         "a start too late to ring",
         "calls",
         On::Stream,
         {{"CallSession", T::Text}, {"CallType", T::Int}, {"Direction", T::Int}}},
        {"MissedCallNotification",
         "this side ends a ringing call",
         "calls",
         On::Main,
         {{"RemoteNumber", T::Text},
          {"CallID", T::Text},
          {"CallType", T::Int},
          {"RemoteContact", T::Text, false}}},
        {"MissedCallNotification",
         "the far end ends a ringing call",
         "calls",
         On::Main,
         {{"RemoteNumber", T::Text},
          {"CallID", T::Text},
          {"CallType", T::Int},
          {"CallState", T::Int},
          {"CallEndReason", T::Text, false},
          {"RemoteContact", T::Text, false}}},
        {"MissedCallNotification",
         "a start too late to ring",
         "calls",
         On::Main,
         {{"RemoteNumber", T::Text},
          {"CallID", T::Text},
          {"CallType", T::Int},
          {"RemoteContact", T::Text, false}}},
        {"CallReceivingAudioNotification",
         "the far end is first heard",
         "calls",
         On::Engine,
         {{"CallSession", T::Text}}},

        // ---- store (sender: the store)
        {"ChatReloadNotification", "a call's direction changed", "store", On::Caller, {}},
        {"ChatReloadNotification",
         "a call's chat entry was written",
         "store",
         On::Caller,
         {{"MessageID", T::Text}}},
        {"ChatEditNotification", "this user's edit was stored", "store", On::Caller, {}},
        {"ChatEditNotification", "the peer's edit was stored", "store", On::Caller, {}},
        {"ChatNotification",
         "a support message was stored",
         "store",
         On::Caller,
         {{"ChatMessage", T::Text},
          {"ChatType", T::Int},
          {"MessageID", T::Text},
          {"RemoteNumber", T::Text}}},
        {"ReloadChatNotification",
         "a disappearing setting or an expiry run",
         "store",
         On::Caller,
         {}},
        {"ArchiveChatNotification", "", "store", On::Main, {}},
        {"PinChatNotification", "", "store", On::Main, {}},
        {"MuteChatNotification", "", "store", On::Main, {}},
        {"starChatNotification", "", "store", On::Main, {}},
        {"WallpaperUpdatedChatNotification", "", "store", On::Main, {}},
        {"ReloadContactNotification", "", "store", On::Caller, {}},
        {"DataStoreResetNotification",
         "the file was set aside",
         "store",
         On::Main,
         {{"setAsidePath", T::Text}}},

        // ---- chats (sender: the chat; user info a received record, with more
        // keys by kind)
        {"ChatNotification",
         "a message was received",
         "chat",
         On::Main,
         {{"MessageType", T::Int},
          {"TransactionId", T::Int},
          {"RemoteNumber", T::Text},
          {"MessageID", T::Text},
          {"ChatMessage", T::Text},
          {"ChatType", T::Int},
          {"Timestamp", T::Int},
          {"GroupID", T::Text, false},
          {"isSelfChat", T::Bool}},
         true},
        {"ChatDeliveryNotification",
         "the peer's receipt",
         "chat",
         On::Main,
         {{"DeliveryStatus", T::Int},
          {"MessageID", T::Text},
          {"RemoteNumber", T::Text},
          {"GroupID", T::Text, false},
          {"Timestamp", T::Double}}},
        {"IsTypingNotification",
         "",
         "chat",
         On::Main,
         {{"RemoteNumber", T::Text}, {"IsTyping", T::Bool, false}, {"GroupID", T::Text, false}}},
        {"StatusDeleteNotification",
         "the peer deleted a message",
         "chat",
         On::Main,
         {{"MessageType", T::Int}, {"MessageID", T::Text}, {"isSelfChat", T::Bool}},
         true},
        {"RemoteDeleteChatNotification",
         "",
         "chat",
         On::Main,
         {{"MessageType", T::Int}, {"MessageID", T::Text}},
         true},

        {"PresenceNotification", "the chat's presence answer", "chat", On::Main, presence},

        // ---- the contact store's sync and the address book
        {"ContactSyncFailedNotification",
         "",
         "contacts: address book",
         On::Main,
         {{"ReasonPhrase", T::Text}}},
        // Sender: the address book.
        {"CNContactStoreDidChangeNotification", "", "contacts: address book", On::Main, {}},
        // The service's answer to the app-user check.
        {"ReloadContactsNotification", "the app-user answer", "contacts: address book", On::Main,
         answer, true},
        {"ContactSyncCompletedNotification", "the last answer", "contacts: address book", On::Main,
         answer, true},

        // ---- the contact store's pushes and answers (sender: the contact
        // store; YXStatusNotification: none)
        {"PresenceNotification", "the contact store's push", "contacts: pushes", On::Main,
         presence},
        // The user info is the push or answer itself.
        {"ContactUpdatedNotification",
         "a profile push",
         "contacts: pushes",
         On::Main,
         {{"MessageType", T::Int}, {"TransactionId", T::Int}, {"RemoteNumber", T::Text}},
         true},
        {"ContactUpdatedNotification",
         "a profile answer",
         "contacts: pushes",
         On::Main,
         {{"MessageType", T::Int},
          {"TransactionId", T::Int},
          {"ReturnCode", T::Int},
          {"RemoteNumber", T::Text, false}},
         true},
        // The number is under PhoneNumbers (text), not RemoteNumber.
        {"ContactUpdatedNotification",
         "a user joined",
         "contacts: pushes",
         On::Main,
         {{"MessageType", T::Int}, {"TransactionId", T::Int}, {"PhoneNumbers", T::Text}},
         true},
        {"ContactUpdatedNotification",
         "a profile picture was stored",
         "contacts: pushes",
         On::Main,
         {}},
        // Also the end of a group pull, a group's block or photo, and the
        // answers to this user's member and admin changes: no user info.
        {"ReloadGroupInfoNotification", "a group's info changed", "contacts: pushes", On::Main, {}},
        {"ReloadGroupInfoNotification",
         "a member or group event",
         "contacts: pushes",
         On::Main,
         {{"MessageType", T::Text},
          {"RemoteNumber", T::Text, false},
          {"GroupID", T::Text},
          {"GroupName", T::Text, false},
          {"PhoneNumbers", T::List, false},
          {"AdminNumbers", T::List, false}}},
        // The request that added them.
        {"YXStatusNotification",
         "a status group's members were added",
         "contacts: pushes",
         On::Main,
         {{"MessageType", T::Int},
          {"TransactionId", T::Int},
          {"GroupID", T::Text},
          {"PhoneNumbers", T::List}},
         true},
        // Sender: the channel manager; the user info is the answer. Only the
        // manager's own path: no session delivers a channel answer.
        {"ChannelListNotification", "", "contacts: channels", On::Main, answer, true},
        {"ChannelInfoNotification", "", "contacts: channels", On::Main, answer, true},

        // ---- a chat's media (sender: the chat)
        {"FTProgressNotification",
         "a transfer from cloud storage",
         "media",
         On::Main,
         {{"MessageID", T::Text}, {"Progress", T::Dict}}},
        {"DownloadNotification",
         "a transfer from cloud storage",
         "media",
         On::Main,
         {{"MessageID", T::Text},
          {"DownloadStatus", T::Text},
          {"Path", T::Text},
          {"FileName", T::Text, false}}},
        {"DownloadNotification",
         "a refused fetch",
         "media",
         On::Caller,
         {{"MessageID", T::Text},
          {"DownloadStatus", T::Text},
          {"Path", T::Text},
          {"FileName", T::Text, false}}},
        {"ThumbnailDownloadNotification",
         "a transfer from cloud storage",
         "media",
         On::Main,
         {{"MessageID", T::Text}, {"DownloadStatus", T::Text}, {"Path", T::Text}}},
        {"ThumbnailDownloadNotification",
         "a refused fetch",
         "media",
         On::Caller,
         {{"MessageID", T::Text}, {"DownloadStatus", T::Text}, {"Path", T::Text}}},

        // ---- a transfer object (sender: the YXFTSession). Only a cloud
        // download the host started with isProfileImageDownloading: the SDK's
        // own picture fetches do not set it, and on premises it is not posted.
        {"ProfileImageDownloadCompletedNotification",
         "a download marked as a profile image",
         "media: transfers",
         On::Main,
         {},
         false,
         Order::AfterDelegate,
         "completion handler"},

        // ---- contact store (sender: the contact store)
        {"CreateGroupResponseNotification",
         "a creation without a handler",
         "contacts",
         On::Main,
         {{"MessageType", T::Int},
          {"TransactionId", T::Int},
          {"ReturnCode", T::Int},
          {"GroupID", T::Text}},
         true},
        // The request that made the change, with its handler when it had one;
        // posted as well as the handler, before it.
        {"GroupModifiedResponseNotification",
         "a change was stored",
         "contacts",
         On::Main,
         {{"MessageType", T::Int},
          {"TransactionId", T::Int},
          {"GroupID", T::Text},
          {"CompletionHandler", T::Handler, false}},
         true,
         Order::BeforeDelegate,
         "handler"},

        // ---- SMS sessions (sender: the session)
        // The acknowledgement sent for the received SMS.
        {"SMSNotification",
         "",
         "SMS",
         On::Main,
         {{"MessageType", T::Int},
          {"TransactionId", T::Int},
          {"kSMSFromNumber", T::Text, false},
          {"RemoteNumber", T::Text},
          {"kSMSID", T::Text},
          {"ReasonPhrase", T::Text},
          {"kSMSMessage", T::Text},
          {"ReturnCode", T::Int}}},
        {"SMSDeliveryNotification",
         "accepted",
         "SMS",
         On::Main,
         {{"DeliveryStatus", T::Int},
          {"RemoteNumber", T::Text},
          {"kSMSID", T::Text},
          {"kSMSFromNumber", T::Text, false}}},
        {"SMSDeliveryNotification",
         "refused",
         "SMS",
         On::Main,
         {{"DeliveryStatus", T::Int},
          {"RemoteNumber", T::Text},
          {"kSMSID", T::Text},
          {"kSMSFromNumber", T::Text, false},
          {"ReturnCode", T::Int},
          {"ReasonPhrase", T::Text, false}}},

        // ---- the link's media switches (sender: the link)
        {"MuteNotification",
         "",
         "dispatch",
         On::Main,
         {{"DestNumber", T::Text},
          {"IsRemoteNumber", T::Bool},
          {"MuteCallId", T::Text},
          {"Mute", T::Int},
          {"MediaType", T::Int}}},
        {"MuteAcknowledgementNotification",
         "",
         "dispatch",
         On::Stream,
         {{"DestNumber", T::Text},
          {"IsRemoteNumber", T::Bool},
          {"MuteCallId", T::Text},
          {"Mute", T::Int},
          {"MediaType", T::Int}}},

        // ---- the reachability monitor (sender: the monitor)
        {"kYXNetworkReachabilityChangedNotification", "", "link", On::Monitor, {}},

        // ---- the application's life cycle (sender: the application object)
        {"YXApplicationDidFinishLaunchingNotification", "", "platform", On::Main, {}},
        {"YXApplicationDidBecomeActiveNotification", "", "platform", On::Main, {}},
        {"YXApplicationWillResignActiveNotification", "", "platform", On::Main, {}},
        {"YXApplicationDidEnterBackgroundNotification", "", "platform", On::Main, {}},
        {"YXApplicationWillEnterForegroundNotification", "", "platform", On::Main, {}},
        {"YXApplicationWillTerminateNotification", "", "platform", On::Main, {}},

        // ---- the client (sender: the client)
        {"AppStateNotification",
         "a refused login",
         "client",
         On::Main,
         {{"AppState", T::Int}, {"ReasonCode", T::Int}, {"ReasonDescription", T::Text, false}}},
        {"SignupResponseNotification", "", "client", On::Main, answer, true},
        {"ResendActivationCodeNotification", "", "client", On::Main, answer, true},
        {"ActivationResponseNotification", "", "client", On::Main, answer, true},
        {"LoginResponseNotification", "", "client", On::Main, answer, true},
        {"UpdatePasswordResponseNotification", "", "client", On::Main, answer, true},
        {"SetProfileResponseNotification", "", "client", On::Main, answer, true},
        // The service's notice, posted on the thread that received it.
        {"LoginElseWhereNotification",
         "",
         "client",
         On::Stream,
         {{"MessageType", T::Int}, {"TransactionId", T::Int}},
         true},

        // ---- the client's history sync (sender: the client)
        {"SyncHistoryProgressNotification",
         "",
         "client: history sync",
         On::Main,
         {{"progress", T::Dict}}},
        {"SMSHistoryListNotification",
         "",
         "client: history sync",
         On::Main,
         {{"MessageType", T::Int},
          {"TransactionId", T::Int},
          {"ReturnCode", T::Int},
          {"kQZList", T::List}},
         true},

        // ---- names nothing is posted under.
        {"YXClientStateNotification",
         "",
         nullptr,
         On::Main,
         {},
         false,
         Order::None,
         "",
         "nothing is posted under this name: declared for hosts that name it"},
        {"YXClientSignupNotification",
         "",
         nullptr,
         On::Main,
         {},
         false,
         Order::None,
         "",
         "nothing is posted under this name: declared for hosts that name it"},
        {"YXClientActivationNotification",
         "",
         nullptr,
         On::Main,
         {},
         false,
         Order::None,
         "",
         "nothing is posted under this name: declared for hosts that name it"},
    };
    return table;
}

// The rows of one name.
inline std::vector<const Row*> rowsOf(std::string_view name) {
    std::vector<const Row*> out;
    for (const Row& r : rows())
        if (name == r.name) out.push_back(&r);
    return out;
}

inline const Row& row(std::string_view name, std::string_view path) {
    for (const Row& r : rows())
        if (name == r.name && path == r.path) return r;
    ADD_FAILURE() << "no row " << name << " / " << path;
    static const Row none{"", "", nullptr, On::Caller, {}};
    return none;
}

inline const char* nameOf(On on) {
    switch (on) {
        case On::Main:
            return "main";
        case On::Stream:
            return "stream";
        case On::Caller:
            return "caller";
        case On::Engine:
            return "engine";
        case On::Transfer:
            return "transfer";
        case On::Monitor:
            return "monitor";
    }
    return "?";
}

inline bool hasType(const yx::Value& v, T t) {
    using K = yx::Value::Kind;
    switch (t) {
        case T::Text:
            return v.kind() == K::String;
        case T::Int:
            return v.kind() == K::Int;
        case T::Double:
            return v.kind() == K::Double;
        case T::Bool:
            return v.kind() == K::Bool;
        case T::Dict:
            return v.kind() == K::Dictionary;
        case T::List:
            return v.kind() == K::List;
        case T::Handler:
            return v.kind() == K::Handler;
    }
    return false;
}

// What an observer saw: the notification, where it arrived, and its place among
// the other events the test marks (delegate calls).
struct Seen {
    yx::platform::Notification n;
    On on;
    std::size_t seq;
};

// Observes names on a centre and writes down where each arrives. `loops` says
// which thread each loop stands for; a post from a task of none of them (or
// from no loop's task) arrives on the calling thread.
class Recorder {
  public:
    using Loops = std::vector<std::pair<const yx::platform::RunLoop*, On>>;
    // A thread told apart by a test of its own (a fake's thread: "am I on it?").
    using Threads = std::vector<std::pair<std::function<bool()>, On>>;
    Recorder(yx::platform::NotificationCenter& center, std::vector<std::string> names, Loops loops,
             Threads threads = {})
        : loops_(std::move(loops)), threads_(std::move(threads)) {
        for (auto& name : names)
            observers_.emplace_back(center, center.addObserver(name, [this](const auto& n) {
                std::lock_guard lock(mutex_);
                seen_.push_back({n, where(), seq_++});
            }));
    }
    // A delegate call (or any event) at its place in the sequence.
    void mark(std::string event) {
        std::lock_guard lock(mutex_);
        marks_.emplace_back(std::move(event), seq_++);
    }
    std::vector<Seen> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }
    // The place of the last mark of `event`, or npos.
    std::size_t markOf(std::string_view event) {
        std::lock_guard lock(mutex_);
        std::size_t at = std::string::npos;
        for (const auto& [e, s] : marks_)
            if (e == event) at = s;
        return at;
    }
    void clearMarks() {
        std::lock_guard lock(mutex_);
        marks_.clear();
    }

  private:
    On where() const {
        for (const auto& [on_, on] : threads_)
            if (on_()) return on;
        if (!yx::platform::RunLoop::currentIsRunning()) return On::Caller;
        const yx::platform::RunLoop* loop = &yx::platform::RunLoop::current();
        for (const auto& [l, on] : loops_)
            if (l == loop) return on;
        return On::Caller;
    }

    Loops loops_;
    Threads threads_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<std::pair<std::string, std::size_t>> marks_;
    std::size_t seq_ = 0;
    std::vector<yx::platform::ScopedObserver> observers_;
};

// Checks one arrival against its row: the name, the thread, every key the row
// always has, each key's type, and no key the row does not name (unless the
// user info is a service message). `delegateAt`: the place of the delegate call
// the row's order refers to.
inline void expectAsIndexed(const Row& row, const Seen& seen,
                            std::size_t delegateAt = std::string::npos) {
    SCOPED_TRACE(std::string(row.name) + " / " + row.path);
    EXPECT_EQ(seen.n.name, row.name);
    EXPECT_EQ(nameOf(seen.on), std::string(nameOf(row.on)));
    for (const Key& k : row.keys) {
        auto it = seen.n.userInfo.find(k.name);
        if (it == seen.n.userInfo.end()) {
            EXPECT_FALSE(k.always) << "missing key " << k.name;
            continue;
        }
        EXPECT_TRUE(hasType(it->second, k.type)) << "key " << k.name << " of another type";
    }
    if (!row.moreKeys) {
        for (const auto& [key, value] : seen.n.userInfo) {
            bool named = false;
            for (const Key& k : row.keys) named = named || key == k.name;
            EXPECT_TRUE(named) << "key " << key << " not in the index";
        }
    }
    if (row.order == Order::None) return;
    ASSERT_NE(delegateAt, std::string::npos) << row.delegateCall << " not called";
    if (row.order == Order::BeforeDelegate)
        EXPECT_LT(seen.seq, delegateAt) << "after " << row.delegateCall;
    else
        EXPECT_GT(seen.seq, delegateAt) << "before " << row.delegateCall;
}

// Exactly one arrival since the recorder's last take, checked against the row
// of `name` and `path` (and its sender, when given); the row counts as driven.
inline void expectOneAsIndexed(Recorder& recorder, const char* name, const char* path,
                               std::set<std::string>& driven, const void* sender = nullptr) {
    SCOPED_TRACE(std::string(name) + " / " + path);
    const Row& r = row(name, path);
    const auto seen = recorder.take();
    ASSERT_EQ(seen.size(), 1u);
    expectAsIndexed(r, seen[0], recorder.markOf(r.delegateCall));
    if (sender) {
        EXPECT_EQ(seen[0].n.object, sender);
    }
    driven.insert(std::string(name) + " / " + path);
}

// Every row of `area` was posted: `driven` holds "name / path" of each.
inline void expectAllDriven(std::string_view area, const std::set<std::string>& driven) {
    for (const Row& row : rows()) {
        if (!row.area || area != row.area) continue;
        EXPECT_TRUE(driven.count(std::string(row.name) + " / " + row.path))
            << row.name << " / " << row.path << " not driven";
    }
}

}  // namespace yx::test::notifications
