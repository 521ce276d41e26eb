// Calls end to end: two SDK clients in processes of their own (tools/chat_client)
// call each other through the relay, with media through coturn on 127.0.0.1 and
// the real engine.

#include <YXKeys.h>

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/LoopbackEnvelope.h"
#include "support/RelayService.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TurnServer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// The requests a call registers while it waits for their answers.
bool isCallRequestKind(std::int32_t kind) {
    for (std::int32_t k : {15, 17, 195, 197, 199, 203, 229, 337, 349})
        if (kind == k) return true;
    return false;
}

class CallE2ETest : public RelayFixture {
  protected:
    CallE2ETest() : RelayFixture("yx-call-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
        relay_.account().addAccount(kC, "pw-c");
    }

    void SetUp() override {
        if (!turn_.start()) YX_SKIP() << "no TURN server: " << turn_.error();
        relay_.setTurnServer(
            RelayService::TurnInfo{"127.0.0.1", turn_.port(), turn_.username(), turn_.password()});
    }

    std::unique_ptr<ChatClientProcess> start(const std::string& number, bool manualClock = false) {
        const bool a = number == kA, b = number == kB;
        auto o = callClientOptions(number,
                                   a   ? "pw-a"
                                   : b ? "pw-b"
                                       : "pw-c",
                                   a   ? "440"
                                   : b ? "880"
                                       : "660");
        o.manualClock = manualClock;
        return startCallClient(std::move(o));
    }

    // A calls B and B's driver adopts the incoming call; returns the call id.
    std::string ring(ChatClientProcess& a, ChatClientProcess& b) {
        const auto placed = a.call({{"cmd", "call"}, {"to", kB}});
        EXPECT_TRUE(placed);
        if (!placed) return {};
        EXPECT_EQ(placed->value("code", -1), 0);
        const auto incoming = b.waitFor(callEvent("incoming"));
        EXPECT_TRUE(incoming) << "B was not called";
        if (!incoming) return {};
        EXPECT_EQ(incoming->value("callId", ""), placed->value("callId", "?"));
        EXPECT_EQ(incoming->value("number", ""), kA);
        return placed->value("callId", "");
    }

    std::size_t framesOfKind(const std::string& number, std::int32_t kind) const {
        const auto frames = relay_.framesFrom(number);
        return static_cast<std::size_t>(std::count_if(
            frames.begin(), frames.end(), [&](const auto& f) { return f.kind == kind; }));
    }

    // The driver's figures of its current call (see the stats command).
    static Line stats(ChatClientProcess& c, const Line& tones = Line::array()) {
        const std::size_t from = c.lineCount();
        c.command({{"cmd", "stats"}, {"tones", tones}});
        const auto line = c.waitFor(callEvent("stats"), from);
        return line ? *line : Line::object();
    }

    // Packets the engine received (or sent) of one media ("audio", "video").
    static std::int64_t packets(const Line& stats, const std::string& media, bool inbound = true) {
        const Line& m = stats.value("media", Line::object());
        const std::string name = media + (inbound ? "In" : "Out");
        return m.contains(name) ? m[name].value("packets", std::int64_t{0}) : 0;
    }

    // Waits until a counter of `c`'s figures stops moving (two readings a
    // quarter second apart agree), and returns where it stopped.
    static std::optional<std::int64_t> settled(ChatClientProcess& c,
                                               const std::function<std::int64_t(const Line&)>& of) {
        std::int64_t before = -1;
        std::int64_t now = 0;
        if (!waitUntil(
                [&] {
                    now = of(stats(c));
                    return std::exchange(before, now) == now;
                },
                kEventBound, 250ms))
            return std::nullopt;
        return now;
    }

    // A and B in a connected voice call whose audio flows both ways.
    void connectAToB(ChatClientProcess& a, ChatClientProcess& b) {
        ASSERT_FALSE(ring(a, b).empty());
        ASSERT_TRUE(b.call({{"cmd", "answer"}}));
        ASSERT_TRUE(a.waitFor(callEvent("connected"))) << "A never connected";
        ASSERT_TRUE(b.waitFor(callEvent("connected"))) << "B never connected";
        for (auto* c : {&a, &b})
            ASSERT_TRUE(waitUntil([&] { return packets(stats(*c), "audio") > 0; }))
                << c->login() << " hears nothing";
    }

