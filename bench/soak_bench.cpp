// A long run of two clients, each in a driver process of its own
// (tools/chat_client), through the relay: what a client that runs for days
// must keep flat. For the time asked (default 5 minutes):
//   - texts both ways, about three a second from each side, each one read by
//     its receiver (a read receipt goes back);
//   - a photo from A every minute;
//   - a 20 s voice call every five minutes, the first after a minute;
//   - every ten minutes (the first at half a shorter run) both clients'
//     connections are cut at the relay, as a service restart cuts them, and
//     the clients reconnect.
// Every 10 s it samples each driver's anonymous memory (RssAnon, and from its
// smaps where it lies: malloc's main heap, its other arenas, thread stacks,
// libraries' data, the rest), descriptors and threads, the bytes its log files
// have grown by, and (the driver's "memory" command) SQLite's own memory,
// malloc's figures (its own mapped blocks among them: a process whose large
// blocks stop being mapped keeps them in its arenas once freed), the threads
// the driver has made so far and malloc's arenas: which hold memory free and
// which kinds of thread used them. An arena whose free memory grew by 256 KiB
// or more since the last sample is printed with the threads that used it. At
// the end it prints, per client, the slopes of the three after a warm-up (the
// first third of the run, at most ten minutes: the first photo and call set up
// what stays), the slope of anonymous memory less SQLite's (SQLite's page cache
// fills up to the store's cache size, which is bounded: the rest must stay
// flat) and of each place it lies in, the median send -> peer's notification
// latency of the first and of the last minute, and the log bytes per minute.
//
//   soak_bench --soak-minutes=30 [--soak-verbose] [--soak-texts-only] [--soak-trim]
//              [--soak-call-every=SECONDS] [benchmark flags]
//
// --soak-texts-only leaves out photos, calls and restarts, to see what texts
// alone cost. --soak-call-every=SECONDS places a call that often instead of
// every five minutes (30 s at least), so that a shorter run shows what calls
// leave. --soak-trim has each driver hand malloc's free pages back to the
// system before each sample: what stays is memory in use, so the slopes with it
// and without it tell the allocator's keeping from growth.
// YX_SOAK_CHAT_CLIENT=PATH runs that driver program instead of the one built
// beside this one, to set a run before a change beside one after it.
// YX_CHAT_CLIENT_HEAPTRACK=DIR in the environment runs both drivers under
// heaptrack (records in DIR); the process figures are then the heaptrack
// wrapper's, and only those the driver reports (SQLite's and malloc's, the
// latter with heaptrack's own bookkeeping) are the client's.
//
// It stops with an error when the S3 service (s3rver, from .cache/node in the
// source tree, where scripts/setup.sh puts it: a git worktree needs it linked
// from the main checkout) or the TURN server does not start.
//
// The figures are printed as they are at the end (standard output is a pipe or
// a file: it is flushed then).

#include <YXKeys.h>

#include "support/ChatClientProcess.h"
#include "support/NodeServices.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TurnServer.h"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using yx::test::ChatClientProcess;
using Line = ChatClientProcess::Line;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kA[] = "15550001";
constexpr char kB[] = "15550002";
constexpr std::int32_t kActiveWithSip = 6;

double gMinutes = 5;      // --soak-minutes
bool gVerbose = false;    // --soak-verbose: the drivers' whole log on standard error
bool gTextsOnly = false;  // --soak-texts-only: no photos, calls or restarts (memory per text)
bool gTrim = false;       // --soak-trim: the drivers trim malloc before each sample
constexpr auto kTextPeriod = 333ms;
constexpr auto kPhotoPeriod = 60s;
std::chrono::seconds gCallPeriod{300};  // --soak-call-every
constexpr auto kCallLength = 20s;
constexpr auto kRestartPeriod = 600s;
constexpr auto kSamplePeriod = 10s;
// When the calls, photos and restarts were, in seconds from the start, to read
// the arenas' growth against.
std::vector<std::string> gEvents;
void event(double at, const char* what) {
    char line[64];
    std::snprintf(line, sizeof line, "%.0f s %s", at, what);
    gEvents.emplace_back(line);
}
// The first third of the run, at most ten minutes: the first photo and call set
// up what stays, and slopes are taken after it.
double warmupSeconds() {
    return std::min(gMinutes * 60 / 3, 600.0);
}
// The store's page cache bound ("PRAGMA cache_size = -32768", KiB), on its one
// connection: SQLite's memory may grow up to about this much and then stays.
constexpr double kSqliteCacheBoundMiB = 32;

