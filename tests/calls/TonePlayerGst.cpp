// The call tones: the files this SDK writes and the GStreamer player that loops
// them (on a fake sink here). A program of its own: it runs GStreamer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <yx/Log.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <pthread.h>

#include "calls/TonePlayer.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace {

using yx::calls::createTonePlayer;

std::uint64_t readBE(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}
// Whether a thread of this process carries `name`.
bool threadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) return true;
    }
    return false;
}

std::string tagAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Every tone is a well-formed 16-bit mono PCM CAF file whose data chunk holds
// whole seconds of its cadence, and the tones differ.
TEST(TonePlayerTest, ToneFilesAreSixteenBitPcmCaf) {
    const std::pair<const char*, double> tones[] = {{"ringtone", 3.0},
                                                    {"call_waiting_tone", 3.0},
                                                    {"ringbacktone", 6.0},
                                                    {"callprogress", 1.0}};
    std::vector<std::vector<std::uint8_t>> files;
    for (const auto& [name, seconds] : tones) {
        SCOPED_TRACE(name);
        const auto f = yx::calls::toneFile(name);
        ASSERT_GT(f.size(), 68u);
        EXPECT_EQ(tagAt(f, 0), "caff");
        EXPECT_EQ(readBE(f, 4, 2), 1u);
        EXPECT_EQ(tagAt(f, 8), "desc");
        EXPECT_EQ(readBE(f, 12, 8), 32u);
        EXPECT_EQ(tagAt(f, 28), "lpcm");
        EXPECT_EQ(readBE(f, 36, 4), 2u);   // bytes per packet
        EXPECT_EQ(readBE(f, 44, 4), 1u);   // channels
        EXPECT_EQ(readBE(f, 48, 4), 16u);  // bits
        EXPECT_EQ(tagAt(f, 52), "data");
        EXPECT_EQ(readBE(f, 56, 8), f.size() - 64);
        EXPECT_EQ(f.size() - 68, static_cast<std::size_t>(seconds * 8000 * 2));
        files.push_back(f);
    }
    EXPECT_NE(files[0], files[1]);
    EXPECT_NE(files[2], files[3]);
    EXPECT_TRUE(yx::calls::toneFile("doorbell").empty());
}

TEST(TonePlayerTest, ToneFilesAreWrittenWhenMissingOrDamaged) {
    yx::test::TempDir dir;
    const auto folder = dir / "tones";
    auto written = yx::calls::ensureToneFile(folder, "ringtone");
    ASSERT_TRUE(written.ok()) << written.message();
    const std::filesystem::path path = *written;
    EXPECT_EQ(path, folder / "ringtone.caf");
    const auto size = std::filesystem::file_size(path);
    EXPECT_EQ(size, yx::calls::toneFile("ringtone").size());

    // A cut-off file (an earlier crash, a full disk) is written again.
    std::filesystem::resize_file(path, 100);
    ASSERT_TRUE(yx::calls::ensureToneFile(folder, "ringtone").ok());
    EXPECT_EQ(std::filesystem::file_size(path), size);

    const auto none = yx::calls::ensureToneFile(folder, "doorbell");
    ASSERT_FALSE(none.ok());
    EXPECT_THAT(none.message(), ::testing::HasSubstr("doorbell"));
}

// The player reaches PLAYING, starts the file again at its end, and stops.
TEST(TonePlayerTest, PlayerLoopsUntilStopped) {
    yx::test::TempDir dir;
    const auto tone = yx::calls::ensureToneFile(dir.path(), "callprogress");
    ASSERT_TRUE(tone.ok()) << tone.message();
    const std::filesystem::path path = *tone;
    auto made = createTonePlayer(path, "fakesink sync=false");
    ASSERT_TRUE(made.ok()) << made.message();
    auto player = std::move(*made);
    EXPECT_FALSE(player->isPlaying());
    player->play();
    player->play();  // already playing: nothing more
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(yx::test::waitUntil([&] { return player->reachedPlaying(); }));
    EXPECT_TRUE(yx::test::waitUntil([&] { return player->loopsCompleted() >= 2; }));
    EXPECT_TRUE(player->isPlaying());
    // A host that lists its threads tells the player's apart.
    EXPECT_TRUE(threadNamed("yx-tones"));
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    // Played again after a stop, and destroyed while playing.
    const int loops = player->loopsCompleted();
    player->play();
    EXPECT_TRUE(yx::test::waitUntil([&] { return player->loopsCompleted() > loops; }));
    player.reset();
}