    // Watches the inbound audio of A's and B's current call: each reading notes
    // how long either counter has stood still since it last moved.
    class AudioWatch {
      public:
        AudioWatch(ChatClientProcess& a, ChatClientProcess& b) : counters_{{&a}, {&b}} { read(); }

        void read() {
            for (Counter& c : counters_) {
                const std::int64_t now = packets(stats(*c.client), "audio");
                const auto t = std::chrono::steady_clock::now();
                if (now != c.last) {
                    c.last = now;
                    c.moved = t;
                }
                longest_ = std::max(
                    longest_, std::chrono::duration_cast<std::chrono::milliseconds>(t - c.moved));
            }
        }
        // Reads until both counters grew by `count` packets (bounded).
        bool advances(std::int64_t count) {
            std::vector<std::int64_t> from;
            for (const Counter& c : counters_) from.push_back(c.last);
            return waitUntil(
                [&] {
                    read();
                    for (std::size_t i = 0; i < counters_.size(); ++i)
                        if (counters_[i].last < from[i] + count) return false;
                    return true;
                },
                kEventBound, 20ms);
        }
        // The longest time a counter stood still between readings so far.
        std::chrono::milliseconds longestStall() const { return longest_; }

      private:
        struct Counter {
            ChatClientProcess* client;
            std::int64_t last = -1;
            std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::now();
        };
        std::vector<Counter> counters_;
        std::chrono::milliseconds longest_{0};
    };

    // The call's own request kinds no client acknowledged.
    bool nothingOwedTo(const std::string& number) const {
        return relay_.unacknowledgedPushes(number).empty() && relay_.queuedPushes(number).empty();
    }

    TurnServer turn_;
};

