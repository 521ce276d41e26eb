// The inbound gate's order: a record about an id whose earlier record is owed
// (not stored, so delivered again) is not passed either, until that record is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/InboundGate.h"
#include "support/Capture.h"

namespace {

struct Sender {
    std::vector<std::string> sent;
};
using Reply = yx::store::InboundReply<Sender>;
using Gate = yx::store::InboundGate<Sender>;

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
        reply.wrote(d.stored, "row");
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

}  // namespace
