// The answers' gate: an answer whose writes failed is kept for the account and
// written again, and whoever waits on it hears once, only when it is stored
// (or that it failed, when it cannot be kept). And the short acknowledgement
// path, which takes only the kinds of records that store nothing.

#include <gtest/gtest.h>

#include <YXKeys.h>
#include <yx/RunLoop.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "link/LoginLife.h"
#include "link/QuietAck.h"
#include "proto/MessageKinds.h"
#include "store/AnswerGate.h"
#include "store/InboundGate.h"
#include "store/WriteRetry.h"
#include "support/Capture.h"

namespace {

// A fake row write: ok when it is stored, else failed as "row".
yx::Status rowWrite(bool stored) {
    return stored ? yx::Status() : yx::failure("row");
}

using yx::store::AnswerGate;
using yx::store::AnswerWrites;
using yx::store::WriteRetry;
namespace kinds = yx::kinds;

// A target of the inbound gate that sends nothing.
struct Sender {
    void sendAcknowledgement(const yx::Acknowledgement&) {}
};

// What an answer's handler heard: "stored" or the error's text.
struct Heard {
    std::vector<std::string> said;
    AnswerGate::Stored stored() {
        return [this] { said.push_back("stored"); };
    }
    AnswerGate::Failed failed() {
        return [this](const YXError& e) { said.push_back("failed: " + e.description); };
    }
};

class AnswerGateTest : public ::testing::Test {
  protected:
    void turns() {
        for (int i = 0; i < 4; ++i) {
            clock->advance(WriteRetry::kLongestDelay);
            while (loop.runOnce()) {
            }
        }
    }
    std::shared_ptr<yx::platform::ManualTimeSource> clock =
        std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop loop{"retry", clock};
    yx::test::LogCapture quiet;
};

TEST_F(AnswerGateTest, AnAnswerIsWrittenOnceAndItsHandlerHearsOnlyWhenItIsStored) {
    struct Case {
        const char* name;
        int failures;  // how many runs of the writes fail before one commits
        bool retry;    // a retry to keep it in
        std::vector<std::string> heard;
        int writes;  // runs of the writes in all
    };
    const Case cases[] = {
        {"stored at once", 0, true, {"stored"}, 1},
        {"stored at once, no retry", 0, false, {"stored"}, 1},
        {"stored by the retry", 2, true, {"stored"}, 3},
        {"nowhere to keep it", 1, false, {"failed: answer A not stored"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto retry = c.retry ? WriteRetry::make(&loop) : nullptr;
        Heard heard;
        int runs = 0;
        AnswerGate::apply(
            retry, "answer A", yx::LifeStamp(),
            [&] {
                ++runs;
                return AnswerWrites::of(rowWrite(runs > c.failures));
            },
            heard.stored(), heard.failed());
        if (c.failures > 0 && c.retry) {
            EXPECT_TRUE(heard.said.empty()) << "heard before stored";
        }
        turns();
        EXPECT_EQ(heard.said, c.heard);
        EXPECT_EQ(runs, c.writes);
        if (retry) {
            EXPECT_EQ(retry->size(), 0u);
        }
    }
}

// A kept answer is the account's: a logout keeps it and it is written after;
// another account's login drops it, its writes never run for the new account,
// and its handler hears why.
TEST_F(AnswerGateTest, AKeptAnswerOutlivesALogoutAndEndsWithAnotherAccount) {
    for (const bool switchAccount : {false, true}) {
        SCOPED_TRACE(switchAccount ? "another account" : "logout");
        auto life = std::make_shared<yx::LoginLife>();
        (void)life->loggedIn("+15550001");
        auto retry = WriteRetry::make(&loop);
        retry->endWith(life);
        Heard heard;
        bool failing = true;
        int runs = 0;
        AnswerGate::apply(
            retry, "answer B", yx::LifeStamp(life),
            [&] {
                ++runs;
                return AnswerWrites::of(rowWrite(!failing));
            },
            heard.stored(), heard.failed());
        if (switchAccount) {
            EXPECT_TRUE(life->loggedIn("+15550999"));
        } else {
            life->end(yx::LifeEnd::Logout);
        }
        failing = false;
        const int before = runs;
        turns();
        ASSERT_EQ(heard.said.size(), 1u);
        if (switchAccount) {
            EXPECT_EQ(runs, before) << "written for the next account";
            EXPECT_EQ(heard.said[0].rfind("failed: ", 0), 0u) << heard.said[0];
        } else {
            EXPECT_EQ(heard.said[0], "stored");
        }
    }
}

// Both gates name the first write that did not commit in the log, with why,
// after what it was for where its caller named it.
TEST_F(AnswerGateTest, TheLogNamesTheFirstWriteThatFailed) {
    struct Case {
        const char* name;
        AnswerWrites (*answer)();
        void (*record)(yx::store::InboundReply<Sender>&);
        const char* named;
    };
    const Case cases[] = {
        {"an unnamed failure first",
         [] {
             return AnswerWrites::of(yx::Status())
                 .wrote(yx::failure("disk full"))
                 .wrote(yx::failure("busy"), "receipt");
         },
         [](yx::store::InboundReply<Sender>& r) {
             r.wrote(yx::Status())
                 .wrote(yx::failure("disk full"))
                 .wrote(yx::failure("busy"), "receipt");
         },
         "(disk full)"},
        {"a named failure first",
         [] {
             return AnswerWrites::of(yx::Status(), "row")
                 .wrote(yx::failure("busy"), "receipt")
                 .wrote(yx::failure("disk full"));
         },
         [](yx::store::InboundReply<Sender>& r) {
             r.wrote(yx::Status(), "row")
                 .wrote(yx::failure("busy"), "receipt")
                 .wrote(yx::failure("disk full"));
         },
         "(receipt: busy)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quiet.clear();
        AnswerGate::apply(nullptr, "answer C", yx::LifeStamp(), c.answer, {}, {});
        EXPECT_TRUE(quiet.contains(std::string("answer C not stored ") + c.named));

        yx::store::InboundReply<Sender> reply;
        c.record(reply);
        EXPECT_FALSE(reply.committed());
        EXPECT_FALSE(
            yx::store::InboundGate<Sender>::pass(std::move(reply), "record C", [](const auto&) {}));
        EXPECT_TRUE(quiet.contains(std::string("record C not stored ") + c.named));
    }
}

// What an answer's writes did is the gate's alone to read: a handler cannot
// test it and log a failure in place of keeping it (and leaving it unused does
// not compile: it is nodiscard).
template <class Writes>
concept ReadableByAHandler = std::is_convertible_v<Writes, bool> || requires(const Writes& w) {
    w.committed();
} || requires(const Writes& w) {
    w.failed_;
} || std::is_default_constructible_v<Writes>;
static_assert(!ReadableByAHandler<AnswerWrites>);

// ---- the short acknowledgement path

template <std::int32_t Kind>
concept Quiet = requires(yx::Dictionary frame) {
    yx::QuietAck::of<Kind>(frame);
};
template <std::int32_t Kind>
concept HostsOwn = requires(yx::Dictionary frame) {
    yx::QuietAck::hostsOwn<Kind>(frame);
};
template <class Target>
concept TakesAnyFrame = requires(Target& target, yx::Dictionary frame) {
    yx::store::InboundGate<Target>::acknowledge(target, frame);
};

// Records with nothing to store: call signalling, typing, the account's notices.
static_assert(Quiet<kinds::kIsTypingRsp> && Quiet<kinds::kSipUserEventRsp> &&
              Quiet<kinds::kDirectAudioVideoCallAnswerRsp>);
// Records that store: a message, a user who joined, an SMS received, a group event.
static_assert(!Quiet<kinds::kChatRsp> && !Quiet<kinds::kUserJoinedRsp> && !Quiet<kinds::kSmsRsp> &&
              !Quiet<kinds::kChatDeliveryRsp>);
// The host's own answers, for what it stored itself; nothing else.
static_assert(HostsOwn<kinds::kSmsRsp> && HostsOwn<kinds::kSelfChatReadRsp>);
static_assert(!HostsOwn<kinds::kUserJoinedRsp> && !HostsOwn<kinds::kChatDeliveryRsp> &&
              !HostsOwn<kinds::kIsTypingRsp>);
// No frame of any kind reaches the short path as it is.
static_assert(!TakesAnyFrame<yx::AcknowledgementRoute>);

// A kind known only when it runs is taken only among its caller's kinds.
TEST(QuietAckTest, AKindChosenAtRunTimeIsTakenOnlyAmongItsCallersKinds) {
    yx::test::LogCapture log;
    const auto take = [](std::int32_t kind) {
        return yx::QuietAck::oneOf<kinds::kIsTypingRsp, kinds::kSipUserEventRsp>(
                   {{kQZMessageType, yx::Value(kind)}})
            .has_value();
    };
    EXPECT_TRUE(take(kinds::kIsTypingRsp));
    EXPECT_TRUE(take(kinds::kSipUserEventRsp));
    EXPECT_FALSE(take(kinds::kChatRsp));
    EXPECT_FALSE(take(kinds::kLoginElseWhereNotificationRsp)) << "quiet, but not the caller's";
    // The kind a frame is made for is the kind it carries.
    const yx::QuietAck ack =
        yx::QuietAck::of<kinds::kIsTypingRsp>({{kQZMessageType, yx::Value(kinds::kChatRsp)}});
    EXPECT_EQ(yx::getInt32(ack.frame(), kQZMessageType), kinds::kIsTypingRsp);
}

}  // namespace
