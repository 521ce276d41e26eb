#pragma once
// The current login: the one notion of "whose session is this" that every
// component asks before it sends, stores, copies or announces something it
// started earlier. A life begins at start-up and ends at a logout or at a
// login with another account id (when it is asked, or failing that when it is
// accepted); whatever a life started (a pending request, a
// transfer, a history-sync run, a status post, a per-account setting) ends
// with it, once.
//
// A component that starts work takes the current generation and, when the work
// completes, asks isCurrent(generation) before it acts; one that keeps work
// (queues, maps, handlers) also subscribes with onEnd() and cancels it there.
// A login with the same account id (a reconnect) does not end the life.
//
// Thread-safe. Listeners run on the thread that ends the life, outside the
// internal lock, in the order they subscribed; a listener may call current()
// and isCurrent() (the generation has already moved on) but must not end the
// life again from inside.

#include <yx/Value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace yx {

// Why a life ended; the cancellation error a handler gets names it.
enum class LifeEnd { Logout, AccountSwitch };

// The error every completion handler of a life that ended gets:
// {YXRequestEndedErrorDomain, YXRequestEndedLoggedOut or
// YXRequestEndedAccountSwitched, text}.
Error lifeEndedError(LifeEnd why);

class LoginLife {
  public:
    using Generation = std::uint64_t;
    using Listener = std::function<void(Generation ended, LifeEnd why)>;

    // Keeps a listener subscribed while it lives; destroying it (or the life)
    // unsubscribes. Destroying (or assigning over) it waits for a call of the
    // listener already running on another thread, so that what the listener
    // captured may go right after; from within the listener itself it does not
    // wait. Move-only.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();

      private:
        friend class LoginLife;
        struct Slot;
        void cancel() noexcept;
        std::shared_ptr<Slot> slot_;
    };

    LoginLife();
    ~LoginLife();
    LoginLife(const LoginLife&) = delete;
    LoginLife& operator=(const LoginLife&) = delete;

    Generation current() const;
    bool isCurrent(Generation generation) const { return generation == current(); }

    // Ends the current life: the generation moves on first, then every
    // listener is told. Nothing happens for the same reason twice in a row
    // without a login in between (a logout answered after logout() ended it).
    void end(LifeEnd why);
    // A login was accepted for `accountId`. With another id than the life's
    // own, the life ends (LifeEnd::AccountSwitch) and the new one takes the id
    // in one step, before the listeners are told (accountId() already gives
    // the new id to them); with the same id, or when the life has no id yet,
    // nothing ends. Returns true when a life ended.
    bool loggedIn(std::string_view accountId);
    // Another account's login was asked: the life ends now
    // (LifeEnd::AccountSwitch) and the next takes `accountId`, with no account
    // active until that login is accepted (loggedIn with the same id). Returns
    // true when a life ended (false for the life's own id).
    bool switchTo(std::string_view accountId);
    // Whether an account holds the session: false from a logout, and from
    // another account's login asked, until a login is accepted. What the user
    // writes while none does has no account to be kept for.
    bool accountActive() const;
    // Whether a new send goes out at once, or stays pending for the retry
    // after the login, which sends it behind what was pending before it. Held
    // from a login asked (or a lost link) until the login's retry is queued.
    bool sendsOpen() const;
    void holdSends();
    void openSends();
    // True when another account's login ended life `generation` or one after
    // it: what that life kept in the store has gone with the tables.
    bool switchedSince(Generation generation) const;
    // The account id of the current life ("" before its first login).
    std::string accountId() const;

    [[nodiscard]] Subscription onEnd(Listener listener);
    // Tells `listener` of the next end only; the life keeps it until then
    // (and lets it go unheard when the life itself goes).
    void onNextEnd(Listener listener);

  private:
    struct Listeners;
    void tell(Generation ended, LifeEnd why);
    mutable std::mutex mutex_;
    Generation generation_ = 1;
    std::string accountId_;
    bool endedSinceLogin_ = false;
    bool awaitingLogin_ = false;  // another account's login asked, not yet accepted
    bool sendsHeld_ = false;
    Generation lastSwitched_ = 0;  // the latest life another account's login ended
    std::shared_ptr<Listeners> listeners_;
};

}  // namespace yx
