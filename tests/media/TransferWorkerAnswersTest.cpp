// Downloads end whole or fail, whoever asked for them: answers other than
// 200, bodies cut short (announced or not), and bodies shorter than the size
// the caller knows fail and keep the old file. A paused transfer gives up its
// place to the ones behind it. Without the HTTP module every transfer fails
// on its own, and the module's absence is logged once.

#include "media/StorageTestSupport.h"
#include "media/TransferWorker.h"
#include "platform/HttpModule.h"
#include "support/Capture.h"
#include "support/NodeServices.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace yx::media {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

std::string percentEncoded(const std::string& s) {
    std::string out;
    for (const unsigned char c : s) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string bytesOf(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
    return s;
}

class TransferWorkerAnswersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!service_.start()) YX_SKIP() << "file service unavailable: " << service_.error();
    }

    // A file the service holds under `key`.
    void serve(const std::string& key, const std::string& bytes) {
        writeFile(service_.filesDir() / key, bytes);
    }

    HttpTransfer download(const std::string& key, const fs::path& to) {
        HttpTransfer t;
        t.url = "https://" + service_.host() + "/webservices/api/download?filekey=" + key +
                "&key=" + percentEncoded(service_.accessKey()) +
                "&secrete=" + percentEncoded(service_.secret());
        t.logUrl = key;
        t.caFile = service_.caFile();
        t.downloadTo = to;
        return t;
    }

    // Runs the transfer to its end (bounded).
    std::optional<HttpResult> run(HttpTransfer t) {
        auto promise = std::make_shared<std::promise<HttpResult>>();
        auto future = promise->get_future();
        worker_->start(std::move(t), nullptr, [promise](HttpResult r) { promise->set_value(r); });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

    bool partialFilesLeft() const {
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (e.path().filename().string().find(".part") != std::string::npos) return true;
        return false;
    }

    test::OnPremFileService service_;
    test::TempDir dir_{"yx-answers"};
    std::shared_ptr<TransferWorker> worker_ = TransferWorker::create();
};

TEST_F(TransferWorkerAnswersTest, OnlyAWholeAnswerOf200ReplacesTheFile) {
    struct Case {
        const char* key;  // its prefix tells the service how to answer
        bool whole;
        std::optional<std::int64_t> knownSize;  // the size the caller knows, if any
    };
    const std::string file = bytesOf(3000, 'a');
    const Case cases[] = {
        {"cut-no-length", false, std::nullopt},  // TCP closed without close_notify
        {"short-of-its-length", false, std::nullopt}, {"range-206", false, std::nullopt},
        {"plain-but-known-larger", false, 3001},      {"chunked-whole", true, std::nullopt},
        {"plain-whole", true, std::nullopt},          {"plain-whole-known", true, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        serve(c.key, file);
        const fs::path target = dir_ / (std::string(c.key) + ".bin");
        writeFile(target, "the old file");
        HttpTransfer t = download(c.key, target);
        t.expectedBytes = c.knownSize;
        const auto r = run(std::move(t));
        ASSERT_TRUE(r) << "no completion";
        EXPECT_EQ(r->error.ok(), c.whole) << r->error.message();
        const std::string now = readFile(target);
        EXPECT_TRUE(now == (c.whole ? file : "the old file")) << now.size() << " bytes there";
        EXPECT_FALSE(partialFilesLeft());
    }
}

// Waits (bounded) until `pred` holds, under `m`.
template <typename Pred>
bool waitFor(std::mutex& m, std::condition_variable& cv, Pred pred) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), pred);
}