TEST_F(CallE2ETest, AVoiceCallRingsConnectsHoldsMutesAndEndsOnBothSides) {
    auto a = start(kA);
    auto b = start(kB);
    const std::string id = ring(*a, *b);
    ASSERT_FALSE(id.empty());

    ASSERT_TRUE(b->call({{"cmd", "ring"}, {"busy", false}}));
    const auto ringing = a->waitFor(callEvent("ringing"));
    ASSERT_TRUE(ringing) << "A heard no ringing";
    EXPECT_FALSE(ringing->value("inAnotherCall", true));

    const auto answered = b->call({{"cmd", "answer"}});
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->value("code", -1), 0);
    ASSERT_TRUE(a->waitFor(callEvent("connected"))) << "A never connected";
    ASSERT_TRUE(b->waitFor(callEvent("connected"))) << "B never connected";

    // Hold both ways: both sides learn of the hold and of its release.
    for (auto [holder, other] : {std::pair{a.get(), b.get()}, std::pair{b.get(), a.get()}}) {
        SCOPED_TRACE(holder->login());
        const std::size_t from = holder->lineCount();
        const std::size_t otherFrom = other->lineCount();
        const auto held = holder->call({{"cmd", "hold"}});
        ASSERT_TRUE(held);
        EXPECT_EQ(held->value("code", -1), 0);
        EXPECT_TRUE(holder->waitFor(callEvent("hold"), from));
        EXPECT_TRUE(holder->call({{"cmd", "unhold"}}));
        EXPECT_TRUE(holder->waitFor(callEvent("unhold"), from));
        EXPECT_TRUE(other->waitFor(callEvent("hold"), otherFrom));
        EXPECT_TRUE(other->waitFor(callEvent("unhold"), otherFrom));
    }
    EXPECT_EQ(framesOfKind(kA, quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RQT), 2u);
    EXPECT_EQ(framesOfKind(kB, quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RQT), 2u);

    // Muting A's audio runs the media on/off exchange: B acknowledges with its own request.
    const auto muted = a->call({{"cmd", "mute"}, {"media", 1}, {"on", true}});
    ASSERT_TRUE(muted);
    EXPECT_EQ(muted->value("code", -1), 0);
    EXPECT_TRUE(waitUntil([&] {
        return framesOfKind(kA, quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_RQT) == 1 &&
               framesOfKind(kB, quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RQT) == 1;
    }));
    const auto mute = b->waitFor(ChatClientProcess::notification("MuteNotification"));
    ASSERT_TRUE(mute);
    EXPECT_EQ(mute->at("userInfo").value(kQZMuteCallId, ""), id);
    EXPECT_EQ(mute->at("userInfo").value(kQZMute, -1), 1);
    EXPECT_TRUE(a->waitFor(ChatClientProcess::notification("MuteAcknowledgementNotification")));

    // A records the call: the engine's event log, JSON lines under documents/recordings.
    const auto recording = a->call({{"cmd", "record"}, {"on", true}});
    ASSERT_TRUE(recording);

    const auto ended = a->call({{"cmd", "end"}});
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->value("code", -1), 0);
    const auto aEnd = a->waitFor(callEvent("ended"));
    const auto bEnd = b->waitFor(callEvent("ended"));
    ASSERT_TRUE(aEnd);
    ASSERT_TRUE(bEnd) << "the end did not reach B";
    EXPECT_EQ(framesOfKind(kA, quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT), 1u);
    EXPECT_TRUE(b->waitFor(ChatClientProcess::notification("EndCallNotification")));

    // Both sides are torn down (idle, no call active) and every push was acknowledged.
    for (auto* c : {a.get(), b.get()}) {
        SCOPED_TRACE(c->login());
        std::optional<Line> stats;
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::size_t from = c->lineCount();
                c->command({{"cmd", "stats"}});
                stats = c->waitFor(callEvent("stats"), from);
                return stats && stats->value("state", -1) == 0 && !stats->value("activeCall", true);
            },
            kEventBound, 50ms))
            << (stats ? stats->dump() : "no stats");
    }
    EXPECT_TRUE(waitUntil([&] { return nothingOwedTo(kA) && nothingOwedTo(kB); }));

    const auto recordings = dir_.path() / kA / "recordings";
    std::vector<std::filesystem::path> logs;
    if (std::filesystem::is_directory(recordings))
        for (const auto& e : std::filesystem::directory_iterator(recordings))
            logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u) << "one recording of the call";
    std::ifstream log(logs.front());
    std::string first;
    ASSERT_TRUE(std::getline(log, first));
    EXPECT_TRUE(Line::accept(first)) << first;

    // Both rows carry the time the call was connected.
    for (auto* c : {a.get(), b.get()}) {
        SCOPED_TRACE(c->login());
        const auto result = c->call({{"cmd", "callrow"}, {"id", id}});
        ASSERT_TRUE(result);
        const Line& row = (*result)["row"];
        ASSERT_TRUE(row.is_object()) << result->dump();
        ASSERT_TRUE(row["startTime"].is_number() && row["endTime"].is_number()) << row.dump();
        EXPECT_GT(row["endTime"].get<std::int64_t>(), row["startTime"].get<std::int64_t>());
    }
}

TEST_F(CallE2ETest, AnUnansweredCallEndsWith480AtTheCallersTwentyEighthSecond) {
    auto a = start(kA, /*manualClock=*/true);
    auto b = start(kB);
    const std::string id = ring(*a, *b);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(b->call({{"cmd", "ring"}, {"busy", false}}));
    ASSERT_TRUE(a->waitFor(callEvent("ringing")));

    ASSERT_TRUE(a->call({{"cmd", "clock"}, {"advanceMs", 27000}}));
    EXPECT_EQ(a->matching(callEvent("ended")).size(), 0u) << "ended before 28 s";
    ASSERT_TRUE(a->call({{"cmd", "clock"}, {"advanceMs", 1500}}));
    const auto ended = a->waitFor(callEvent("ended"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->value("endStatus", -1), 480);

    EXPECT_TRUE(b->waitFor(ChatClientProcess::notification("MissedCallNotification")));
    EXPECT_TRUE(waitUntil([&] { return nothingOwedTo(kB); }));
}

TEST_F(CallE2ETest, TheCalleeDeclinesOrIsBusy) {
    auto a = start(kA);
    auto b = start(kB);

    // Declined with 486: the caller ends with the callee's status.
    ASSERT_FALSE(ring(*a, *b).empty());
    const auto declined = b->call({{"cmd", "decline"}, {"code", 486}, {"reason", "User Busy"}});
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->value("code", -1), 0);
    const auto ended = a->waitFor(callEvent("ended"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->value("endStatus", -1), 486);
    ASSERT_TRUE(b->waitFor(callEvent("ended")));
    ASSERT_TRUE(idle(*a));
    ASSERT_TRUE(idle(*b));

    // Busy: the callee rings in another call, and the caller learns it.
    const std::size_t aFrom = a->lineCount();
    const std::size_t bFrom = b->lineCount();
    const auto placed = a->call({{"cmd", "call"}, {"to", kB}});
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->value("code", -1), 0) << placed->dump();
    ASSERT_TRUE(b->waitFor(callEvent("incoming"), bFrom));
    ASSERT_TRUE(b->call({{"cmd", "ring"}, {"busy", true}}));
    const auto ringing = a->waitFor(callEvent("ringing"), aFrom);
    ASSERT_TRUE(ringing);
    EXPECT_TRUE(ringing->value("inAnotherCall", false));
    // The caller gives up: the callee, which never answered, records a missed call.
    ASSERT_TRUE(a->call({{"cmd", "end"}}));
    EXPECT_TRUE(b->waitFor(ChatClientProcess::notification("MissedCallNotification"), bFrom));
}

