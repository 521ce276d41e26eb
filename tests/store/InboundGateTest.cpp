// The inbound gate's order: a record about an id whose earlier record is owed
// (not stored, so delivered again) is not passed either, until that record is.

#include <gtest/gtest.h>

#include <YXKeys.h>
#include <yx/RunLoop.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/LoginLife.h"
#include "store/InboundGate.h"
#include "store/WriteRetry.h"
#include "support/Capture.h"

namespace {

// A fake row write: ok when it is stored, else failed as "row".
yx::Status rowWrite(bool stored) {
    return stored ? yx::Status() : yx::failure("row");
}

struct Sender {
    std::vector<std::string> sent;
    void sendAcknowledgement(const yx::Acknowledgement& ack) {
        sent.push_back("ack " + std::to_string(*yx::getUInt64(ack.frame(), kQZTransactionId)));
    }
};
using Reply = yx::store::InboundReply<Sender>;
using Gate = yx::store::InboundGate<Sender>;
using yx::store::OwedRecords;
using namespace std::chrono_literals;

// Passes one delivery whose writes did or did not commit; true when it went out.
bool deliver(const char* record, bool stored, const char* about, const char* within) {
    Reply reply;
    reply.wrote(rowWrite(stored));
    reply.about(about).within(within);
    reply.then([](Sender&) {});
    return Gate::pass(std::move(reply), record, [](const Reply::Step&) {});
}

// The process's owed list on a manual clock for the length of a test.
class ManualOwedClock {
  public:
    ManualOwedClock() { OwedRecords::instance().useClock(clock); }
    ~ManualOwedClock() { OwedRecords::instance().useClock(nullptr); }
    const std::shared_ptr<yx::platform::ManualTimeSource> clock =
        std::make_shared<yx::platform::ManualTimeSource>();
};

TEST(InboundGateTest, ARecordAboutAnOwedIdWaitsForIt) {
    struct Delivery {
        const char* record;
        bool stored;  // whether its writes committed
        const char* about;
        const char* within;
        bool passed;
    };
    // The ids are this test's own: the owed ids are the process's.
    const Delivery deliveries[] = {
        {"group added", false, "gate-G", "", false},
        // Nothing to write for an unknown group, yet the group is owed.
        {"message to the group", true, "gate-M", "gate-G", false},
        // The message is owed now too (after the group).
        {"deletion of the message", true, "gate-M", "gate-G", false},
        {"message to another group", true, "gate-N", "gate-H", true},
        {"no ids", true, "", "", true},
        // A message that is owed holds back what is about it, not its group.
        {"message to a third group", false, "gate-O", "gate-K", false},
        {"next message to the third group", true, "gate-P", "gate-K", true},
        {"receipt of the owed message", true, "gate-O", "gate-K", false},
        // The service's next deliveries, in their order.
        {"group added", true, "gate-G", "", true},
        {"message to the group", true, "gate-M", "gate-G", true},
        {"deletion of the message", true, "gate-M", "gate-G", true},
        {"later event of the group", true, "gate-G", "", true},
        {"message to a third group", true, "gate-O", "gate-K", true},
        {"receipt of the owed message", true, "gate-O", "gate-K", true},
    };
    Sender sender;
    std::vector<std::string> expected;
    yx::test::LogCapture log;
    for (const Delivery& d : deliveries) {
        SCOPED_TRACE(d.record);
        Reply reply;
        reply.wrote(rowWrite(d.stored));
        reply.about(d.about).within(d.within);
        reply.then([name = std::string(d.record)](Sender& s) { s.sent.push_back(name); });
        const bool passed =
            Gate::pass(std::move(reply), d.record, [&](const Reply::Step& task) { task(sender); });
        EXPECT_EQ(passed, d.passed);
        if (d.passed) expected.push_back(d.record);
        EXPECT_EQ(sender.sent, expected);
    }
    EXPECT_TRUE(log.contains("message to the group waits for an earlier record about gate-G"));
}

// A record the service never delivers again (it gave up on it, or dropped it
// as a duplicate) holds back what waits for it only for a while; a
// redelivery that fails again starts that while anew.
TEST(InboundGateTest, AnOwedRecordThatNeverComesAgainStopsHoldingOthersBack) {
    ManualOwedClock manual;
    const auto justBefore = OwedRecords::kOwedFor - 1s;

    EXPECT_FALSE(deliver("group added", false, "end-G", ""));
    manual.clock->advance(justBefore);
    EXPECT_FALSE(deliver("message to the group", true, "end-M", "end-G"));
    manual.clock->advance(1s);
    EXPECT_TRUE(deliver("next message to the group", true, "end-N", "end-G"));
    // The waiting message was owed in its turn; its own redelivery passes too.
    EXPECT_TRUE(deliver("message to the group", true, "end-M", "end-G"));

    EXPECT_FALSE(deliver("group renamed", false, "end-H", ""));
    manual.clock->advance(justBefore);
    EXPECT_FALSE(deliver("group renamed", false, "end-H", ""));  // delivered again, failed again
    manual.clock->advance(justBefore);
    EXPECT_FALSE(deliver("message to the renamed group", true, "end-P", "end-H"));
    manual.clock->advance(1s);
    EXPECT_TRUE(deliver("later message to the renamed group", true, "end-Q", "end-H"));
}

// The list is bounded: past its limit the oldest id is forgotten first, and
// an id settled out of the middle frees its place.
TEST(InboundGateTest, TheOwedListForgetsItsOldestIdsPastItsLimit) {
    OwedRecords owed;
    const auto id = [](std::size_t i) { return "limit-" + std::to_string(i); };
    for (std::size_t i = 0; i < OwedRecords::kLimit; ++i) owed.owe({id(i)}, "record " + id(i));
    owed.settle({id(10)});
    owed.owe({"limit-extra"}, "extra record");
    struct Case {
        std::string id;
        bool waits;
    };
    const Case before[] = {{id(0), true}, {id(10), false}, {"limit-extra", true}};
    for (const Case& c : before) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(owed.waitsFor({c.id}, "later record").has_value(), c.waits);
    }
    owed.owe({"limit-one-more"}, "one more record");
    const Case after[] = {{id(0), false}, {id(1), true}, {"limit-one-more", true}};
    for (const Case& c : after) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(owed.waitsFor({c.id}, "later record").has_value(), c.waits);
    }
}

}  // namespace

