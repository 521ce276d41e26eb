// CPU use from per-thread stat files, JSON text to values, the tinted image and
// the HTTP helpers against a one-shot server on 127.0.0.1.

#include <ARDUtilities.h>

#include "calls/CpuUsage.h"

#include "support/Capture.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <vips/vips.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using yx::test::TempDir;

// A stat line of /proc/<pid>/task/<tid>/stat with the given times (in ticks).
std::string statLine(long tid, const std::string& name, long utime, long stime, long start) {
    // The field positions matter: the two times are fields 14 and 15 and the start time is field
    // 22, counted with the name as one field. The name may hold spaces and brackets itself, as in
    // "sdk (main) thread", so splitting at spaces from the start of the line would miscount.
    return std::to_string(tid) + " (" + name + ") S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(utime) +
           " " + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) + " 1000 0\n";
}

struct Thread {
    long tid;
    // The start counts from boot, so at 100 ticks a second a start of 200 means 2 s after boot.
    long utime, stime, start;  // ticks
    std::string name = "worker";
};

void writeTasks(const std::filesystem::path& folder, const std::vector<Thread>& threads) {
    // Clears the previous step's folders, so that a thread missing from the new list looks as if
    // it had ended.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const Thread& t : threads) {
        const auto dir = folder / std::to_string(t.tid);
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anything reads it.
        std::ofstream(dir / "stat") << statLine(t.tid, t.name, t.utime, t.stime, t.start);
    }
}