TEST_F(TransferWorkerAnswersTest, FourPausedDownloadsLeaveTheirPlacesToTheNext) {
    const std::string big = bytesOf(256 * 1024, 's');
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> moved(4, 0);  // progress reports of each held download
    std::vector<std::optional<HttpResult>> ended(4);
    std::vector<std::shared_ptr<TransferHandle>> held;
    // The worker ends (cancelling what runs) before what its callbacks touch.
    struct StopFirst {
        std::shared_ptr<TransferWorker>& worker;
        ~StopFirst() { worker.reset(); }
    } stopFirst{worker_};
    for (int i = 0; i < 4; ++i) {
        // The service sends the first kilobyte of each, then holds it.
        const std::string key = "stall-" + std::to_string(i);
        serve(key, big);
        held.push_back(worker_->start(
            download(key, dir_ / (key + ".bin")),
            [&, i](const TransferProgress&) {
                std::lock_guard lock(m);
                ++moved[static_cast<std::size_t>(i)];
                cv.notify_all();
            },
            [&, i](HttpResult r) {
                std::lock_guard lock(m);
                ended[static_cast<std::size_t>(i)] = std::move(r);
                cv.notify_all();
            }));
    }
    // All four are running (each has moved bytes): every place is taken.
    ASSERT_TRUE(waitFor(m, cv, [&] {
        for (const int n : moved)
            if (n == 0) return false;
        return true;
    }));
    for (auto& h : held) h->suspend();

    const std::string file = bytesOf(5000, 'f');
    serve("plain-fifth", file);
    const auto r = run(download("plain-fifth", dir_ / "fifth.bin"));
    ASSERT_TRUE(r) << "the fifth download waited behind four paused ones";
    EXPECT_TRUE(r->error.ok()) << r->error.message();
    EXPECT_EQ(readFile(dir_ / "fifth.bin"), file);

    // A paused download taken up again starts over and moves again.
    {
        std::lock_guard lock(m);
        moved[0] = 0;
    }
    held[0]->resume();
    EXPECT_TRUE(waitFor(m, cv, [&] { return moved[0] > 0; }));
    for (auto& h : held) h->cancel();
    ASSERT_TRUE(waitFor(m, cv, [&] {
        for (const auto& e : ended)
            if (!e) return false;
        return true;
    }));
    for (const auto& e : ended) {
        ASSERT_FALSE(e->error.ok());
        EXPECT_EQ(e->error.error().code, kStorageErrorCancelled);
    }
    EXPECT_FALSE(partialFilesLeft());
}

// What the process's descriptors open: "socket:[n]", "pipe:[n]", a path.
std::set<std::string> openTargets() {
    std::set<std::string> targets;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(e.path(), ec);
        if (!ec) targets.insert(target.string());
    }
    return targets;
}

// What a program started now holds past its standard three, as `ls -l` of
// its descriptors tells: "3 -> socket:[n]".
std::vector<std::string> heldByAProgramStartedNow() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {"no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl("/bin/sh", "sh", "-c", "ls -l /proc/$$/fd", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string listing;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        listing.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> held;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const auto space = line.rfind(' ', arrow - 1);
        const std::string fd = line.substr(space + 1, arrow - space - 1);
        if (fd != "0" && fd != "1" && fd != "2")
            held.push_back(fd + " -> " + line.substr(arrow + 4));
    }
    return held;
}

// A program the host starts while a download runs holds none of the
// transfer's descriptors: neither its connection nor libcurl's own.
TEST_F(TransferWorkerAnswersTest, AProgramStartedDuringATransferHoldsNoneOfItsDescriptors) {
    const std::set<std::string> before = openTargets();
    std::mutex m;
    std::condition_variable cv;
    bool moved = false;
    std::optional<HttpResult> ended;
    struct StopFirst {
        std::shared_ptr<TransferWorker>& worker;
        ~StopFirst() { worker.reset(); }
    } stopFirst{worker_};
    // The service sends the first kilobyte, then holds the download open.
    serve("stall-fork", bytesOf(256 * 1024, 'k'));
    auto held = worker_->start(
        download("stall-fork", dir_ / "fork.bin"),
        [&](const TransferProgress&) {
            std::lock_guard lock(m);
            moved = true;
            cv.notify_all();
        },
        [&](HttpResult r) {
            std::lock_guard lock(m);
            ended = std::move(r);
            cv.notify_all();
        });
    ASSERT_TRUE(waitFor(m, cv, [&] { return moved; }));
    std::vector<std::string> leaked;
    for (const std::string& h : heldByAProgramStartedNow())
        if (!before.count(h.substr(h.find(" -> ") + 4))) leaked.push_back(h);
    EXPECT_TRUE(leaked.empty()) << testing::PrintToString(leaked);
    held->cancel();
    EXPECT_TRUE(waitFor(m, cv, [&] { return ended.has_value(); }));
}