// The caller deletes "for everyone" by its own call's id, which the callee's
// call row shares: the callee acknowledges it and keeps the call as it was, a
// call in its call history.
TEST_F(CallE2ETest, ACallersDeletionNamingTheCallLeavesTheCalleesCallRow) {
    auto a = start(kA);
    auto b = start(kB);
    const std::string id = ring(*a, *b);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(a->call({{"cmd", "end"}}));
    ASSERT_TRUE(b->waitFor(ChatClientProcess::notification("MissedCallNotification")));
    const auto before = b->call({{"cmd", "callrow"}, {"id", id}});
    ASSERT_TRUE(before);
    ASSERT_FALSE((*before)["row"].is_null());

    ASSERT_TRUE(a->call({{"cmd", "delete"}, {"to", kB}, {"id", id}}));
    ASSERT_TRUE(waitUntil([&] { return framesOfKind(kB, 362) > 0; }));
    const auto after = b->call({{"cmd", "callrow"}, {"id", id}});
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["row"], (*before)["row"]);
    EXPECT_EQ((*after)["row"].value("recordType", -1), 0);
}

TEST_F(CallE2ETest, AVideoCallConnectsAndEndsOnBothSides) {
    auto a = start(kA);
    auto b = start(kB);
    const auto placed = a->call({{"cmd", "call"}, {"to", kB}, {"video", true}});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->value("code", -1), 0);
    const auto incoming = b->waitFor(callEvent("incoming"));
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->value("type", -1), 3) << "a video call on the callee's side too";
    const auto answered = b->call({{"cmd", "answer"}, {"video", true}});
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->value("code", -1), 0);
    const auto connected = a->waitFor(callEvent("connected"));
    ASSERT_TRUE(connected) << "A never connected";
    EXPECT_EQ(connected->value("type", -1), 3);
    ASSERT_TRUE(b->waitFor(callEvent("connected"))) << "B never connected";

    ASSERT_TRUE(b->call({{"cmd", "end"}}));
    EXPECT_TRUE(a->waitFor(callEvent("ended")));
    EXPECT_TRUE(b->waitFor(callEvent("ended")));
}

