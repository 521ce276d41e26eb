// A recorded call end to end: two SDK clients in processes of their own
// (tools/chat_client) call each other through the relay, media through coturn
// on 127.0.0.1. The caller records the call; its recording (the engine's event
// log, JSON lines) is uploaded after the call to the test S3 service, whose
// credentials the relay's login answer hands out.

#include <YXKeys.h>

#include "media/S3Objects.h"
#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/LoopbackEnvelope.h"
#include "support/NodeServices.h"
#include "support/RelayService.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TurnServer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Line> jsonLinesOf(const fs::path& file) {
    std::vector<Line> out;
    for (const auto& l : linesOf(file)) out.push_back(Line::parse(l, nullptr, false));
    return out;
}

class CallRecordingE2ETest : public RelayFixture {
  protected:
    CallRecordingE2ETest() : RelayFixture("yx-call-rec-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }

    void SetUp() override {
        if (!turn_.start()) YX_SKIP() << "no TURN server: " << turn_.error();
        // The upload stays in flight until the test lets it through, so that
        // the row can be seen waiting for it.
        s3_.holdUploadsAfter(1);
        if (!s3_.start()) YX_SKIP() << "no S3 service: " << s3_.error();
        relay_.setTurnServer(
            RelayService::TurnInfo{"127.0.0.1", turn_.port(), turn_.username(), turn_.password()});
        relay_.setStorage(s3_.loginStorage());
    }

    std::unique_ptr<ChatClientProcess> start(const std::string& number) {
        auto o =
            callClientOptions(number, number == kA ? "pw-a" : "pw-b", number == kA ? "440" : "880");
        o.storageEndpoint = s3_.endpoint();
        return startCallClient(std::move(o));
    }
    // Waits until the row of call `id` has the transfer status `status` (5
    // waiting for its upload, 7 uploaded); the failure shows the last row seen.
    static std::optional<Line> rowOnceItsTransferIs(ChatClientProcess& c, const std::string& id,
                                                    int status) {
        std::optional<Line> r;
        EXPECT_TRUE(waitUntil([&] {
            r = row(c, id);
            return r && (*r)["transferStatus"] == status;
        })) << (r ? r->dump() : "no row");
        return r;
    }

    TurnServer turn_;
    S3Service s3_;
};

TEST_F(CallRecordingE2ETest, ARecordedCallLeavesAnEventLogThatIsUploadedAfterTheCall) {
    auto a = start(kA);
    auto b = start(kB);
    const auto placed = a->call({{"cmd", "call"}, {"to", kB}});
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->value("code", -1), 0);
    const std::string id = placed->value("callId", "");
    ASSERT_TRUE(b->waitFor(callEvent("incoming")));
    ASSERT_TRUE(b->call({{"cmd", "answer"}}));
    ASSERT_TRUE(a->waitFor(callEvent("connected"), 0, 20s)) << "A never connected";

    // A records: the event log of the call goes to documents/recordings under a
    // new UUID, and grows while the call goes on (a line of figures a second).
    ASSERT_TRUE(a->call({{"cmd", "record"}, {"on", true}}));
    const fs::path recordings = dir_.path() / kA / "recordings";
    std::vector<fs::path> logs;
    ASSERT_TRUE(waitUntil(
        [&] {
            logs.clear();
            std::error_code ec;
            if (fs::is_directory(recordings, ec))
                for (const auto& e : fs::directory_iterator(recordings, ec))
                    logs.push_back(e.path());
            return logs.size() == 1 && linesOf(logs.front()).size() >= 2;
        },
        10s, 50ms))
        << "no growing recording";
    const fs::path log = logs.front();
    const std::string name = log.filename().string();
    EXPECT_EQ(name.size(), 36u) << name;  // a UUID, no extension
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(a->call({{"cmd", "end"}}));
    ASSERT_TRUE(a->waitFor(callEvent("ended")));
    ASSERT_TRUE(b->waitFor(callEvent("ended")));