// The same for a request made in one call (the call set-up's fetches): a
// program started while its answer comes holds none of its descriptors.
TEST_F(TransferWorkerAnswersTest, AProgramStartedDuringARequestMadeInOneCallHoldsNoneOfIt) {
    platform::HttpStack* stack = platform::httpStack();
    ASSERT_NE(stack, nullptr);
    serve("stall-one-call", bytesOf(256 * 1024, 'o'));
    const HttpTransfer t = download("stall-one-call", dir_ / "one-call.bin");
    platform::HttpRequest request;
    request.url = t.url;
    request.caFile = t.caFile.value_or("").string();
    struct StartsAProgram final : platform::HttpEvents {
        std::set<std::string> before = openTargets();
        std::optional<std::vector<std::string>> leaked;
        bool body(long, std::string_view) override {
            leaked.emplace();
            for (const std::string& h : heldByAProgramStartedNow())
                if (!before.count(h.substr(h.find(" -> ") + 4))) leaked->push_back(h);
            return false;  // the answer has come: the request stops here
        }
    } events;
    (void)stack->perform(request, events);
    ASSERT_TRUE(events.leaked) << "no answer came";
    EXPECT_TRUE(events.leaked->empty()) << testing::PrintToString(*events.leaked);
}

// The worker's thread carries a name of its own, not its creator's.
TEST(TransferWorkerThreadTest, TheWorkerThreadIsNamed) {
    const auto named = [] {
        int n = 0;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            if (name == "yx-transfer-io") ++n;
        }
        return n;
    };
    const int before = named();
    auto worker = TransferWorker::create();
    EXPECT_EQ(named(), before + 1);
}

TEST(TransferWorkerWithoutHttpModuleTest, EveryTransferFailsAndTheModuleIsLoggedMissingOnce) {
    test::TempDir dir("yx-no-http");
    writeFile(dir / "upload.bin", "bytes to send");
    writeFile(dir / "kept.bin", "the old file");
    test::LogCapture log(test::LogCapture::Level::Default);
    platform::HttpModuleLoader loader({dir / "missing" / platform::HttpModuleTraits::kFileName});
    {
        auto worker = TransferWorker::create({}, [&loader] { return loader.get(); });
        struct Row {
            const char* what;
            HttpTransfer t;
        };
        Row rows[] = {{"download", {}}, {"upload", {}}, {"request", {}}};
        rows[0].t.downloadTo = dir / "kept.bin";
        rows[1].t.method = HttpTransfer::Method::Put;
        rows[1].t.bodyFile = dir / "upload.bin";
        rows[2].t.method = HttpTransfer::Method::Delete;
        std::mutex m;
        std::condition_variable cv;
        std::vector<HttpResult> results;
        for (Row& row : rows) {
            row.t.url = "https://127.0.0.1:1/" + std::string(row.what);
            row.t.logUrl = row.what;
            worker->start(std::move(row.t), nullptr, [&](HttpResult r) {
                std::lock_guard lock(m);
                results.push_back(std::move(r));
                cv.notify_all();
            });
        }
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20),
                                [&] { return results.size() == std::size(rows); }));
        for (const HttpResult& r : results) {
            ASSERT_FALSE(r.error.ok());
            EXPECT_EQ(r.error.error().code, kStorageErrorTransport);
            EXPECT_EQ(r.error.message(), "the HTTP module is not loaded");
            EXPECT_EQ(r.status, 0);
        }
    }
    EXPECT_EQ(readFile(dir / "kept.bin"), "the old file");
    int failures = 0;
    for (const auto& line : log.lines())
        if (line.find(platform::HttpModuleTraits::kFailure) != std::string::npos) ++failures;
    EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace yx::media