TEST_F(CallE2ETest, EachSideHearsTheOtherUntilHeldAndInStreamDtmfArrives) {
    auto a = start(kA);
    auto b = start(kB);
    const std::string id = ring(*a, *b);
    ASSERT_FALSE(id.empty());
    const auto answered = b->call({{"cmd", "answer"}});
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->value("code", -1), 0);
    ASSERT_TRUE(a->waitFor(callEvent("connected"))) << "A never connected";
    ASSERT_TRUE(b->waitFor(callEvent("connected"))) << "B never connected";

    // A's microphone is a 440 Hz tone, B's 880 Hz: each hears the other's, not its own.
    for (auto [c, hears, own] : {std::tuple{a.get(), 880, 440}, std::tuple{b.get(), 440, 880}}) {
        SCOPED_TRACE(c->login());
        Line s;
        EXPECT_TRUE(waitUntil(
            [&, &c = c, &hears = hears, &own = own] {
                s = stats(*c, {hears, own});
                const Line& audio = s["audio"];
                return audio.value("window", 0) >= 24000 && audio["dominantHz"].is_number() &&
                       std::abs(audio["dominantHz"].get<double>() - hears) <= 20;
            },
            kEventBound, 100ms))
            << s.dump();
        const Line& power = s["audio"]["power"];
        EXPECT_GT(power.value(std::to_string(hears), 0.0),
                  10 * power.value(std::to_string(own), 0.0))
            << s.dump();
        EXPECT_GT(packets(s, "audio"), 0);
        EXPECT_GT(packets(s, "audio", /*inbound=*/false), 0);
        EXPECT_EQ(s["media"]["audioIn"].value("codec", ""), "OPUS");
        EXPECT_EQ(s["media"].value("remoteCandidate", ""), "relay") << "media through the relay";
        // Its host was told when the far end could first be heard.
        EXPECT_TRUE(c->waitFor(ChatClientProcess::notification("CallReceivingAudioNotification")));
    }

    // Hold, by either side, silences both directions; the release brings both back.
    const auto audioIn = [](const Line& s) { return packets(s, "audio"); };
    for (auto [holder, other] : {std::pair{a.get(), b.get()}, std::pair{b.get(), a.get()}}) {
        SCOPED_TRACE(holder->login());
        const std::size_t from = holder->lineCount();
        const std::size_t otherFrom = other->lineCount();
        ASSERT_TRUE(holder->call({{"cmd", "hold"}}));
        ASSERT_TRUE(holder->waitFor(callEvent("hold"), from));
        ASSERT_TRUE(other->waitFor(callEvent("hold"), otherFrom));
        const auto heldAtHolder = settled(*holder, audioIn);
        const auto heldAtOther = settled(*other, audioIn);
        ASSERT_TRUE(heldAtHolder && heldAtOther) << "audio kept coming during the hold";

        ASSERT_TRUE(holder->call({{"cmd", "unhold"}}));
        ASSERT_TRUE(holder->waitFor(callEvent("unhold"), from));
        ASSERT_TRUE(other->waitFor(callEvent("unhold"), otherFrom));
        EXPECT_TRUE(waitUntil(
            [&, &holder = holder, &other = other] {
                return audioIn(stats(*holder)) > *heldAtHolder &&
                       audioIn(stats(*other)) > *heldAtOther;
            },
            kEventBound, 100ms))
            << "audio did not come back after the release";
    }

    // In-stream tones from A reach B as telephone events ('#' is event 11).
    const auto sent = a->call({{"cmd", "dtmf"}, {"tones", "1#"}, {"duration", 0.1}, {"gap", 0.07}});
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value("code", -1), 0);
    Line atB;
    EXPECT_TRUE(waitUntil(
        [&] {
            atB = stats(*b);
            return atB["media"].value("telephoneEvents", Line::array()).size() >= 2;
        },
        kEventBound, 100ms))
        << atB.dump();
    EXPECT_EQ(atB["media"].value("telephoneEvents", Line::array()), Line::parse("[1, 11]"));

    // The end tears down both sides: no call, no media, nothing owed.
    ASSERT_TRUE(b->call({{"cmd", "end"}}));
    ASSERT_TRUE(a->waitFor(callEvent("ended")));
    ASSERT_TRUE(b->waitFor(callEvent("ended")));
    for (auto* c : {a.get(), b.get()}) {
        SCOPED_TRACE(c->login());
        Line s;
        EXPECT_TRUE(waitUntil(
            [&] {
                s = stats(*c);
                return s.value("state", -1) == 0 && !s.value("activeCall", true) &&
                       s.value("media", Line::object()).empty();
            },
            kEventBound, 50ms))
            << s.dump();
    }
    EXPECT_TRUE(waitUntil([&] { return nothingOwedTo(kA) && nothingOwedTo(kB); }));
    // Neither transaction registry still holds a request of the call.
    for (auto* c : {a.get(), b.get()}) {
        const auto pending = c->call({{"cmd", "pending"}});
        ASSERT_TRUE(pending);
        for (const auto& kind : pending->value("kinds", Line::array()))
            EXPECT_FALSE(isCallRequestKind(kind.get<std::int32_t>()))
                << c->login() << " keeps a request of kind " << kind;
    }
}