// A real JPEG (the sender makes its thumbnail from it).
std::string jpegBytes(int width, int height) {
    if (VIPS_INIT("yx-soak") != 0) return {};
    VipsImage* grey = nullptr;
    VipsImage* rgb = nullptr;
    void* buf = nullptr;
    std::size_t len = 0;
    std::string out;
    if (vips_xyz(&grey, width, height, nullptr) == 0 &&
        vips_cast(grey, &rgb, VIPS_FORMAT_UCHAR, nullptr) == 0 &&
        vips_jpegsave_buffer(rgb, &buf, &len, nullptr) == 0)
        out.assign(static_cast<const char*>(buf), len);
    g_free(buf);
    if (rgb) g_object_unref(rgb);
    if (grey) g_object_unref(grey);
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    if (n < 2) return 0;
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    return sxx == 0 ? 0 : sxy / sxx;
}

// A field of /proc/<pid>/status, in its own unit ("RssAnon" in kB, "Threads").
double procStatus(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size());
    }
    return 0;
}

// The process's anonymous memory by where it lies (KiB): malloc's main heap,
// the heaps of its other arenas (each mapped at a multiple of 64 MiB), thread
// stacks (a writable mapping just above its guard page), libraries' written
// data (private pages of mapped files: a library loaded late adds to it) and the
// rest (blocks malloc or a library mapped of their own).
struct AnonParts {
    double mainHeap = 0, arenaHeaps = 0, stacks = 0, files = 0, other = 0;
};
AnonParts anonParts(pid_t pid) {
    constexpr std::uintptr_t kHeapAlign = 64u << 20;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    AnonParts parts;
    std::string line;
    double* into = nullptr;
    std::uintptr_t lastEnd = 0;
    bool lastWasGuard = false;
    while (std::getline(in, line)) {
        if (line.rfind("Anonymous:", 0) == 0) {
            if (into) *into += std::atof(line.c_str() + 10);
            continue;
        }
        // A mapping's first line: "start-end perms offset dev inode [path]".
        char* rest = nullptr;
        const std::uintptr_t start = std::strtoull(line.c_str(), &rest, 16);
        if (!rest || *rest != '-') continue;
        const std::uintptr_t end = std::strtoull(rest + 1, &rest, 16);
        char perms[5] = {};
        char path[256] = {};
        (void)std::sscanf(rest, " %4s %*s %*s %*s %255s", perms, path);
        const bool adjoinsGuard = lastWasGuard && lastEnd == start;
        if (std::strcmp(path, "[heap]") == 0)
            into = &parts.mainHeap;
        else if (path[0] && path[0] != '[')
            into = &parts.files;
        else if (path[0] == 0 && start % kHeapAlign == 0)
            into = &parts.arenaHeaps;
        else if (path[0] == 0 && adjoinsGuard)
            into = &parts.stacks;
        else
            into = &parts.other;
        lastWasGuard = std::strcmp(perms, "---p") == 0 && path[0] == 0;
        lastEnd = end;
    }
    return parts;
}

