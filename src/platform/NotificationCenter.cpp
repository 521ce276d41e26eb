// Publish and subscribe of named notifications.

#include <yx/NotificationCenter.h>

#include <yx/RunLoop.h>

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace yx::platform {

namespace {

struct Entry {
    ObserverToken token;
    const void* object;  // sender filter; null matches every sender
    NotificationCenter::Observer fn;
    // Cleared on removal: a delivery that copied this entry before the removal
    // skips it from then on.
    std::atomic<bool> alive{true};

    bool accepts(const void* sender) const { return object == nullptr || object == sender; }
};

using EntryList = std::vector<std::shared_ptr<Entry>>;  // in the order added (= token order)

struct Core {
    std::mutex mutex;
    ObserverToken nextToken = 1;
    std::map<std::string, EntryList, std::less<>> byName;  // "" holds the observers of every name
    std::unordered_map<ObserverToken, std::string> nameOf;
    // Posted with postOnMainHeldForFirstObserver and taken by no observer of
    // their name yet, by name.
    std::map<std::string, std::vector<Notification>, std::less<>> held;
    static constexpr std::size_t kHeldPerName = 8;

    // With `mutex` held: whether an observer of `n`'s own name takes it.
    bool namedObserverTakes(const Notification& n) const {
        const auto it = byName.find(n.name);
        if (it == byName.end()) return false;
        for (const auto& e : it->second)
            if (e->accepts(n.object)) return true;
        return false;
    }

    // The observers of one notification, in the order they were added.
    EntryList matching(const Notification& n) {
        std::lock_guard lock(mutex);
        return matchingLocked(n);
    }
    EntryList matchingLocked(const Notification& n) {
        const EntryList* named = nullptr;
        const EntryList* all = nullptr;
        if (auto it = byName.find(n.name); it != byName.end() && !n.name.empty())
            named = &it->second;
        if (auto it = byName.find(std::string_view{}); it != byName.end()) all = &it->second;
        EntryList out;
        out.reserve((named ? named->size() : 0) + (all ? all->size() : 0));
        // Both lists are in token order; merge them to keep the order of addition.
        auto take = [&](const EntryList* list, std::size_t& i) {
            const auto& e = (*list)[i++];
            if (e->accepts(n.object)) out.push_back(e);
        };
        std::size_t i = 0, j = 0;
        const std::size_t ni = named ? named->size() : 0, nj = all ? all->size() : 0;
        while (i < ni || j < nj) {
            if (j == nj || (i < ni && (*named)[i]->token < (*all)[j]->token))
                take(named, i);
            else
                take(all, j);
        }
        return out;
    }
};

// No lock is held while an observer runs: it may add, remove or post.
void deliverTo(const EntryList& entries, const Notification& n) {
    for (const auto& e : entries) {
        if (e->alive.load(std::memory_order_acquire)) e->fn(n);
    }
}

void deliver(Core& core, const Notification& n) {
    deliverTo(core.matching(n), n);
}

}  // namespace

struct NotificationCenter::Impl {
    // Shared with tasks posted to the main queue, which do nothing once the
    // centre is gone.
    std::shared_ptr<Core> core = std::make_shared<Core>();
};

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may be removed, and notifications posted, while
    // the process exits.
    static NotificationCenter& center = *std::make_unique<NotificationCenter>().release();
    return center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}

NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::string name, Observer fn, const void* object) {
    if (!fn) return 0;
    Core& core = *impl_->core;
    auto entry = std::make_shared<Entry>();
    entry->object = object;
    entry->fn = std::move(fn);
    std::vector<Notification> heldForIt;
    ObserverToken token = 0;
    {
        std::lock_guard lock(core.mutex);
        token = entry->token = core.nextToken++;
        core.nameOf.emplace(token, name);
        if (const auto held = core.held.find(name); held != core.held.end() && !name.empty()) {
            auto& list = held->second;
            for (auto it = list.begin(); it != list.end();) {
                if (entry->accepts(it->object)) {
                    heldForIt.push_back(std::move(*it));
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
            if (list.empty()) core.held.erase(held);
        }
        core.byName[std::move(name)].push_back(entry);
    }
    // Called out with no lock held, on the main queue as it was posted.
    for (auto& n : heldForIt) {
        RunLoop::main().post([entry, n = std::move(n)] {
            if (entry->alive.load(std::memory_order_acquire)) entry->fn(n);
        });
    }
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    Core& core = *impl_->core;
    std::shared_ptr<Entry> removed;  // released after the lock: its captures may call back
    std::lock_guard lock(core.mutex);
    const auto it = core.nameOf.find(token);
    if (it == core.nameOf.end()) return;
    const auto list = core.byName.find(it->second);
    core.nameOf.erase(it);
    if (list == core.byName.end()) return;
    auto& entries = list->second;
    for (auto e = entries.begin(); e != entries.end(); ++e) {
        if ((*e)->token != token) continue;
        removed = std::move(*e);
        removed->alive.store(false, std::memory_order_release);
        entries.erase(e);
        break;
    }
    if (entries.empty()) core.byName.erase(list);
}

void NotificationCenter::post(const Notification& n) {
    deliver(*impl_->core, n);
}

void NotificationCenter::post(std::string name, const void* object, Dictionary userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::postOnMain(Notification n) {
    RunLoop::main().post([weak = std::weak_ptr<Core>(impl_->core), n = std::move(n)] {
        if (auto core = weak.lock()) deliver(*core, n);
    });
}

void NotificationCenter::postOnMainHeldForFirstObserver(Notification n) {
    RunLoop::main().post([weak = std::weak_ptr<Core>(impl_->core), n = std::move(n)] {
        auto core = weak.lock();
        if (!core) return;
        EntryList observers;
        {
            // Looked at, held and matched under one lock, so that an observer
            // added meanwhile either is among these or finds it held: never both.
            std::lock_guard lock(core->mutex);
            if (!n.name.empty() && !core->namedObserverTakes(n)) {
                auto& list = core->held[n.name];
                if (list.size() == Core::kHeldPerName) list.erase(list.begin());
                list.push_back(n);
            }
            observers = core->matchingLocked(n);  // of every name too
        }
        deliverTo(observers, n);
    });
}

}  // namespace yx::platform