    // The row names the bare file and waits for its upload (5) while the
    // storage holds the upload back; nothing is told to the service yet.
    std::optional<Line> r = rowOnceItsTransferIs(*a, id, 5);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["localPath"], name) << r->dump();
    EXPECT_EQ((*r)["transferStatus"], 5) << r->dump();
    // The tear-down has closed the log: every line is a JSON object, and no
    // secret of the session is in it.
    const auto lines = linesOf(log);
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) {
        EXPECT_TRUE(Line::accept(l)) << l;
        EXPECT_EQ(l.find("ice-pwd:"), std::string::npos) << l;
        EXPECT_EQ(l.find("fingerprint:sha-256 "), std::string::npos) << l;
    }

    EXPECT_TRUE(waitUntil([&] { return !linesOf(s3_.requestLog()).empty(); }))
        << "the upload never reached the storage";
    r = row(*a, id);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["transferStatus"], 5) << "an upload in flight keeps the row waiting";
    EXPECT_TRUE(relay_.account().recordingFileNames().empty());

    // Let it through: the row is uploaded (7), the object is the file, and the
    // service hears of the recording once it is stored.
    ASSERT_TRUE(s3_.releaseUploads());
    r = rowOnceItsTransferIs(*a, id, 7);
    const std::string folder = s3_.loginStorage().callRecordingFolder.value_or("");
    EXPECT_EQ(s3ObjectBytes(s3_.dataDir(), s3_.bucket(), folder + "/" + name), bytesOf(log))
        << "the object is the file, under its bare name in the recordings folder";
    const auto requests = jsonLinesOf(s3_.requestLog());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].value("method", ""), "PUT");
    EXPECT_EQ(requests[0]["headers"].value("content-type", ""), "audio/basic");
    EXPECT_EQ(requests[0]["headers"].value("x-amz-acl", ""), "public-read");
    EXPECT_TRUE(waitUntil([&] { return !relay_.account().recordingFileNames().empty(); }));
    const auto names = relay_.account().recordingFileNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].first, id);
    EXPECT_EQ(names[0].second, name);
}

// Every recorded call's end runs a pass over the recordings waiting for upload.
// A second recorded call that ends while the first recording's upload is held
// in flight uploads only its own: one PUT and one report (347) per recording.
TEST_F(CallRecordingE2ETest, RecordingsOfTwoCallsAreUploadedAndReportedOnceEach) {
    auto a = start(kA);
    auto b = start(kB);
    // A recorded call from A to B, ended by A; returns its call id.
    auto recordedCall = [&](std::size_t n) -> std::string {
        const auto placed = a->call({{"cmd", "call"}, {"to", kB}});
        EXPECT_TRUE(placed && placed->value("code", -1) == 0);
        if (!placed) return "";
        EXPECT_EQ(b->waitForCount(callEvent("incoming"), n).size(), n);
        EXPECT_TRUE(b->call({{"cmd", "answer"}}));
        EXPECT_EQ(a->waitForCount(callEvent("connected"), n, 20s).size(), n) << "never connected";
        EXPECT_TRUE(a->call({{"cmd", "record"}, {"on", true}}));
        // The n-th recording has begun (its first line is written).
        const fs::path recordings = dir_.path() / kA / "recordings";
        EXPECT_TRUE(waitUntil(
            [&] {
                std::error_code ec;
                std::size_t started = 0;
                if (fs::is_directory(recordings, ec))
                    for (const auto& e : fs::directory_iterator(recordings, ec))
                        if (!linesOf(e.path()).empty()) ++started;
                return started == n;
            },
            10s, 50ms))
            << "recording " << n << " never began";
        EXPECT_TRUE(a->call({{"cmd", "end"}}));
        EXPECT_EQ(a->waitForCount(callEvent("ended"), n).size(), n);
        EXPECT_EQ(b->waitForCount(callEvent("ended"), n).size(), n);
        EXPECT_TRUE(idle(*a));
        EXPECT_TRUE(idle(*b));
        return placed->value("callId", "");
    };
    // The recording file of a call once its row waits for the upload (5).
    auto waitingRecording = [&](const std::string& id) -> std::string {
        const auto r = rowOnceItsTransferIs(*a, id, 5);
        return r ? r->value("localPath", "") : "";
    };
    auto putsOf = [&](const std::string& name) {
        std::size_t n = 0;
        for (const auto& req : jsonLinesOf(s3_.requestLog()))
            if (req.value("method", "") == "PUT" &&
                req.value("url", "").find(name) != std::string::npos)
                ++n;
        return n;
    };

    const std::string first = recordedCall(1);
    const std::string firstName = waitingRecording(first);
    ASSERT_FALSE(firstName.empty());
    ASSERT_TRUE(waitUntil([&] { return putsOf(firstName) == 1; })) << "no upload in flight";

    const std::string second = recordedCall(2);
    const std::string secondName = waitingRecording(second);
    ASSERT_FALSE(secondName.empty());
    ASSERT_NE(firstName, secondName);
    ASSERT_TRUE(waitUntil([&] { return putsOf(secondName) == 1; }))
        << "the second call's pass started no upload";
    EXPECT_EQ(putsOf(firstName), 1u) << "the recording in flight was uploaded again";

    ASSERT_TRUE(s3_.releaseUploads());
    for (const auto& id : {first, second}) rowOnceItsTransferIs(*a, id, 7);
    EXPECT_TRUE(waitUntil([&] { return relay_.account().recordingFileNames().size() >= 2; }));
    EXPECT_EQ(putsOf(firstName), 1u);
    EXPECT_EQ(putsOf(secondName), 1u);
    auto names = relay_.account().recordingFileNames();
    std::sort(names.begin(), names.end());
    auto expected =
        std::vector<std::pair<std::string, std::string>>{{first, firstName}, {second, secondName}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "one report per recording";
}

}  // namespace
}  // namespace yx::test