double descriptors(pid_t pid) {
    std::error_code ec;
    double n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

struct Client {
    std::string number;
    fs::path documents;
    std::unique_ptr<ChatClientProcess> process;
    // Bytes seen so far of each log file (files roll and go; their bytes stay counted).
    std::map<std::string, std::uintmax_t> logSizes;
    std::vector<double> t, anonKiB, fds, threads, storedKiB;
    // The driver's "memory" answer at each sample (KiB): SQLite's allocations
    // (its page cache among them), and malloc's bytes in use and held free.
    std::vector<double> sqliteKiB, mallocInUseKiB, mallocFreeKiB;
    // Anonymous memory by where it lies, and malloc's own mmap blocks.
    std::vector<AnonParts> parts;
    std::vector<double> mmapCount, mmapKiB;
    // Threads made so far and malloc's arenas at each sample; each arena's free
    // bytes at the last sample, and the lines of arenas whose free memory grew.
    std::vector<double> threadsMade, arenas;
    std::vector<double> arenaFreeKiB;
    std::vector<std::string> arenaGrowth;
    nlohmann::json lastArenas;
    nlohmann::json warmArenas;  // the arenas once the warm-up is over
    double sqlitePageCacheHighestKiB = 0;
    // Send -> notification at the peer, with the time it was sent.
    std::vector<std::pair<double, double>> latencyMs;

    std::uintmax_t logBytes() {
        std::error_code ec;
        for (auto it = fs::directory_iterator(documents / ".caches" / "Logs", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            auto& seen = logSizes[it->path().filename().string()];
            seen = std::max(seen, it->file_size(ec));
        }
        std::uintmax_t sum = 0;
        for (const auto& [name, size] : logSizes) sum += size;
        return sum;
    }
    void sample(double at) {
        const pid_t pid = process->pid();
        if (gTrim) (void)process->call({{"cmd", "trim"}});
        t.push_back(at);
        anonKiB.push_back(procStatus(pid, "RssAnon"));
        parts.push_back(anonParts(pid));
        fds.push_back(descriptors(pid));
        threads.push_back(procStatus(pid, "Threads"));
        storedKiB.push_back(static_cast<double>(storedBytes()) / 1024);
        const auto memory = process->call({{"cmd", "memory"}});
        const auto kib = [&](const char* key) {
            return memory ? memory->value(key, 0.0) / 1024 : 0.0;
        };
        sqliteKiB.push_back(kib("sqliteBytes"));
        mallocInUseKiB.push_back(kib("mallocInUseBytes"));
        mallocFreeKiB.push_back(kib("mallocFreeBytes"));
        mmapCount.push_back(memory ? memory->value("mallocMmapCount", 0.0) : 0.0);
        mmapKiB.push_back(kib("mallocMmapBytes"));
        sqlitePageCacheHighestKiB =
            std::max(sqlitePageCacheHighestKiB, kib("sqlitePageCacheHighestBytes"));
        const auto census =
            memory ? memory->value("census", nlohmann::json::object()) : nlohmann::json::object();
        threadsMade.push_back(census.value("threadsCreated", 0.0));
        lastArenas = census.value("arenas", nlohmann::json::array());
        arenas.push_back(static_cast<double>(lastArenas.size()));
        if (warmArenas.is_null() && at >= warmupSeconds()) warmArenas = lastArenas;
        for (std::size_t i = 0; i < lastArenas.size(); ++i) {
            const double freeKiB = lastArenas[i].value("freeBytes", 0.0) / 1024;
            const double before = i < arenaFreeKiB.size() ? arenaFreeKiB[i] : 0;
            if (freeKiB - before >= 256) {
                char line[96];
                std::snprintf(line, sizeof line, "  %5.0f s: arena %zu free %.1f -> %.1f MiB, ", at,
                              i, before / 1024, freeKiB / 1024);
                arenaGrowth.push_back(line +
                                      lastArenas[i].value("threads", nlohmann::json{}).dump());
            }
            if (i < arenaFreeKiB.size())
                arenaFreeKiB[i] = freeKiB;
            else
                arenaFreeKiB.push_back(freeKiB);
        }
    }
    // The bytes of the client's files but its logs: mostly its store, whose
    // pages SQLite caches in anonymous memory (up to kSqliteCacheBound).
    std::uintmax_t storedBytes() const {
        std::error_code ec;
        std::uintmax_t sum = 0;
        for (auto it = fs::recursive_directory_iterator(documents, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && it->path().parent_path().filename() != "Logs")
                sum += it->file_size(ec);
        }
        return sum;
    }
};

ChatClientProcess::Match chatNotificationOf(const std::string& id) {
    return [id](const Line& l) {
        return ChatClientProcess::notification("ChatNotification")(l) &&
               l["userInfo"].value(kQZMessageID, "") == id;
    };
}
ChatClientProcess::Match callEvent(std::string what) {
    return [what = std::move(what)](const Line& l) {
        return l.value("event", "") == "call" && l.value("what", "") == what;
    };
}

class Soak {
  public:
    Soak() {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }

    // What stops the run, empty when it can start. A soak without photos or
    // calls would measure something else, so both services must start.
    std::string start() {
        if (!s3_.start()) return "the S3 service did not start: " + s3_.error();
        relay_.setStorage(s3_.loginStorage());
        if (!turn_.start()) return "the TURN server did not start: " + turn_.error();
        relay_.setTurnServer(yx::test::RelayService::TurnInfo{"127.0.0.1", turn_.port(),
                                                              turn_.username(), turn_.password()});
        a_ = launch(kA, "pw-a", "440");
        b_ = launch(kB, "pw-b", "880");
        if (!a_.process || !b_.process) return "a client did not log in";
        photo_ = dir_.path() / "photo.jpg";
        std::ofstream(photo_, std::ios::binary) << jpegBytes(640, 480);
        return {};
    }

    // One text from `from` to `to`, read by `to`; false when it did not arrive.
    bool text(Client& from, Client& to, double at) {
        const std::size_t mark = to.process->lineCount();
        const auto begin = Clock::now();
        const auto sent = from.process->call(
            {{"cmd", "text"}, {"to", to.number}, {"text", "soak text " + std::to_string(++n_)}});
        if (!sent) return false;
        const std::string id = sent->value("messageId", "");
        if (!to.process->waitFor(chatNotificationOf(id), mark, 10s)) return false;
        from.latencyMs.emplace_back(
            at, std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        to.process->command({{"cmd", "read"}, {"to", from.number}, {"ids", {id}}});
        return true;
    }

    // A photo from A; whether B was told of it is looked at once the run ends.
    void photo() {
        const std::size_t mark = b_.process->lineCount();
        const auto sent = a_.process->call(
            {{"cmd", "photo"}, {"to", kB}, {"path", photo_.string()}, {"fileName", "soak.jpg"}});
        photos_.emplace_back(sent ? sent->value("messageId", "") : "", mark);
    }
    // Photos B was not told of (within 30 s of the end for the last ones).
    std::size_t photosLost() {
        std::size_t lost = 0;
        for (const auto& [id, mark] : photos_) {
            if (id.empty() || !b_.process->waitFor(chatNotificationOf(id), mark, 30s)) ++lost;
        }
        return lost;
    }
    std::size_t photosSent() const { return photos_.size(); }

    bool callStart() {
        const std::size_t mark = b_.process->lineCount();
        const auto placed = a_.process->call({{"cmd", "call"}, {"to", kB}, {"video", false}});
        if (!placed || placed->value("code", -1) != 0) {
            std::printf("a call was not placed: %s\n", placed ? placed->dump().c_str() : "");
            return false;
        }
        if (!b_.process->waitFor(callEvent("incoming"), mark, 10s)) {
            std::printf("a call did not reach B\n");
            return false;
        }
        if (!b_.process->call({{"cmd", "answer"}})) {
            std::printf("B did not answer a call\n");
            return false;
        }
        return true;
    }
    void callEnd() {
        const std::size_t aMark = a_.process->lineCount();
        const std::size_t bMark = b_.process->lineCount();
        if (!a_.process->call({{"cmd", "end"}})) return;
        (void)a_.process->waitFor(callEvent("ended"), aMark, 10s);
        (void)b_.process->waitFor(callEvent("ended"), bMark, 10s);
    }

    void restart() {
        relay_.resetNow(kA);
        relay_.resetNow(kB);
    }

    Client& a() { return a_; }
    Client& b() { return b_; }

  private:
    Client launch(const std::string& number, const std::string& password, const char* tone) {
        Client c;
        c.number = number;
        c.documents = dir_.path() / number;
        // YX_SOAK_CHAT_CLIENT names another build of the driver (a run before a change).
        const char* program = std::getenv("YX_SOAK_CHAT_CLIENT");
        ChatClientProcess::Options o{program ? program : YX_CHAT_CLIENT,
                                     relay_.port(),
                                     files_.caCert,
                                     number,
                                     password,
                                     c.documents};
        o.extraArguments = {"--call-ice-address", "127.0.0.1", "--call-test-tone", tone};
        o.storageEndpoint = s3_.endpoint();
        o.verbose = gVerbose;
        c.process = std::make_unique<ChatClientProcess>(std::move(o));
        // A driver under heaptrack starts slower.
        const auto loginWait = std::getenv("YX_CHAT_CLIENT_HEAPTRACK") ? 120s : 20s;
        if (!c.process->waitFor(ChatClientProcess::state(kActiveWithSip), 0, loginWait))
            c.process.reset();
        return c;
    }

    yx::test::TempDir dir_{"yx-soak"};
    yx::test::TestCa ca_;
    yx::test::ServerIdentity identity_ = ca_.issueServer();
    yx::test::TestCaFiles files_ = ca_.writeTo(dir_.path(), identity_);
    yx::test::RelayService relay_{{identity_}};
    yx::test::S3Service s3_;
    yx::test::TurnServer turn_;
    Client a_, b_;
    std::vector<std::pair<std::string, std::size_t>> photos_;  // id, B's line count then
    fs::path photo_;
    long n_ = 0;
};

void report(Client& c, double minutes, std::uintmax_t logStart, double warmup) {
    std::vector<double> t, anon, anonLessSqlite, sqlite, mallocInUse, mallocFree, fds, threads;
    std::vector<double> mainHeap, arenaHeaps, stacks, files, other;
    for (std::size_t i = 0; i < c.t.size(); ++i) {
        if (c.t[i] < warmup) continue;
        t.push_back(c.t[i] / 3600);  // hours
        anon.push_back(c.anonKiB[i] / 1024);
        anonLessSqlite.push_back((c.anonKiB[i] - c.sqliteKiB[i]) / 1024);
        sqlite.push_back(c.sqliteKiB[i] / 1024);
        mallocInUse.push_back(c.mallocInUseKiB[i] / 1024);
        mallocFree.push_back(c.mallocFreeKiB[i] / 1024);
        mainHeap.push_back(c.parts[i].mainHeap / 1024);
        arenaHeaps.push_back(c.parts[i].arenaHeaps / 1024);
        stacks.push_back(c.parts[i].stacks / 1024);
        files.push_back(c.parts[i].files / 1024);
        other.push_back(c.parts[i].other / 1024);
        fds.push_back(c.fds[i]);
        threads.push_back(c.threads[i]);
    }
    std::vector<double> first, last;
    const double end = minutes * 60;
    for (const auto& [at, ms] : c.latencyMs) {
        if (at < 60) first.push_back(ms);
        if (at >= end - 60) last.push_back(ms);
    }
    const double logPerMinute = static_cast<double>(c.logBytes() - logStart) / minutes;
    std::printf(
        "client %s: anon %.1f -> %.1f MiB, slope %.2f MiB/h; fds %.0f -> %.0f, slope %.2f/h; "
        "threads %.0f -> %.0f, slope %.2f/h; latency median %.2f ms (first minute) -> %.2f ms "
        "(last minute), ratio %.2f; log %.1f KiB/min; texts sent %zu\n",
        c.number.c_str(), c.anonKiB.empty() ? 0 : c.anonKiB.front() / 1024,
        c.anonKiB.empty() ? 0 : c.anonKiB.back() / 1024, slope(t, anon),
        c.fds.empty() ? 0 : c.fds.front(), c.fds.empty() ? 0 : c.fds.back(), slope(t, fds),
        c.threads.empty() ? 0 : c.threads.front(), c.threads.empty() ? 0 : c.threads.back(),
        slope(t, threads), median(first), median(last),
        median(first) > 0 ? median(last) / median(first) : 0, logPerMinute / 1024,
        c.latencyMs.size());
    const auto mib = [](const std::vector<double>& kib) {
        return kib.empty() ? 0 : kib.back() / 1024;
    };
    std::printf(
        "client %s: anon less SQLite slope %.2f MiB/h; SQLite memory %.1f MiB (page cache at "
        "most %.1f MiB, bound %.0f MiB), slope %.2f MiB/h; malloc in use %.1f MiB, slope "
        "%.2f MiB/h; malloc held free %.1f MiB\n",
        c.number.c_str(), slope(t, anonLessSqlite), mib(c.sqliteKiB),
        c.sqlitePageCacheHighestKiB / 1024, kSqliteCacheBoundMiB, slope(t, sqlite),
        mib(c.mallocInUseKiB), slope(t, mallocInUse), mib(c.mallocFreeKiB));
    std::printf(
        "client %s: slopes (MiB/h) of malloc held free %.2f; of anonymous memory in the main heap "
        "%.2f, in other arenas' heaps %.2f, in thread stacks %.2f, in libraries' data %.2f, "
        "elsewhere %.2f\n",
        c.number.c_str(), slope(t, mallocFree), slope(t, mainHeap), slope(t, arenaHeaps),
        slope(t, stacks), slope(t, files), slope(t, other));
    // The course of the run, a line a minute: memory beside what explains it,
    // and the median latency of that minute's texts beside the bytes stored (a
    // latency that follows the history climbs with them; one that follows the
    // machine's load jumps about).
    std::printf(
        "client %s, minute: anonymous MiB / SQLite MiB / anonymous less SQLite MiB / malloc in "
        "use MiB / malloc free MiB / stored MiB / latency median ms / arenas / threads made / "
        "anonymous MiB in main heap, arena heaps, stacks, libraries' data, elsewhere / malloc "
        "mmap blocks, MiB\n",
        c.number.c_str());
    double nextMinute = 0;
    for (std::size_t i = 0; i < c.t.size(); ++i) {
        if (c.t[i] < nextMinute) continue;
        std::vector<double> minute;
        for (const auto& [at, ms] : c.latencyMs) {
            if (at >= c.t[i] && at < c.t[i] + 60) minute.push_back(ms);
        }
        // The last sample closes the run: no texts follow it.
        char latency[16] = "-";
        if (!minute.empty()) std::snprintf(latency, sizeof latency, "%.2f", median(minute));
        std::printf(
            "  %4.0f: %6.1f / %6.1f / %6.1f / %6.1f / %6.1f / %6.1f / %6s / %3.0f / %5.0f / "
            "%5.1f %5.1f %5.1f %5.1f %5.1f / %3.0f %5.1f\n",
            c.t[i] / 60, c.anonKiB[i] / 1024, c.sqliteKiB[i] / 1024,
            (c.anonKiB[i] - c.sqliteKiB[i]) / 1024, c.mallocInUseKiB[i] / 1024,
            c.mallocFreeKiB[i] / 1024, c.storedKiB[i] / 1024, latency, c.arenas[i],
            c.threadsMade[i], c.parts[i].mainHeap / 1024, c.parts[i].arenaHeaps / 1024,
            c.parts[i].stacks / 1024, c.parts[i].files / 1024, c.parts[i].other / 1024,
            c.mmapCount[i], c.mmapKiB[i] / 1024);
        nextMinute += 60;
    }
    std::printf("client %s, arenas whose free memory grew by 256 KiB or more in 10 s:\n",
                c.number.c_str());
    for (const auto& line : c.arenaGrowth) std::printf("%s\n", line.c_str());
    // Resident: the anonymous memory of the arena's heap the system holds (free
    // pages handed back do not count), after the warm-up and at the end.
    std::printf(
        "client %s, arenas at the end: nr, MiB from the system, MiB free, MiB resident after "
        "the warm-up -> at the end, threads\n",
        c.number.c_str());
    double warmResident = 0, endResident = 0;
    for (std::size_t i = 0; i < c.lastArenas.size(); ++i) {
        const auto& a = c.lastArenas[i];
        // malloc lists a new arena first: the same arena is found by its address.
        double warm = 0;
        for (const auto& w : c.warmArenas) {
            if (w.value("address", "") == a.value("address", "-"))
                warm = w.value("residentBytes", 0.0) / 1048576;
        }
        const double now = a.value("residentBytes", 0.0) / 1048576;
        warmResident += warm;
        endResident += now;
        std::printf("  %3zu: %6.1f / %6.1f / %5.2f -> %5.2f  %s\n", i,
                    a.value("systemBytes", 0.0) / 1048576, a.value("freeBytes", 0.0) / 1048576,
                    warm, now, a.value("threads", nlohmann::json{}).dump().c_str());
    }
    std::printf("client %s, arenas resident after the warm-up %.1f MiB, at the end %.1f MiB\n",
                c.number.c_str(), warmResident, endResident);
}

void BM_Soak(benchmark::State& state) {
    Soak soak;
    if (const std::string why = soak.start(); !why.empty()) return state.SkipWithError(why.c_str());
    std::printf("soak: %.1f min\n", gMinutes);
    const std::uintmax_t logA = soak.a().logBytes(), logB = soak.b().logBytes();
    std::size_t lost = 0, calls = 0, callsFailed = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        const auto end = begin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(gMinutes * 60));
        // The first call after a minute and the first restart 30 s past half a
        // short run (after the first call), so that a run of a few minutes has both.
        const auto runLength = end - begin;
        auto nextText = begin, nextPhoto = begin + kPhotoPeriod, nextCall = begin + 60s,
             nextRestart = begin + std::min<Clock::duration>(kRestartPeriod, runLength / 2 + 30s),
             nextSample = begin;
        if (gTextsOnly) nextRestart = nextPhoto = nextCall = end;
        bool inCall = false;
        Clock::time_point callEnds{};
        while (Clock::now() < end) {
            const auto now = Clock::now();
            const double at = std::chrono::duration<double>(now - begin).count();
            if (now >= nextSample) {
                soak.a().sample(at);
                soak.b().sample(at);
                nextSample += kSamplePeriod;
            }
            if (now >= nextRestart) {
                event(at, "restart");
                soak.restart();
                nextRestart += kRestartPeriod;
            }
            if (now >= nextPhoto) {
                event(at, "photo");
                soak.photo();
                nextPhoto += kPhotoPeriod;
            }
            if (inCall && now >= callEnds) {
                event(at, "call ends");
                soak.callEnd();
                inCall = false;
            } else if (!inCall && now >= nextCall) {
                event(at, "call starts");
                ++calls;
                inCall = soak.callStart();
                if (inCall)
                    callEnds = Clock::now() + kCallLength;
                else
                    ++callsFailed;
                nextCall += gCallPeriod;
            }
            if (now >= nextText) {
                if (!soak.text(soak.a(), soak.b(), at)) ++lost;
                if (!soak.text(soak.b(), soak.a(), at)) ++lost;
                nextText += kTextPeriod;
            }
            std::this_thread::sleep_until(std::min({nextText, nextSample, nextPhoto}));
        }
        const double at = std::chrono::duration<double>(Clock::now() - begin).count();
        soak.a().sample(at);
        soak.b().sample(at);
        if (inCall) soak.callEnd();
    }
    const double warmup = warmupSeconds();
    std::printf("events:");
    for (const auto& e : gEvents) std::printf(" %s;", e.c_str());
    std::printf("\n");
    report(soak.a(), gMinutes, logA, warmup);
    report(soak.b(), gMinutes, logB, warmup);
    const std::size_t photosLost = soak.photosLost();
    std::printf(
        "texts that did not arrive within 10 s: %zu; calls %zu, not connected %zu; "
        "photos %zu, not arrived %zu\n",
        lost, calls, callsFailed, soak.photosSent(), photosLost);
    state.counters["lost"] = static_cast<double>(lost + photosLost + callsFailed);
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--soak-minutes=", 15) == 0) gMinutes = std::atof(argv[i] + 15);
        if (std::strcmp(argv[i], "--soak-verbose") == 0) gVerbose = true;
        if (std::strcmp(argv[i], "--soak-texts-only") == 0) gTextsOnly = true;
        if (std::strcmp(argv[i], "--soak-trim") == 0) gTrim = true;
        if (std::strncmp(argv[i], "--soak-call-every=", 18) == 0)
            gCallPeriod = std::chrono::seconds(std::max(30, std::atoi(argv[i] + 18)));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
