// What storage transfers leave with malloc: a transfer's own buffers must not
// raise its mmap threshold for the host (support/MallocThreshold.h).

#include "media/TransferWorker.h"
#include "support/MallocThreshold.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace yx::media {
namespace {

// A plain HTTP server on the loopback for `connections` requests: it reads each
// request's body and answers 200, with `answerBytes` bytes to a GET.
class BulkHttpServer {
  public:
    // Binds to port 0 so the kernel picks a free port, then reads the choice back with getsockname
    // for url(). The thread starts only once the socket is listening, so a client may connect
    // before the first accept: the backlog holds it. The thread serves exactly `connections`
    // connections, one after the other, and then ends.
    BulkHttpServer(int connections, std::size_t answerBytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, connections, answerBytes] {
            for (int i = 0; i < connections; ++i) serveOne(answerBytes);
        });
    }
    // The shutdown comes before the join because the thread may still be blocked in accept; on
    // Linux that call then fails and serveOne returns. The descriptor is closed last, when the
    // thread can no longer use it. The thread is not joinable if the constructor returned early.
    ~BulkHttpServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/blob"; }

  private:
    void serveOne(std::size_t answerBytes) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string request;
        char buf[16384];
        std::size_t headerEnd = std::string::npos;
        // The search covers the whole request each time, since the blank line that ends the
        // headers may be split between two reads. The last read may also bring in the start of the
        // body.
        while (headerEnd == std::string::npos) {
            const auto n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
            headerEnd = request.find("\r\n\r\n");
        }
        std::size_t body = 0;
        // The 16 skips "Content-Length: " itself, so strtoull starts at the digits and stops at
        // the line end. Without the header the body counts as empty.
        if (const auto at = request.find("Content-Length: "); at != std::string::npos)
            body = std::strtoull(request.c_str() + at + 16, nullptr, 10);
        // Body bytes that arrived with the headers count already. With 300 bytes read and the
        // blank line at 196, 300 - 196 - 4 leaves 100; waiting for those again would block.
        std::size_t have = headerEnd == std::string::npos ? 0 : request.size() - headerEnd - 4;
        // The rest of the body is counted and dropped, each read overwriting the last, so the
        // server never holds an upload in one large block.
        while (have < body) {
            const auto n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        // A body for a GET only, as a storage service answers. In small pieces:
        // the test's own blocks stay below the threshold too.
        if (request.rfind("GET ", 0) != 0) answerBytes = 0;
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answerBytes) +
            "\r\nConnection: close\r\n\r\n";
        bool ok = writeAll(fd, head.data(), head.size());
        std::fill(std::begin(buf), std::end(buf), 'x');
        // An answer of 655360 bytes goes out as 40 pieces of 16384; a failed write ends the loop
        // early.
        for (std::size_t left = answerBytes; ok && left > 0;) {
            const std::size_t n = std::min(left, sizeof buf);
            ok = writeAll(fd, buf, n);
            left -= n;
        }
        ::close(fd);
    }

    // Repeats the write from where the last one stopped, as a socket may take fewer bytes than
    // offered. False means that the connection failed before everything was sent.
    static bool writeAll(int fd, const char* data, std::size_t size) {
        for (std::size_t sent = 0; sent < size;) {
            const auto n = ::write(fd, data + sent, size - sent);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Sends one PUT and one GET through the same worker, then asks the watch whether the threshold
// moved. glibc raises it when a block obtained by mmap is freed, so the buffers must have been
// released before the final check.
TEST(TransferWorkerMemoryTest, AnUploadAndADownloadLeaveMallocsMmapThresholdAlone) {
    test::MmapThresholdWatch watch;
    if (!watch.ready())
        YX_SKIP() << "malloc's threshold cannot be watched here (set or raised already)";

    constexpr std::size_t kBytes = 640 * 1024;  // each way, well above libcurl's buffers
    test::TempDir dir("yx-transfer-memory");
    const auto upload = dir.path() / "upload.bin";
    {
        std::ofstream out(upload, std::ios::binary);
        // Written in 40 pieces of 16 KiB, so that preparing the file needs no block of the full
        // 640 KiB.
        const std::string piece(16 * 1024, 'u');
        for (std::size_t i = 0; i < kBytes / piece.size(); ++i) out << piece;
    }
    // Two connections, one for each transfer: the server closes each after a single answer.
    BulkHttpServer server(2, kBytes);

    auto worker = TransferWorker::create();
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    const auto count = [&](HttpResult r) {
        EXPECT_TRUE(r.error.ok()) << r.error.message();
        std::lock_guard lock(m);
        ++done;
        cv.notify_all();
    };
    HttpTransfer put;
    put.method = HttpTransfer::Method::Put;
    put.url = server.url();
    put.bodyFile = upload;
    worker->start(std::move(put), nullptr, count);
    {
        std::unique_lock lock(m);
        // The download starts only after the upload has completed, so the two never overlap and
        // `done` tells which one is being waited for.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done == 1; }));
    }
    HttpTransfer get;
    get.url = server.url();
    get.downloadTo = dir.path() / "download.bin";
    worker->start(std::move(get), nullptr, count);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done == 2; }));
    }
    worker.reset();  // joins the worker: every handle and its buffers are gone
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "download.bin"), kBytes);

    EXPECT_FALSE(watch.raised());
}

}  // namespace
}  // namespace yx::media