// A second caller rings A while A talks to B, and gives up: the call in
// progress keeps its audio both ways throughout (the engine has one audio
// session for every call). Audio flows at 50 packets a second.
TEST_F(CallE2ETest, ASecondCallerWhoGivesUpLeavesTheCallInProgressHeardBothWays) {
    auto a = start(kA);
    auto b = start(kB);
    auto c = start(kC);
    connectAToB(*a, *b);
    AudioWatch audio(*a, *b);

    const auto placed = c->call({{"cmd", "call"}, {"to", kA}});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->value("code", -1), 0);
    const auto waiting = a->waitFor(callEvent("incoming"));
    ASSERT_TRUE(waiting) << "C did not reach A";
    EXPECT_TRUE(waiting->value("waiting", false)) << "the call with B stays A's current call";
    audio.read();
    ASSERT_TRUE(a->call({{"cmd", "ring"}, {"id", waiting->value("callId", "")}, {"busy", true}}));
    const auto ringing = c->waitFor(callEvent("ringing"));
    ASSERT_TRUE(ringing);
    EXPECT_TRUE(ringing->value("inAnotherCall", false));
    EXPECT_TRUE(audio.advances(50)) << "A-B went silent while C rang";

    ASSERT_TRUE(c->call({{"cmd", "end"}}));
    EXPECT_TRUE(a->waitFor(ChatClientProcess::notification("MissedCallNotification")));
    audio.read();
    EXPECT_TRUE(audio.advances(100)) << "A-B went silent after C gave up";
    EXPECT_LT(audio.longestStall(), 1000ms) << "A-B audio stood still";
    EXPECT_EQ(stats(*a).value("state", -1), 5) << "A-B is still connected";

    ASSERT_TRUE(a->call({{"cmd", "end"}}));
    EXPECT_TRUE(b->waitFor(callEvent("ended")));
}

// The same for a video call A places beside its voice call with B, which C
// never answers: A-B keeps its audio, and the video call leaves it as it was.
TEST_F(CallE2ETest, AVideoCallPlacedBesideAVoiceCallLeavesItsAudioFlowing) {
    auto a = start(kA);
    auto b = start(kB);
    auto c = start(kC);
    connectAToB(*a, *b);
    AudioWatch audio(*a, *b);

    const auto placed = a->call({{"cmd", "call"}, {"to", kC}, {"video", true}, {"keep", true}});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->value("code", -1), 0);
    audio.read();
    ASSERT_TRUE(c->waitFor(callEvent("incoming"))) << "the video call did not reach C";
    audio.read();
    EXPECT_TRUE(audio.advances(50)) << "A-B went silent while the video call rang";

    ASSERT_TRUE(a->call({{"cmd", "end"}, {"id", placed->value("callId", "")}}));
    EXPECT_TRUE(c->waitFor(ChatClientProcess::notification("MissedCallNotification")));
    audio.read();
    EXPECT_TRUE(audio.advances(100)) << "A-B went silent after the video call";
    EXPECT_LT(audio.longestStall(), 1000ms) << "A-B audio stood still";

    ASSERT_TRUE(a->call({{"cmd", "end"}}));
    EXPECT_TRUE(b->waitFor(callEvent("ended")));
}