// The steps depend on each other and must run in order: each is measured against the reading the
// one before left in `previous`. A thread's share is its ticks used over the ticks passed, and the
// shares are added up before rounding.
TEST(ARDCpuUsageTest, PercentSinceThePreviousReading) {
    TempDir dir;
    const auto tasks = dir / "task";
    yx::calls::CpuReading previous;
    // 100 ticks a second. Each step: the threads then, the time (s since boot), the expectation.
    const struct {
        const char* name;
        std::vector<Thread> threads;
        double now;
        long percent;
    } steps[] = {
        // First reading, since each thread started: 1 s of 4 (25 %) and 0.5 s of 2 (25 %).
        {"first reading", {{11, 60, 40, 0, "sdk (main) thread"}, {12, 50, 0, 200}}, 4.0, 50},
        // Thread 11 used 0.5 s of the 2 since (25 %); 12 ended; 13 started at 5 s and
        // used 0.1 s (10 %).
        {"since the previous reading", {{11, 100, 50, 0}, {13, 5, 5, 500}}, 6.0, 35},
        // 0.25 s of 2 is 12.5 %: halves round away from zero.
        {"a half rounds up", {{11, 125, 50, 0}, {13, 5, 5, 500}}, 8.0, 13},
        {"idle threads count as 0", {{11, 125, 50, 0}, {13, 5, 5, 500}}, 9.0, 0},
        // A thread id seen again with fewer ticks is a new thread: since its start.
        {"reused thread id", {{13, 4, 0, 900}}, 10.0, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        writeTasks(tasks, step.threads);
        // Returns the percentage and stores the new reading for the next step. In the last step
        // thread 13 has 4 ticks after 10 before, so it is measured from its start at 9 s: 4 of 100
        // ticks, 4 %.
        EXPECT_EQ(yx::calls::cpuUsagePercentSince(tasks, step.now, 100, previous), step.percent);
    }
}

TEST(ARDCpuUsageTest, UnreadableThreadsAndFolders) {
    TempDir dir;
    const auto tasks = dir / "task";
    writeTasks(tasks, {{21, 100, 0, 0}});
    std::filesystem::create_directories(tasks / "22");  // ended before its stat was read
    std::ofstream(tasks / "23" / "stat") << "23 (short) S 1 1\n";
    std::filesystem::create_directories(tasks / "not-a-thread");
    yx::calls::CpuReading previous;
    // Thread 21 alone gives the figure: 100 ticks in the 200 since boot. Entries without readable
    // times are passed over and do not fail the reading.
    EXPECT_EQ(yx::calls::cpuUsagePercentSince(tasks, 2.0, 100, previous), 50);
    // A folder that cannot be read gives no value, which keeps a failure apart from the 0 of idle
    // threads.
    EXPECT_EQ(yx::calls::cpuUsagePercentSince(dir / "missing", 3.0, 100, previous), std::nullopt);

    // The process's own threads: a figure, never the failure value.
    EXPECT_GE(ARDGetCpuUsagePercentage(), 0);
    EXPECT_GE(ARDGetCpuUsagePercentage(), 0);
}

// Each JSON kind must keep its own type. The value of "big" is the largest unsigned 64-bit number
// and does not fit a signed one, and a null inside a list stays as an empty value in its place.
TEST(ARDJsonTest, TextAndDataToValues) {
    const yx::Value parsed = ARDUtilities::dictionaryWithJSONString(
        R"({"ice": {"candidate": "c", "sdpMLineIndex": 0}, "n": -3, "big": 18446744073709551615,
            "x": 1.5, "ok": true, "list": ["a", null]})");
    ASSERT_NE(parsed.dictPtr(), nullptr);
    const yx::Dictionary& d = *parsed.dictPtr();
    EXPECT_EQ(yx::getString(*d.at("ice").dictPtr(), "candidate"), "c");
    EXPECT_EQ(yx::getInt64(d, "n"), -3);
    EXPECT_EQ(yx::getUInt64(d, "big"), 18446744073709551615ull);
    EXPECT_EQ(yx::getDouble(d, "x"), 1.5);
    EXPECT_EQ(yx::getBool(d, "ok"), true);
    EXPECT_EQ(d.at("list"), (yx::Value(yx::List{"a", yx::Value()})));

    // Despite the function's name, an array at the top level is accepted.
    const std::string text = R"([1, "two"])";
    EXPECT_EQ(ARDUtilities::dictionaryWithJSONData({text.begin(), text.end()}),
              (yx::Value(yx::List{std::int64_t{1}, "two"})));

    yx::test::LogCapture log;
    const struct {
        const char* name;
        std::string text;
    } bad[] = {{"empty", ""}, {"not JSON", "{\"a\": "}, {"trailing text", "{} x"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // Cleared for each row, so that a message from the row before cannot satisfy the checks
        // below.
        log.clear();
        EXPECT_TRUE(ARDUtilities::dictionaryWithJSONString(b.text).isNull());
        EXPECT_TRUE(ARDUtilities::dictionaryWithJSONData({b.text.begin(), b.text.end()}).isNull());
        EXPECT_TRUE(log.contains("ARDUtilities.cpp:")) << log.lines().size();
        EXPECT_TRUE(log.contains("): Error parsing JSON: "));
    }
}

// Deep nesting is refused with the failure result (it used to exhaust the
// stack); the push payloads' depth of 32 still reads.
TEST(ARDJsonTest, NestingPastItsLimitIsRefused) {
    // A depth of 2 gives "[[]]": well-formed text, so that the depth is the one reason to refuse
    // it.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    yx::test::LogCapture log;
    const std::string deep = nested(100'000);
    EXPECT_TRUE(ARDUtilities::dictionaryWithJSONString(deep).isNull());
    EXPECT_TRUE(ARDUtilities::dictionaryWithJSONData({deep.begin(), deep.end()}).isNull());
    EXPECT_TRUE(log.contains("): Error parsing JSON: "));
    // The same through objects: 50,000 times {"a": around a single 1, closed by as many braces.
    std::string deepObjects;
    for (int i = 0; i < 50'000; ++i) deepObjects += "{\"a\":";
    deepObjects += "1" + std::string(50'000, '}');
    EXPECT_TRUE(ARDUtilities::dictionaryWithJSONString(deepObjects).isNull());

    // The two sides of the limit: 32 levels read, 33 do not.
    EXPECT_FALSE(ARDUtilities::dictionaryWithJSONString(nested(32)).isNull());
    EXPECT_TRUE(ARDUtilities::dictionaryWithJSONString(nested(33)).isNull());
}

// A 3x1 PNG: opaque red, half-transparent green, clear blue.
void writeFixture(const std::filesystem::path& path) {
    // Four bytes a pixel: red, green, blue and alpha. The three alphas, 255, 128 and 0, are what
    // the tint test relies on.
    const unsigned char pixels[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};
    VipsImage* image =
        vips_image_new_from_memory_copy(pixels, sizeof pixels, 3, 1, 4, VIPS_FORMAT_UCHAR);
    ASSERT_NE(image, nullptr);
    image->Type = VIPS_INTERPRETATION_sRGB;
    EXPECT_EQ(vips_pngsave(image, path.c_str(), nullptr), 0);
    g_object_unref(image);
}

// The tint replaces the colour of each pixel, even a clear one, and multiplies the two alphas.
// With an alpha of 0.5 the pixels' 255, 128 and 0 become 128 (127.5 rounded), 64 and 0; a colour
// part of 0.5 likewise becomes 128.
TEST(ARDImageTest, TintKeepsTheColourWhereTheImageIsOpaque) {
    TempDir dir;
    ASSERT_EQ(ARDUtilities::imageForName_color((dir / "none").string(), {1, 1, 1, 1}),
              std::nullopt);  // before vips has even started
    writeFixture(dir / "dot.png");

    const struct {
        const char* name;
        std::string imageName;
        YXColor color;
        std::vector<std::uint8_t> rgba;
    } cases[] = {
        {"by its path",
         (dir / "dot.png").string(),
         {0, 0, 1, 1},
         {0, 0, 255, 255, 0, 0, 255, 128, 0, 0, 255, 0}},
        {"without extension, half alpha colour",
         (dir / "dot").string(),
         {1, 0.5, 0, 0.5},
         {255, 128, 0, 128, 255, 128, 0, 64, 255, 128, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case passes the path without ".png" and must still find the file.
        const auto image = ARDUtilities::imageForName_color(c.imageName, c.color);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 3);
        EXPECT_EQ(image->height, 1);
        EXPECT_EQ(image->scale, 1);
        EXPECT_EQ(image->rgba, c.rgba);
    }

    // A file that exists but cannot be decoded gives the same empty result as a missing one, and
    // so does an empty name.
    std::ofstream(dir / "broken.png") << "not an image";
    EXPECT_EQ(ARDUtilities::imageForName_color((dir / "broken.png").string(), {1, 1, 1, 1}),
              std::nullopt);
    EXPECT_EQ(ARDUtilities::imageForName_color("", {1, 1, 1, 1}), std::nullopt);
}

// Answers one connection on 127.0.0.1 with `response` and keeps what it was sent.
class OneShotServer {
  public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back. The
    // socket listens before the constructor returns, so a client that uses the url can connect at
    // once, even if the thread has not reached accept.
    explicit OneShotServer(std::string response) : response_(std::move(response)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
        // Started last, since the thread uses the listener set up above.
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown before this wakes a thread still waiting in accept when no client ever
        // came; without it the join would not return. The listener is closed after the join, while
        // nobody uses its number any more.
        thread_.join();
        ::close(listener_);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Returns a copy under the lock, since the server thread writes the string.
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        // Reached without a connection when the destructor shuts the listener down.
        if (fd < 0) return;
        // Bounds each read to 5 seconds, so that a silent client cannot hold up the join in the
        // destructor.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string request;
        char buffer[4096];
        // Reads the head, then as many body bytes as it announces.
        for (;;) {
            // Searched again after each read, because the request may arrive in pieces split
            // anywhere, even inside the blank line.
            const auto end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                const auto at = request.find("Content-Length: ");
                // The position must lie before the end of the head, so that the same words in a
                // body do not count. 16 is the length of "Content-Length: ", and stoul stops at
                // the line end.
                if (at != std::string::npos && at < end)
                    length = std::stoul(request.substr(at + 16));
                // The 4 is the blank line's "\r\n\r\n". With a head ending at 100 and a body of 9
                // bytes, the request is complete at 113.
                if (request.size() >= end + 4 + length) break;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A closed connection, an error or a timeout ends the reading; what came so far is
            // kept and still answered.
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            // Stored before the answer is sent, so a test that has its response finds the whole
            // request here. The inner block releases the lock before the send.
            std::lock_guard lock(mutex_);
            received_ = request;
        }
        (void)!::send(fd, response_.data(), response_.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    std::string response_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string received_;
};

// Shared by the completion handler and the waiting test. An empty `ok` means that the handler has
// not run yet.
struct PostResult {
    std::mutex mutex;
    std::optional<bool> ok;
    std::string body;
};

// Sends the request and blocks until the handler has run. The handler holds `result` by reference,
// so it must outlive the request.
void post(const std::string& url, const std::string& body, PostResult& result) {
    ARDUtilities::sendAsyncPostToURL_withData_completionHandler(
        url, {body.begin(), body.end()}, [&result](bool ok, const std::vector<std::uint8_t>& data) {
            // Body and outcome are set under one lock, so whoever sees `ok` filled also sees the
            // body.
            std::lock_guard lock(result.mutex);
            result.body.assign(data.begin(), data.end());
            result.ok = ok;
        });
    ASSERT_TRUE(yx::test::waitUntil([&] {
        std::lock_guard lock(result.mutex);
        return result.ok.has_value();
    }));
}

// A transfer that works can still be a failed post: 404 and 500 give false. The body is handed
// over either way, and for a bad status it is also logged.
TEST(ARDHttpTest, PostOutcomes) {
    const struct {
        const char* name;
        std::string response;
        bool ok;
        std::string body;
        std::string logged;  // "" : nothing logged
    } cases[] = {
        {"200", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", true, "ok",
         ""},
        {"404 with an empty body", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, "",
         "): Received bad response: "},
        {"500 with a body",
         "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy", false, "busy",
         "): Received bad response: busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        yx::test::LogCapture log;
        OneShotServer server(c.response);
        PostResult result;
        post(server.url("/upload"), "payload=1", result);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.body, c.body);
        const std::string sent = server.received();
        // A search from the end limited to position 0 tests whether the text starts with this
        // line.
        EXPECT_EQ(sent.rfind("POST /upload HTTP/1.1\r\n", 0), 0u) << sent;
        // The body comes last in the request, and "payload=1" is 9 characters long.
        EXPECT_EQ(sent.substr(sent.size() - 9), "payload=1");
        if (c.logged.empty())
            EXPECT_TRUE(log.lines().empty());
        else
            EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? "" : log.lines()[0]);
    }
}

TEST(ARDHttpTest, FailedTransfersAndPlainRequests) {
    {
        // The server closes without a word: the transfer fails.
        OneShotServer silent("");
        yx::test::LogCapture log;
        PostResult result;
        // The server reads the request and closes without a byte in return. This is reported as a
        // posting error, not as a bad response, since no status ever came.
        post(silent.url("/x"), "x", result);
        EXPECT_EQ(result.ok, false);
        EXPECT_TRUE(log.contains("): Error posting data: "));
    }
    {
        // The header name has capitals and its value spare spaces, to show that names are stored
        // in lower case and values trimmed.
        OneShotServer server(
            "HTTP/1.1 201 Created\r\nContent-Length: 3\r\nX-Thing:  value \r\n\r\nabc");
        ARDHTTPRequest request;
        request.url = server.url("/thing");
        request.method = "PUT";
        request.headers["Content-Type"] = "text/plain";
        request.body = {'h', 'i'};
        std::mutex mutex;
        std::optional<ARDHTTPResponse> response;
        std::string body;
        bool failed = false, done = false;
        // Unlike the post helper, this one hands over the response itself and leaves judging the
        // status to the caller: 201 comes with no error.
        ARDUtilities::sendAsyncRequest_completionHandler(
            request, [&](const ARDHTTPResponse* r, const std::vector<std::uint8_t>& data,
                         const ARDHTTPError* error) {
                std::lock_guard lock(mutex);
                // The response is null-checked before it is copied out, so a failed transfer
                // leaves the optional empty and the test stops at its assertion.
                if (r) response = *r;
                body.assign(data.begin(), data.end());
                failed = error != nullptr;
                done = true;
            });
        ASSERT_TRUE(yx::test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return done;
        }));
        // Held to the end of the block, as the handler wrote the values read below on its own side
        // of this lock.
        std::lock_guard lock(mutex);
        ASSERT_TRUE(response.has_value());
        EXPECT_FALSE(failed);
        EXPECT_EQ(response->statusCode, 201);
        EXPECT_EQ(response->headers["x-thing"], "value");
        EXPECT_EQ(body, "abc");
        const std::string sent = server.received();
        EXPECT_EQ(sent.rfind("PUT /thing HTTP/1.1\r\n", 0), 0u) << sent;
        EXPECT_NE(sent.find("Content-Type: text/plain\r\n"), std::string::npos);
    }
}

}  // namespace