TEST(TonePlayerTest, FactoryGivesNoPlayerWithoutAFile) {
    yx::test::TempDir dir;
    const auto missing = createTonePlayer(dir / "ringtone.caf", "fakesink");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.message(), ::testing::HasSubstr("ringtone.caf"));

    auto factory = yx::calls::tonePlayerFactory(dir / "tones", "fakesink sync=false");
    const auto doorbell = factory("doorbell");
    ASSERT_FALSE(doorbell.ok());
    EXPECT_FALSE(doorbell.message().empty());
    // A folder that cannot be made (a file is in its way) gives no player either.
    std::ofstream(dir / "blocked") << "x";
    auto blocked = yx::calls::tonePlayerFactory(dir / "blocked", "fakesink");
    const auto none = blocked("ringtone");
    ASSERT_FALSE(none.ok());
    EXPECT_FALSE(none.message().empty());
    // Every tone the call asks for gets a player.
    for (const char* tone : yx::calls::kToneNames) {
        SCOPED_TRACE(tone);
        const auto player = factory(tone);
        EXPECT_TRUE(player.ok()) << player.message();
    }
}

// The tone plays on the host's audio output while the host's thread goes on:
// neither the thread's signal mask nor the process's SIGPIPE action may change
// under it (an output such as JACK's blocks SIGPIPE on the thread that opens it).
TEST(TonePlayerTest, PlayingOnTheDefaultOutputLeavesTheHostsSignalsAlone) {
    yx::test::TempDir dir;
    const auto tone = yx::calls::ensureToneFile(dir.path(), "ringbacktone");
    ASSERT_TRUE(tone.ok()) << tone.message();
    const std::filesystem::path path = *tone;
    sigset_t maskBefore, maskAfter;
    struct sigaction actionBefore {
    }, actionAfter{};
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore), 0);
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &actionBefore), 0);
    auto made = createTonePlayer(path, "autoaudiosink");
    ASSERT_TRUE(made.ok()) << made.message();
    auto player = std::move(*made);
    player->play();
    // Whether a device plays it or not, the attempt is over once it plays or gives up.
    EXPECT_TRUE(
        yx::test::waitUntil([&] { return player->reachedPlaying() || !player->isPlaying(); }));
    player->stop();
    player.reset();
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter), 0);
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &actionAfter), 0);
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&maskAfter, sig), sigismember(&maskBefore, sig)) << "signal " << sig;
    EXPECT_EQ(actionAfter.sa_handler, actionBefore.sa_handler);
}

// A log sink is host code: one that stops the player from inside the line the
// player writes when its pipeline refuses to play must not deadlock.
TEST(TonePlayerTest, LogSinkThatCallsBackIntoThePlayerNeverDeadlocks) {
    yx::test::TempDir dir;
    const auto tone = yx::calls::ensureToneFile(dir.path(), "ringtone");
    ASSERT_TRUE(tone.ok()) << tone.message();
    const std::filesystem::path path = *tone;
    auto made = createTonePlayer(path, "fakesink state-error=ready-to-paused");
    ASSERT_TRUE(made.ok()) << made.message();
    std::shared_ptr<yx::rtc::TonePlayer> player = std::move(*made);
    std::atomic<int> lines{0};
    yx::log::setSink([player, &lines](const yx::log::Record&) {
        ++lines;
        player->stop();
    });
    std::atomic<bool> done{false};
    std::thread host([&] {
        player->play();
        done = true;
    });
    if (!yx::test::waitUntil([&] { return done.load(); })) {
        // A deadlocked thread can be neither joined nor outlived.
        ADD_FAILURE() << "play deadlocked in the log sink";
        host.detach();
        new std::shared_ptr<yx::rtc::TonePlayer>(player);
        return;
    }
    host.join();
    // The pipeline is set playing on the player's own thread: the refusal comes from there.
    EXPECT_TRUE(yx::test::waitUntil([&] { return !player->isPlaying(); }));
    yx::log::setSink(nullptr);
    EXPECT_GT(lines.load(), 0) << "the refusal is logged";
}

}  // namespace