TEST_F(CallE2ETest, VideoPatternReachesBothViewsAndVideoMuteStopsCaptureBehindTheOverlay) {
    auto a = start(kA);
    auto b = start(kB);
    // A's views fill a square container, B's the driver's 320x240 one.
    const auto placed =
        a->call({{"cmd", "call"}, {"to", kB}, {"video", true}, {"view", {400, 400}}});
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->value("code", -1), 0);
    ASSERT_TRUE(b->waitFor(callEvent("incoming")));
    const auto answered = b->call({{"cmd", "answer"}, {"video", true}});
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->value("code", -1), 0);
    ASSERT_TRUE(a->waitFor(callEvent("connected"))) << "A never connected";
    ASSERT_TRUE(b->waitFor(callEvent("connected"))) << "B never connected";

    // Both renderers get the far end's pattern and both previews the own camera's.
    // The test camera lists five sizes: the callee stored the fourth (640x480)
    // before its camera started; the caller, in its first call, captures at the
    // smallest, since it stores the fourth only once its camera runs.
    const auto videoOf = [](const Line& s) { return s.value("video", Line::object()); };
    const Line small = Line::parse("[160, 120]"), fourth = Line::parse("[640, 480]");
    for (auto [c, own, far] :
         {std::tuple{a.get(), small, fourth}, std::tuple{b.get(), fourth, small}}) {
        SCOPED_TRACE(c->login());
        Line s;
        EXPECT_TRUE(waitUntil(
            [&, &c = c, &far = far] {
                s = stats(*c);
                const Line v = videoOf(s);
                return v.value("remoteFrames", 0) >= 10 && v.value("localFrames", 0) >= 10 &&
                       v.value("remoteVideoSize", Line::array()) == far;
            },
            kEventBound, 100ms))
            << s.dump();
        const Line v = videoOf(s);
        EXPECT_EQ(v["remoteFrameSize"], far);
        EXPECT_EQ(v["localFrameSize"], own);
        EXPECT_EQ(s["media"]["videoIn"].value("codec", ""), "VP8");
        EXPECT_GT(packets(s, "video"), 0);
    }

    // The layout: the remote video fills the container (cropped at the sides of
    // A's square), and the connected call's preview sits small in the top right.
    const std::vector<std::tuple<ChatClientProcess*, Line, Line>> geometry{
        {a.get(), Line::parse("[-66.67, 0, 533.33, 400]"), Line::parse("[272, 8, 120, 120]")},
        {b.get(), Line::parse("[0, 0, 320, 240]"), Line::parse("[192, 8, 120, 120]")}};
    const auto near = [](const Line& got, const Line& want) {
        if (!got.is_array() || got.size() != want.size()) return false;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (std::abs(got[i].get<double>() - want[i].get<double>()) > 0.01) return false;
        return true;
    };
    for (const auto& [c, remote, local] : geometry) {
        SCOPED_TRACE(c->login());
        Line v;
        EXPECT_TRUE(waitUntil(
            [&, &c = c, &remote = remote, &local = local] {
                v = videoOf(stats(*c));
                return near(v["remoteView"], remote) && near(v["localView"], local);
            },
            kEventBound, 50ms))
            << v.dump();
        EXPECT_FALSE(v.value("previewFullScreen", true));
        EXPECT_FALSE(v["overlay"].value("shown", true));
    }

    // Video mute at A: its camera stops (no preview frames, none reach B) and the
    // preview shows the overlay with the mute icon.
    ASSERT_TRUE(a->call({{"cmd", "mute"}, {"media", 0}, {"on", true}}));
    const Line overlay = videoOf(stats(*a))["overlay"];
    EXPECT_TRUE(overlay.value("shown", false)) << overlay.dump();
    const Line images = overlay.value("images", Line::array());
    ASSERT_EQ(images.size(), 2u) << overlay.dump();
    EXPECT_EQ(images[1], "muteVideo");
    const auto localFrames = [&](const Line& s) {
        return videoOf(s).value("localFrames", std::int64_t{0});
    };
    const auto remoteFrames = [&](const Line& s) {
        return videoOf(s).value("remoteFrames", std::int64_t{0});
    };
    const auto stoppedAtA = settled(*a, localFrames);
    const auto stoppedAtB = settled(*b, remoteFrames);
    ASSERT_TRUE(stoppedAtA && stoppedAtB) << "frames kept coming after the video mute";

    // Unmuted: the overlay goes and the pattern flows again.
    ASSERT_TRUE(a->call({{"cmd", "mute"}, {"media", 0}, {"on", false}}));
    EXPECT_FALSE(videoOf(stats(*a))["overlay"].value("shown", true));
    EXPECT_TRUE(waitUntil(
        [&] {
            return localFrames(stats(*a)) > *stoppedAtA && remoteFrames(stats(*b)) > *stoppedAtB;
        },
        kEventBound, 100ms));

    ASSERT_TRUE(a->call({{"cmd", "end"}}));
    EXPECT_TRUE(a->waitFor(callEvent("ended")));
    EXPECT_TRUE(b->waitFor(callEvent("ended")));
}