namespace {

// A record the retry kept goes out whole the first time it passes (by the
// retry or by a delivery); a later delivery of it is acknowledged, under its
// own transaction id, and nothing more, until the retry's login ends or the
// record has been remembered for its time.
TEST(InboundGateTest, AKeptRecordThatPassedIsOnlyAcknowledgedAgainUntilItsLifeEnds) {
    auto clock = std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop loop{"retry", clock};
    const auto lifeOwner = std::make_shared<yx::LoginLife>();
    yx::LoginLife& life = *lifeOwner;
    auto retry = yx::store::WriteRetry::make(&loop);
    retry->endWith(lifeOwner);
    retry->kept().useClock(clock);
    Sender sender;
    auto post = [&sender](const Reply::Step& task) { task(sender); };
    // A delivery with transaction id `tx`: its store step, and whether it went out now.
    const auto deliver = [&](const char* record, std::uint64_t tx, bool stored) {
        if (Gate::acknowledgeAgain(retry, record, tx)) return true;
        const auto step = [record, stored] {
            Reply reply;
            reply.wrote(rowWrite(stored)).then([](Sender& s) { s.sent.push_back("receipt"); });
            // The gate echoes the delivery's transaction id in it.
            reply.acknowledge(yx::Dictionary{{kQZTransactionId, yx::Value(std::uint64_t{0})}});
            reply.then(
                [record](Sender& s) { s.sent.push_back(std::string("announce ") + record); });
            return reply;
        };
        Reply reply = step();
        reply.answering(tx);
        return Gate::passOrKeep(
            std::move(reply), record, post, retry,
            [&] { return [step, tx] { return std::move(step().answering(tx)); }; },
            yx::store::Keeping(0));
    };
    using Sent = std::vector<std::string>;

    EXPECT_FALSE(deliver("R", 1, false));
    EXPECT_TRUE(deliver("R", 2, true));  // passed by a delivery before the retry's turn
    EXPECT_EQ(sender.sent, (Sent{"receipt", "ack 2", "announce R"}));
    sender.sent.clear();
    clock->advance(yx::store::WriteRetry::kLongestDelay);
    while (loop.runOnce()) {
    }
    EXPECT_TRUE(sender.sent.empty()) << "not applied again";
    EXPECT_TRUE(deliver("R", 3, true));
    EXPECT_TRUE(deliver("R", 4, false)) << "not even its store step runs";
    EXPECT_EQ(sender.sent, (Sent{"ack 3", "ack 4"}));
    sender.sent.clear();

    EXPECT_TRUE(deliver("never kept", 5, true));
    EXPECT_TRUE(deliver("never kept", 6, true));
    EXPECT_EQ(sender.sent, (Sent{"receipt", "ack 5", "announce never kept", "receipt", "ack 6",
                                 "announce never kept"}));
    sender.sent.clear();

    clock->advance(yx::store::KeptRecords::kRememberedFor);
    EXPECT_TRUE(deliver("R", 7, true));
    EXPECT_EQ(sender.sent, (Sent{"receipt", "ack 7", "announce R"})) << "forgotten in time";
    sender.sent.clear();

    EXPECT_FALSE(deliver("S", 8, false));
    EXPECT_TRUE(deliver("S", 9, true));
    life.end(yx::LifeEnd::Logout);
    EXPECT_TRUE(deliver("S", 10, true));
    EXPECT_EQ(sender.sent,
              (Sent{"receipt", "ack 9", "announce S", "receipt", "ack 10", "announce S"}))
        << "forgotten with its login";
}

// A record the retry keeps through a lock longer than anything is remembered
// for, and behind a burst longer than the owed list: what is about its id
// still waits for it, and once the retry stored it, a delivery of it again
// is only acknowledged, for the remembered time counted from that pass.
// Records past the retry's bound are not kept: left owed and unacknowledged.
TEST(InboundGateTest, AKeptRecordIsRememberedWhileKeptAndFromItsPass) {
    ManualOwedClock owedClock;
    const auto& clock = owedClock.clock;
    yx::platform::RunLoop loop{"retry", clock};
    auto retry = yx::store::WriteRetry::make(&loop);
    retry->kept().useClock(clock);
    Sender sender;
    auto post = [&sender](const Reply::Step& task) { task(sender); };
    bool writes = false;
    // A delivery about `about`; its writes commit while `writes` holds.
    const auto deliver = [&](const std::string& record, const std::string& about,
                             std::uint64_t tx) {
        if (Gate::acknowledgeAgain(retry, record, tx)) return true;
        const auto step = [&, record, about, tx] {
            Reply reply;
            reply.wrote(rowWrite(writes)).about(about).answering(tx);
            reply.acknowledge(yx::Dictionary{{kQZTransactionId, yx::Value(std::uint64_t{0})}});
            reply.then([record](Sender& s) { s.sent.push_back("announce " + record); });
            return reply;
        };
        return Gate::passOrKeep(
            step(), record, post, retry, [&] { return step; }, yx::store::Keeping(0));
    };
    const auto turn = [&](yx::platform::Duration d) {
        clock->advance(d);
        while (loop.runOnce()) {
        }
    };
    yx::test::LogCapture quiet;
    EXPECT_FALSE(deliver("kept first", "first-id", 1));
    // A lock longer than what is remembered, then a burst past the owed
    // list's limit (records not kept: the service delivers them again).
    turn(yx::store::OwedRecords::kOwedFor + yx::store::KeptRecords::kRememberedFor);
    turn(yx::store::WriteRetry::kLongestDelay);
    const std::size_t burst = yx::store::OwedRecords::kLimit + 1;
    for (std::size_t i = 0; i < burst; ++i) {
        const std::string record = "burst " + std::to_string(i);
        const std::string about = "burst-id " + std::to_string(i);
        EXPECT_FALSE(::deliver(record.c_str(), false, about.c_str(), ""));
    }
    EXPECT_TRUE(sender.sent.empty());

    writes = true;
    EXPECT_FALSE(deliver("about the first", "first-id", 2)) << "overtook the kept record";
    turn(yx::store::WriteRetry::kLongestDelay);
    EXPECT_EQ(retry->size(), 0u);
    EXPECT_EQ(sender.sent, (std::vector<std::string>{"ack 1", "announce kept first", "ack 2",
                                                     "announce about the first"}));
    sender.sent.clear();

    // The service delivers them again (their acknowledgements were lost to a
    // reset): each kept one is only acknowledged, one of the burst stored and
    // announced now, once.
    turn(yx::store::KeptRecords::kRememberedFor - 1s);
    EXPECT_TRUE(deliver("kept first", "first-id", 21));
    EXPECT_TRUE(deliver("about the first", "first-id", 22));
    EXPECT_TRUE(deliver("burst 0", "burst-id 0", 23));
    EXPECT_EQ(sender.sent,
              (std::vector<std::string>{"ack 21", "ack 22", "ack 23", "announce burst 0"}));
    OwedRecords::instance().clear();
}

}  // namespace
