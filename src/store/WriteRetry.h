#pragma once
// Writes the store could not commit (another process held its file, the disk
// was full), kept and applied again once the store writes again: a pushed
// record the inbound gate did not acknowledge, an answer whose writes failed.
// The service resends a record only on a new connection and never resends an
// answer, so without this what failed would wait for the next login or be
// lost.
//
// A kept item is a closure that applies the writes and says whether they
// committed, plus what to do once they did (acknowledge, announce). Items are
// applied in the order they were first kept, one after the other on the loop
// that owns the retry; the first that fails again stops the turn, and the next
// turn comes after a back-off (kFirstDelay doubling to kLongestDelay). Once an
// item committed, its `done` runs once, on that loop, and the item is gone.
//
// Life: each item says whose it is (KeptFor). A pushed record is the
// session's: dropped at any end of the login (logout, another account), since
// the service delivers it again to the next login. An answer is the account's:
// the service never sends it again, so it survives a logout and the same
// account's next login, and is dropped only at another account's login.
//
// An item asks first whether its life still holds, and is applied under a
// lock that another account's end waits for: an apply that starts after the
// end is refused, and one already running commits before the end returns, so
// before the wipe that follows the login starts. Each item's writes commit in
// their own transactions, as a first delivery's do, so nothing it sends or
// announces can run ahead of its commit. A kept record's applying lock
// (KeptRecords) is taken first, in the order its deliveries take it.
//
// Bound: at most kMostItems items and kMostBytes of what they hold (each item
// states about how much). Past it an item is refused: its owner leaves a
// pushed record unacknowledged (the service delivers it again) and tells an
// answer's handler that it was not stored.
//
// Order: an item may name its conversation; while one is kept, a later record
// of that conversation goes behind it (see InboundGate), and turnNow gives the
// retry its turn at once, when a write has just committed.
//
// Thread-safe: keep, forget and clear may be called from any thread; apply and
// done run on the owning loop, outside the retry's lock.

#include <yx/RunLoop.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <yx/Value.h>

#include "link/LoginLife.h"
#include "platform/Status.h"
#include "store/KeptRecords.h"

namespace yx::store {

// About what a copy of `delivery` holds: what a kept item that reads it again states.
std::size_t keptBytes(const Dictionary& delivery);

// Whose an item is: the session's (any end of the login drops it) or the
// account's (only another account's login does).
enum class KeptFor { Session, Account };

class WriteRetry : public std::enable_shared_from_this<WriteRetry> {
  public:
    // Does the writes again; ok when they committed, else what failed (for the log).
    using Apply = std::function<Status()>;
    // What follows once the writes committed.
    using Done = std::function<void()>;
    // What follows when the item is dropped instead (its login ended): tells
    // whoever waits on it.
    using Dropped = std::function<void()>;

    static constexpr std::chrono::milliseconds kFirstDelay{100};
    static constexpr std::chrono::milliseconds kLongestDelay{1000};
    // What the retry holds at most: about a thousand texts of 2 KiB, and a
    // few thousand small records. What goes past waits at the service.
    static constexpr std::size_t kMostItems = 2048;
    static constexpr std::size_t kMostBytes = std::size_t{4} << 20;
    // What an item costs beyond what its owner states: the item, its key, its closures.
    static constexpr std::size_t kItemBytes = 256;

    // `loop` applies the items and runs their `done`; null: a thread of the
    // retry's own, started when the first item is kept (so that a turn that
    // meets the lock again waits on neither the main loop nor the link's).
    static std::shared_ptr<WriteRetry> make(platform::RunLoop* loop = nullptr);
    ~WriteRetry();
    WriteRetry(const WriteRetry&) = delete;
    WriteRetry& operator=(const WriteRetry&) = delete;