TEST_F(CallE2ETest, ALostPathEndsWith487ThirtySecondsLaterOnTheCallersClock) {
    auto a = start(kA, /*manualClock=*/true);
    auto b = start(kB);
    const std::string id = ring(*a, *b);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(b->call({{"cmd", "answer"}}));
    ASSERT_TRUE(a->waitFor(callEvent("connected"))) << "A never connected";
    ASSERT_TRUE(b->waitFor(callEvent("connected"))) << "B never connected";

    // Media goes only through the TURN server: stopping it loses the path. A's
    // engine measures the silence on A's clock: once nothing is on its way any
    // more, ten seconds of that clock without traffic make a lost path.
    turn_.stop();
    ASSERT_TRUE(settled(*a, [](const Line& s) { return packets(s, "audio"); }))
        << "audio still arriving at A";
    ASSERT_TRUE(a->call({{"cmd", "clock"}, {"advanceMs", 10500}}));
    const auto lost = a->waitFor(callEvent("lost"));
    ASSERT_TRUE(lost) << "A never lost the path";
    EXPECT_EQ(lost->value("state", -1), 7);

    ASSERT_TRUE(a->call({{"cmd", "clock"}, {"advanceMs", 29000}}));
    EXPECT_EQ(a->matching(callEvent("ended")).size(), 0u) << "ended before 30 s";
    ASSERT_TRUE(a->call({{"cmd", "clock"}, {"advanceMs", 1500}}));
    const auto aEnd = a->waitFor(callEvent("ended"));
    ASSERT_TRUE(aEnd);
    EXPECT_EQ(aEnd->value("endStatus", -1), 487);

    // A's end request reaches B (its reason is the end's text; the status went
    // to A's delegate only).
    EXPECT_TRUE(b->waitFor(callEvent("ended"))) << "the end did not reach B";
    const auto frames = relay_.framesFrom(kA);
    std::vector<std::string> reasons;
    for (const auto& f : frames)
        if (f.kind == quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT)
            if (auto e = parseEnvelope(f))
                reasons.push_back(e->stdirectaudiovideocallendreq().sendreason());
    EXPECT_EQ(reasons, std::vector<std::string>{"Connection dropped"});

    // A's row keeps the time the call was connected.
    const auto result = a->call({{"cmd", "callrow"}, {"id", id}});
    ASSERT_TRUE(result);
    const Line& row = (*result)["row"];
    ASSERT_TRUE(row.is_object()) << result->dump();
    ASSERT_TRUE(row["startTime"].is_number() && row["endTime"].is_number()) << row.dump();
    EXPECT_GT(row["endTime"].get<std::int64_t>(), row["startTime"].get<std::int64_t>());
}

// A logs out during a connected call, and then logs in as C: the call ends
// with A's session as A's own end, its end going out before the logout (B is
// told at once, not by its own timer), both engines stop, and C has no call.
TEST_F(CallE2ETest, ALogoutEndsTheCallWithTheSessionBeforeItGoesOut) {
    auto a = start(kA);
    auto b = start(kB);
    connectAToB(*a, *b);
    const auto out = a->call({{"cmd", "logout"}});
    ASSERT_TRUE(out && !out->contains("error")) << (out ? out->dump() : "no logout answer");
    ASSERT_TRUE(b->waitFor(callEvent("ended"))) << "B was never told";
    EXPECT_TRUE(idle(*a)) << "A's call outlived its session";
    EXPECT_TRUE(idle(*b));
    std::optional<std::size_t> end, logout;
    const auto frames = relay_.framesFrom(kA);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].kind == quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT && !end) end = i;
        if (frames[i].kind == quelnet::E_LOGOUT_RQT && !logout) logout = i;
    }
    ASSERT_TRUE(end) << "A's end never went out";
    ASSERT_TRUE(logout);
    EXPECT_LT(*end, *logout);

    const std::size_t asC = a->lineCount();
    a->command({{"cmd", "login"}, {"login", kC}, {"password", "pw-c"}});
    ASSERT_TRUE(a->waitFor(ChatClientProcess::state(kActiveWithSip), asC)) << "C did not log in";
    EXPECT_TRUE(idle(*a));
    EXPECT_EQ(framesOfKind(kC, quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT), 0u);
}

}  // namespace
}  // namespace yx::test
