// Typing, presence, deletions, the disappearing setting, the hand-driven
// clock and the memory figures of yx_chat_client.

#include "Driver.h"

#include <YXChat.h>
#include <YXDataStore.h>
#include <yx/RunLoop.h>

#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>

#include "store/StoreSeams.h"

namespace chat_client {

namespace {

// {"to": number} or {"group": id}.
std::shared_ptr<YXChat> conversation(const json& args) {
    auto chat = args.contains("group")
                    ? YXChat::initForGroup_withDelegate(args.at("group").get<std::string>())
                    : YXChat::initForNumber_withDelegate(args.at("to").get<std::string>());
    if (!chat) throw std::runtime_error("no chat object (is the client built?)");
    return chat;
}

}  // namespace

void addExtrasCommands(std::map<std::string, Command>& c,
                       std::shared_ptr<yx::platform::ManualTimeSource> manualTime) {
    c["typing"] = [](const json& args) {
        conversation(args)->sendTypingStatus(args.value("typing", true));
        done("typing");
    };
    c["presence"] = [](const json& args) {
        conversation(args)->getPresenceStatus();
        done("presence");
    };
    // {"id", "how": "local" | "remote" | "both" | "everyone"}
    c["delete"] = [](const json& args) {
        auto chat = conversation(args);
        const std::string id = args.at("id").get<std::string>();
        const std::string how = args.value("how", std::string("everyone"));
        if (how == "local" || how == "remote")
            chat->deleteChat_forRemote(id, how == "remote");
        else if (how == "both")
            chat->deleteChat(id);
        else
            chat->deleteChatForAllWithChatID_isGroupChat(id, args.contains("group"));
        done("delete");
    };
    c["disappear"] = [](const json& args) {
        const std::string id =
            conversation(args)->setDisappearSettingsOnChatWithTime(args.at("option").get<int>());
        emit({{"event", "result"}, {"cmd", "disappear"}, {"messageId", id}});
    };
    // {"advanceMs"}: moves the store's device clock and the main loop's time
    // source together (only with --manual-clock).
    c["clock"] = [manualTime,
                  skew = std::make_shared<std::chrono::microseconds>(0)](const json& args) {
        if (!manualTime) throw std::runtime_error("not started with --manual-clock");
        const std::chrono::milliseconds by(args.at("advanceMs").get<std::int64_t>());
        *skew += by;
        yx::store::setDeviceClockSkew(*skew);
        manualTime->advance(by);
        done("clock");
    };
    // {"on"}: files of this process may not grow past 1 KiB, as on a full disk:
    // every write of the store fails until it is switched off again.
    c["diskFull"] = [](const json& args) {
        static const rlimit saved = [] {
            std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
            rlimit r{};
            if (::getrlimit(RLIMIT_FSIZE, &r) != 0) throw std::runtime_error("getrlimit failed");
            return r;
        }();
        rlimit limit = saved;
        if (args.value("on", true)) limit.rlim_cur = 1024;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
        done("diskFull");
    };
    // How many statements of the store waited for another connection's lock.
    c["busyWaits"] = [](const json&) {
        emit({{"event", "result"},
              {"cmd", "busyWaits"},
              {"count", YXDataStore::sharedInstance().busyWaitCount()}});
    };
    // Where the process's heap goes, so that a long run can tell SQLite's page
    // cache (bounded by the store's cache size) from memory that keeps growing:
    // SQLite's own allocations now and at their highest, the part of them that
    // is page cache, what malloc has handed out and holds free, and per arena
    // what it holds and which threads used it.
    c["memory"] = [](const json&) {
        sqlite3_int64 pageCache = 0, pageCacheHighest = 0;
        (void)sqlite3_status64(SQLITE_STATUS_PAGECACHE_OVERFLOW, &pageCache, &pageCacheHighest, 0);
        const struct mallinfo2 heap = ::mallinfo2();
        emit({{"event", "result"},
              {"cmd", "memory"},
              {"sqliteBytes", sqlite3_memory_used()},
              {"sqliteHighestBytes", sqlite3_memory_highwater(0)},
              {"sqlitePageCacheBytes", pageCache},
              {"sqlitePageCacheHighestBytes", pageCacheHighest},
              {"mallocInUseBytes", heap.uordblks + heap.hblkhd},
              {"mallocFreeBytes", heap.fordblks},
              // Blocks malloc gave from mmap of their own: once a large one is
              // freed glibc raises its threshold, and later ones of that size
              // come from the arenas.
              {"mallocMmapCount", heap.hblks},
              {"mallocMmapBytes", heap.hblkhd},
              {"census", threadCensus()}});
    };
    // Hands malloc's free pages back to the system, so that a long run can tell
    // memory the allocator keeps free from memory still in use.
    c["trim"] = [](const json&) {
        (void)::malloc_trim(0);
        done("trim");
    };
}

}  // namespace chat_client