    // Keeps an item under `key` (what it is, for the log and for forget),
    // behind what is kept already; `bytes`: about what its closures hold (the
    // delivery they read again). A key kept already keeps its place and takes
    // the new closures (the same record failed again). `conversation`: what
    // later records wait behind it for (empty: none). False when the retry
    // is full: nothing was kept, and nothing of it runs.
    [[nodiscard]] bool keep(std::string key, std::size_t bytes, Apply apply, Done done = {},
                            Dropped dropped = {}, KeptFor life = KeptFor::Session,
                            std::string conversation = {});
    // `key` was stored another way (the service delivered the record again):
    // it is not applied again. True when it was kept.
    bool forget(std::string_view key);
    // Drops everything kept, and runs their `dropped` (outside the lock); an
    // item being applied at the time does not run its `done`.
    void clear();
    // Ends what is kept with `life`: a logout drops the session's items,
    // another account's login everything. Items kept before this are the
    // life's current generation's.
    void endWith(std::shared_ptr<LoginLife> life);

    // The store wrote: the next turn runs now rather than after the back-off.
    void turnNow();

    // What asks the service for what it holds again (the link's reconnect;
    // run on the retry's loop). The service delivers again what was never
    // acknowledged only when asked, and while the link stays up nothing else
    // asks: so once the items drain after a pushed record was left at the
    // service (leftAtTheService), `ask` runs once. Until then the ids of the
    // records left there stay owed (OwedRecords::askedAgain).
    void askAgainWith(std::function<void()> ask);
    // A pushed record the retry had no room for was left unacknowledged at
    // the service.
    void leftAtTheService();
    // What an item's apply returns when its writes are in but it waits for
    // an earlier record the service still holds: with a record left at the
    // service, the retry asks now rather than once it drains (it would not).
    static Status waitsForTheService(const std::string& what);
    // True, on the applying thread, while an item kept for the account is
    // applied after the login it was kept in ended.
    static bool applyingAfterItsLogin() { return tAfterItsLogin; }

    std::size_t size() const;
    // About what the kept items hold.
    std::size_t bytes() const;
    bool holds(std::string_view key) const;
    bool holdsConversation(std::string_view conversation) const;
    // The records of the inbound gate kept here, and which of them passed.
    KeptRecords& kept() { return kept_; }

  private:
    struct Item {
        std::string key;
        Apply apply;
        Done done;
        Dropped dropped;
        KeptFor life;
        LoginLife::Generation generation;  // the login it was kept in
        std::size_t bytes;
        std::string conversation;
    };
    using Items = std::list<std::shared_ptr<Item>>;
    Items::iterator findLocked(std::string_view key);
    void eraseLocked(Items::iterator it);
    void countLocked(const Item& item, bool in);
    // Drops the session's items (or all), and runs their `dropped`.
    void drop(bool sessionOnly);
    // What applying an item came to.
    enum class Applied {
        Committed,
        Failed,     // the store still does not write: tried again later
        Waits,      // waits for a record the service holds: tried again later
        LifeEnded,  // refused: its login ended, and it is dropped
    };
    // Applies `item` under applyMutex_.
    Applied applyOnce(const Item& item);
    explicit WriteRetry(platform::RunLoop* loop);
    // Arms the next turn after the current back-off; caller holds mutex_.
    void armLocked();
    void turn();

    mutable std::mutex mutex_;
    platform::RunLoop* loop_;
    std::unique_ptr<platform::LoopThread> ownThread_;
    Items items_;                                                  // in the order first kept
    std::unordered_map<std::string_view, Items::iterator> byKey_;  // views of the items' keys
    std::unordered_map<std::string, std::size_t> conversations_;   // items of each
    std::size_t bytes_ = 0;
    std::chrono::milliseconds delay_ = kFirstDelay;
    bool armed_ = false;  // a turn is on its way (a timer, or turnNow's task)
    platform::TimerId timer_ = 0;
    // Moves on at every clear: an item applied across a clear is not done.
    std::uint64_t epoch_ = 0;
    std::shared_ptr<const LoginLife> life_;  // set once, by endWith, before any item
    // Held while an item is applied; another account's end takes it after
    // dropping the items, to wait for an apply already running.
    std::mutex applyMutex_;
    LoginLife::Subscription lifeEnd_;
    KeptRecords kept_;  // cleared with the items
    std::function<void()> askAgain_;
    // A pushed record was left at the service since it was last asked (the
    // session's: a login's end asks anew).
    bool leftAtService_ = false;
    // Set while an item kept in an earlier login of the account is applied.
    static inline thread_local bool tAfterItsLogin = false;
};

}  // namespace yx::store
