/*
 * Stands in for the chat, call and SMS sessions: each callback turns its response into a text of
 * the form operation:kind and appends it to a list that the test reads back with got(). The list
 * and its lock sit in a common base, so the fakes add only a fixed key or a call state.
 */
#pragma once
// Recording sessions for the controller's tests: each keeps the kinds it got,
// per operation, behind a lock (the concurrency tests route from several threads).

#include <YXKeys.h>
#include <YXSessionController.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace yx::test {

class Received {
  public:
    void add(const std::string& op, const YXResponse& r) {
        std::lock_guard lock(mutex_);
        // A response without an integer kind is recorded as -1: a chat response of kind 0 gives
        // "chat:0", one lacking the kind "chat:-1".
        got_.push_back(op + ":" + std::to_string(yx::getInt64(r, kQZMessageType).value_or(-1)));
    }
    std::vector<std::string> got() const {
        // The copy is made under the lock, so the caller can walk it while other threads go on
        // adding.
        std::lock_guard lock(mutex_);
        return got_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> got_;
};

class FakeChat : public XYChatDelegate, public Received {
  public:
    explicit FakeChat(std::string key = {}) : key(std::move(key)) {}
    void onChatResponse(const YXResponse& r) override { add("chat", r); }
    void onGroupChatResponse(const YXResponse& r) override { add("group", r); }
    void onSelfChatRequest(const YXResponse& r) override { add("self", r); }
    void onSelfGroupChatResponse(const YXResponse& r) override { add("selfGroup", r); }
    const std::string key;
};

class FakeCall : public XYCallSession, public Received {
  public:
    explicit FakeCall(std::int64_t state = 0) : state(state) {}
    void onCallResponse(const YXResponse& r) override { add("call", r); }
    std::int64_t getCallState() const override { return state.load(); }
    // Atomic, so a test can change it while another thread is in getCallState().
    std::atomic<std::int64_t> state;
};

class FakeSms : public XYSmsDelegate, public Received {
  public:
    explicit FakeSms(std::string key = {}) : key(std::move(key)) {}
    void onSMSResponse(const YXResponse& r) override { add("sms", r); }
    const std::string key;
};

}  // namespace yx::test
