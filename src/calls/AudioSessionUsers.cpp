#include "calls/AudioSessionUsers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace yx::calls {

namespace {

struct Users {
    std::mutex mutex;
    std::map<const rtc::AudioSession*, std::vector<const void*>> bySession;
};

Users& users() {
    static auto* u = new Users();  // lives as long as the process
    return *u;
}

}  // namespace

bool AudioSessionUsers::join(const rtc::AudioSession& session, const void* call) {
    Users& u = users();
    std::lock_guard lock(u.mutex);
    auto& list = u.bySession[&session];
    if (std::find(list.begin(), list.end(), call) == list.end()) list.push_back(call);
    return list.front() == call;
}

bool AudioSessionUsers::owns(const rtc::AudioSession& session, const void* call) {
    Users& u = users();
    std::lock_guard lock(u.mutex);
    const auto it = u.bySession.find(&session);
    return it != u.bySession.end() && !it->second.empty() && it->second.front() == call;
}

AudioSessionUsers::Left AudioSessionUsers::leave(const rtc::AudioSession& session,
                                                 const void* call) {
    Users& u = users();
    std::lock_guard lock(u.mutex);
    const auto it = u.bySession.find(&session);
    if (it == u.bySession.end()) return Left::None;
    auto& list = it->second;
    const auto at = std::find(list.begin(), list.end(), call);
    if (at == list.end()) return Left::None;
    const bool owner = at == list.begin();
    list.erase(at);
    if (!owner) return Left::User;
    if (!list.empty()) return Left::HandedOver;
    u.bySession.erase(it);
    return Left::LastOwner;
}

}  // namespace yx::calls
