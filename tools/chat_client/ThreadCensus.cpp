// Which threads this process makes, and which of malloc's arenas they leave
// their memory in: a long run tells from it whether calls and transfers keep
// making fresh threads (each one may take an arena of its own, whose freed
// memory malloc keeps). Every thread of the process starts through
// pthread_create, which this program defines over the C library's (the
// executable's definition comes first for every library it loads), so the
// SDK's and its libraries' threads are all counted. Not under the
// sanitizers, which define it themselves.

#include "Driver.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define YX_CENSUS_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define YX_CENSUS_OFF 1
#endif

namespace chat_client {

namespace {

#if !defined(YX_CENSUS_OFF) && defined(__GLIBC__)

// The arena a chunk of `p` belongs to: a chunk of another arena than the main
// one says so in its size field, and lies in a heap aligned to the heap's
// largest size, whose first word names its arena. nullptr: the main arena.
const void* arenaOf(void* p) {
    constexpr std::uintptr_t kNonMainArena = 0x4;
    constexpr std::uintptr_t kHeapMaxSize = 2 * 4 * 1024 * 1024 * sizeof(long);
    const std::uintptr_t header = reinterpret_cast<std::uintptr_t>(p) - sizeof(std::uintptr_t);
    const auto size = *reinterpret_cast<const std::uintptr_t*>(header);
    if (!(size & kNonMainArena)) return nullptr;
    return *reinterpret_cast<void* const*>(reinterpret_cast<std::uintptr_t>(p) &
                                           ~(kHeapMaxSize - 1));
}

// Thread names without their digits ("queue12:src" -> "queue:src"), so each
// call's elements count under one name.
std::string kindOf(const char* name) {
    std::string out;
    for (const char* c = name; *c; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c))) out += *c;
    }
    return out.empty() ? "?" : out;
}

struct Census {
    std::mutex mutex;
    std::atomic<std::uint64_t> created{0};
    // Arenas in the order threads first came to them: a new arena goes to the
    // front of malloc's list, so malloc_info's heap N (N >= 1) is the N-th from
    // the end of this list. Near enough: two threads that start at once may
    // come in either order, and an arena made before a thread's first
    // allocation here (none is known) would shift the rest by one.
    std::vector<const void*> arenas;
    struct Use {
        const void* arena;
        std::string kind;
        std::uint64_t ended = 0;
    };
    std::vector<Use> ended;                              // kinds of ended threads, per arena
    std::vector<std::pair<pid_t, const void*>> running;  // tid, arena

    void started(pid_t tid, const void* arena) {
        std::lock_guard lock(mutex);
        bool known = false;
        for (const void* a : arenas) known = known || a == arena;
        if (!known && arena) arenas.push_back(arena);
        running.emplace_back(tid, arena);
    }
    void finished(pid_t tid, const std::string& kind) {
        std::lock_guard lock(mutex);
        const void* arena = nullptr;
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->first == tid) {
                arena = it->second;
                running.erase(it);
                break;
            }
        }
        for (auto& u : ended) {
            if (u.arena == arena && u.kind == kind) {
                ++u.ended;
                return;
            }
        }
        ended.push_back({arena, kind, 1});
    }
};

Census& census() {
    static auto* c = new Census;  // threads may end after the statics
    return *c;
}

struct Start {
    void* (*fn)(void*);
    void* arg;
};

void* startThread(void* raw) {
    const Start start = *static_cast<Start*>(raw);
    std::free(raw);
    const pid_t tid = ::gettid();
    // The thread's first allocation is what ties it to an arena.
    void* probe = std::malloc(32);
    census().started(tid, arenaOf(probe));
    std::free(probe);
    struct AtEnd {
        pid_t tid;
        ~AtEnd() {
            char name[17] = {};
            (void)::prctl(PR_GET_NAME, name);
            census().finished(tid, kindOf(name));
        }
    } atEnd{tid};
    return start.fn(start.arg);
}

#endif

}  // namespace

