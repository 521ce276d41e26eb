#pragma once
// What the group files of the contact store share: reading the service's
// records, building listed requests, and handing a request's callback its
// outcome.

#include <YXErrorDomain.h>
#include <YXSettings.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contacts/ContactStoreImpl.h"
#include "platform/Status.h"
#include "proto/WireValues.h"

namespace yx::contacts::group {

// Marks the requests of one group pull with the pull's number. Never sent on
// the wire: the link encodes only the keys a kind reads.
inline constexpr char kGroupPullKey[] = "groupPullNumber";

// The group-status value of a notice that records a removal, a leave or the
// group's end; other notices take the group's own kind (Impl::noticeStatus).
inline constexpr std::int64_t kEndNoticeStatus = 3;

inline std::string ownNumber() {
    return YXSettings::getLoginId().value_or(std::string());
}

inline std::string text(const yx::Dictionary& d, const char* key) {
    return yx::getString(d, key).value_or(std::string());
}

// A list of strings under the key; anything else reads as empty.
inline std::vector<std::string> strings(const yx::Dictionary& d, const char* key) {
    std::vector<std::string> out;
    const yx::Value* v = yx::find(d, key);
    if (!v || !v->listPtr()) return out;
    for (const auto& e : *v->listPtr())
        if (const std::string* s = e.stringPtr()) out.push_back(*s);
    return out;
}

inline bool containsText(const std::string& s, std::string_view part) {
    return s.find(part) != std::string::npos;
}

inline bool contains(const std::vector<std::string>& list, const std::string& value) {
    for (const auto& e : list)
        if (e == value) return true;
    return false;
}

// The pattern with its one "%@" filled.
inline std::string format1(std::string_view pattern, const std::string& value) {
    const auto at = pattern.find("%@");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string out(pattern.substr(0, at));
    out += value;
    out += pattern.substr(at + 2);
    return out;
}

// Builds a request from pairs in order: a missing value leaves out its pair
// and every later one.
class Listed {
  public:
    Listed& add(const char* key, std::optional<yx::Value> value) {
        if (open_ && value)
            request_[key] = std::move(*value);
        else
            open_ = false;
        return *this;
    }
    YXRequest take() { return std::move(request_); }

  private:
    YXRequest request_;
    bool open_ = true;
};

// The handler a request of ours carries as it was registered (the sender's
// own copy; an answered request reaches its receiver without it).
inline yx::CompletionHandler handlerOf(const YXRequest& request) {
    const yx::Value* v = yx::find(request, kQZCompletionHandler);
    const yx::CompletionHandler* h = v ? v->handlerPtr() : nullptr;
    return h ? *h : nullptr;
}

// Calls an answered request's completion on the main loop with `argument` and the outcome.
inline void callBack(YXContactStore::Impl& impl, yx::Completion done, yx::Dictionary argument,
                     const yx::Status& status) {
    if (!done) return;
    impl.mainLoop.post(std::move(done).calledWith(std::move(argument), status.errorOrNull()));
}

// The service's return code as a Status: a failure in the client's domain,
// described by `textOnFailure`, unless it is 200.
inline yx::Status answerStatus(std::int64_t rc, const char* textOnFailure) {
    if (rc == retcodes::k200Ok) return {};
    return YXError{YXClientErrorDomain, rc, textOnFailure};
}

}  // namespace yx::contacts::group
