// Which calls use each engine audio session, and which of them owns it.

#include "calls/AudioSessionUsers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace yx::calls {

namespace {

// The call pointer serves only as an identity here: it is compared, never dereferenced.
struct User {
    const void* call;
    bool taken;  // placed or answered by the user, not only ringing
    AudioRoute wanted;
};

// One mutex guards both maps. Each list stays in join order, which ownership relies on, so entries
// must not be reordered.
struct Users {
    std::mutex mutex;
    std::map<const rtc::AudioSession*, std::vector<User>> bySession;
    // The route each session was last given (it outlives its users).
    std::map<const rtc::AudioSession*, AudioRoute> routed;
};

// Join order decides, not the order of answering: with A ringing and B taken, B owns, but once A
// is taken too, A does. The pointer leads into the list, so use it only under the lock and before
// the list changes.
const User* ownerEntry(const std::vector<User>& list) {
    if (list.empty()) return nullptr;
    for (const User& u : list)
        if (u.taken) return &u;
    return &list.front();
}

// The oldest taken call, else the oldest.
const void* ownerOf(const std::vector<User>& list) {
    const User* owner = ownerEntry(list);
    return owner ? owner->call : nullptr;
}

std::vector<User>::iterator find(std::vector<User>& list, const void* call) {
    return std::find_if(list.begin(), list.end(), [call](const User& u) { return u.call == call; });
}

Users& users() {
    static auto* u = new Users();  // lives as long as the process
    return *u;
}

}  // namespace

bool AudioSessionUsers::join(const rtc::AudioSession& session, const void* call, bool taken) {
    Users& u = users();
    std::lock_guard lock(u.mutex);
    auto& list = u.bySession[&session];
    // Joining again keeps the entry's place, its wish and its `taken` flag, even if `taken` is now
    // true; only take() raises the flag.
    if (find(list, call) == list.end()) list.push_back({call, taken, {}});
    return ownerOf(list) == call;
}

bool AudioSessionUsers::take(const rtc::AudioSession& session, const void* call) {
    Users& u = users();
    std::lock_guard lock(u.mutex);
    const auto it = u.bySession.find(&session);
    if (it == u.bySession.end()) return false;
    const auto at = find(it->second, call);
    if (at == it->second.end()) return false;
    at->taken = true;
    return ownerOf(it->second) == call;
}

bool AudioSessionUsers::owns(const rtc::AudioSession& session, const void* call) {
    Users& u = users();
    std::lock_guard lock(u.mutex);
    const auto it = u.bySession.find(&session);
    return it != u.bySession.end() && ownerOf(it->second) == call;
}

AudioSessionUsers::Left AudioSessionUsers::leave(const rtc::AudioSession& session,
                                                 const void* call) {
    Users& u = users();
    std::lock_guard lock(u.mutex);
    const auto it = u.bySession.find(&session);
    if (it == u.bySession.end()) return Left::None;
    auto& list = it->second;
    const auto at = find(list, call);
    if (at == list.end()) return Left::None;
    // Ownership is read before the erase, since afterwards the list already names the next owner.
    const bool owner = ownerOf(list) == call;
    list.erase(at);
    if (!owner) return Left::User;
    if (!list.empty()) return Left::HandedOver;
    // Without an entry, routeDue() falls back to the default route; `routed` stays, so that change
    // is still seen.
    u.bySession.erase(it);
    return Left::LastOwner;
}

void AudioSessionUsers::want(const rtc::AudioSession& session, const void* call, AudioRoute route) {
    Users& u = users();
    std::lock_guard lock(u.mutex);
    const auto it = u.bySession.find(&session);
    if (it == u.bySession.end()) return;
    // A call that is not the owner has its wish stored as well, ready for when it becomes the
    // owner.
    if (const auto at = find(it->second, call); at != it->second.end()) at->wanted = route;
}

std::optional<AudioSessionUsers::RouteChange> AudioSessionUsers::routeDue(
    const rtc::AudioSession& session) {
    Users& u = users();
    std::lock_guard lock(u.mutex);
    AudioRoute to;
    if (const auto it = u.bySession.find(&session); it != u.bySession.end())
        if (const User* owner = ownerEntry(it->second)) to = owner->wanted;
    // A session seen for the first time starts as both flags false, so an earpiece wish gives no
    // change.
    AudioRoute& routed = u.routed[&session];
    if (routed == to) return std::nullopt;
    // Braced initialisers run left to right, so `from` gets the old route while `routed` takes the
    // new one. A first speaker wish gives {false, false} to {true, false}; asking again gives
    // nothing.
    return RouteChange{std::exchange(routed, to), to};
}

}  // namespace yx::calls