json threadCensus() {
#if !defined(YX_CENSUS_OFF) && defined(__GLIBC__)
    // malloc's own figures per arena: bytes it has from the system and the
    // free bytes among them (fast bins and the rest, the top chunk included).
    struct Heap {
        std::uint64_t system = 0, free = 0;
    };
    std::vector<Heap> heaps;
    {
        char* text = nullptr;
        std::size_t length = 0;
        if (FILE* f = ::open_memstream(&text, &length)) {
            (void)::malloc_info(0, f);
            std::fclose(f);
        }
        const std::string xml(text ? text : "", length);
        std::free(text);
        const auto field = [&](std::size_t from, std::size_t to, const char* tag) -> std::uint64_t {
            const std::size_t at = xml.find(tag, from);
            if (at == std::string::npos || at > to) return std::uint64_t{0};
            const std::size_t size = xml.find("size=\"", at);
            return size == std::string::npos ? 0 : std::strtoull(&xml[size + 6], nullptr, 10);
        };
        for (std::size_t at = xml.find("<heap nr="); at != std::string::npos;) {
            const std::size_t end = xml.find("</heap>", at);
            if (end == std::string::npos) break;
            heaps.push_back(
                {field(at, end, "<system type=\"current\""),
                 field(at, end, "<total type=\"fast\"") + field(at, end, "<total type=\"rest\"")});
            at = xml.find("<heap nr=", end);
        }
    }
    auto& c = census();
    std::lock_guard lock(c.mutex);
    const auto arenaAt = [&](std::size_t nr) -> const void* {
        if (nr == 0 || nr > c.arenas.size()) return nullptr;
        return c.arenas[c.arenas.size() - nr];
    };
    // Thread names of the process now, by thread id.
    const auto liveName = [](pid_t tid) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
        std::string name;
        std::getline(in, name);
        return kindOf(name.c_str());
    };
    // Each arena's anonymous memory the system holds for it (smaps), which
    // malloc's figures do not tell: a free page handed back still counts as
    // free there. The main arena lies in the "[heap]" mapping, another in the
    // heap its own header opens (an arena this large has one heap only).
    std::map<std::uintptr_t, std::uint64_t> residentAt;  // mapping start -> bytes
    std::uint64_t mainResident = 0;
    {
        std::ifstream in("/proc/self/smaps");
        std::string line;
        std::uint64_t* into = nullptr;
        while (std::getline(in, line)) {
            if (line.rfind("Anonymous:", 0) == 0) {
                if (into) *into += std::strtoull(line.c_str() + 10, nullptr, 10) * 1024;
                continue;
            }
            char* rest = nullptr;
            const std::uintptr_t start = std::strtoull(line.c_str(), &rest, 16);
            if (!rest || *rest != '-') continue;
            if (line.find("[heap]") != std::string::npos)
                into = &mainResident;
            else
                into = &residentAt[start];
        }
    }
    const auto residentOf = [&](std::size_t nr, const void* arena) -> std::uint64_t {
        if (nr == 0) return mainResident;
        if (!arena) return 0;
        constexpr std::uintptr_t kHeapMaxSize = 2 * 4 * 1024 * 1024 * sizeof(long);
        const auto it =
            residentAt.find(reinterpret_cast<std::uintptr_t>(arena) & ~(kHeapMaxSize - 1));
        return it == residentAt.end() ? 0 : it->second;
    };
    json arenas = json::array();
    for (std::size_t nr = 0; nr < heaps.size(); ++nr) {
        const void* arena = arenaAt(nr);
        json threads = json::object();
        if (nr == 0 || arena) {
            for (const auto& [tid, a] : c.running) {
                if (a != arena) continue;
                json& n = threads["running"][liveName(tid)];
                n = n.is_number() ? n.get<int>() + 1 : 1;
            }
            for (const auto& u : c.ended) {
                if (u.arena == arena) threads["ended"][u.kind] = u.ended;
            }
        }
        char address[24] = "main";
        if (nr > 0) std::snprintf(address, sizeof address, "%p", arena);
        arenas.push_back({{"nr", nr},
                          {"address", address},
                          {"systemBytes", heaps[nr].system},
                          {"freeBytes", heaps[nr].free},
                          {"residentBytes", residentOf(nr, arena)},
                          {"threads", threads}});
    }
    return {{"threadsCreated", c.created.load()}, {"arenas", arenas}};
#else
    return {{"threadsCreated", nullptr}, {"arenas", json::array()}};
#endif
}

}  // namespace chat_client

#if !defined(YX_CENSUS_OFF) && defined(__GLIBC__)
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    auto* start = static_cast<chat_client::Start*>(std::malloc(sizeof(chat_client::Start)));
    if (!start) return EAGAIN;
    *start = {fn, arg};
    const int rc = real(thread, attr, chat_client::startThread, start);
    if (rc != 0)
        std::free(start);
    else
        ++chat_client::census().created;
    return rc;
}
#endif
