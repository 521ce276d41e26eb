// Every contact-store operation that takes a completion handler, with the link
// down: each handler is called exactly once, with the registry's timeout error,
// by its bound, and an answer that comes after that reaches nobody.

#include <YXSessionController.h>
#include <YXTimeText.h>

#include "ContactStoreFixture.h"

#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace yx::contacts::test {
namespace {

namespace kinds = yx::kinds;

// Issues each store call from a table, picks its request out of the send log, steps the clock
// second by second to that row's bound, then pushes a late answer through the handler the row
// names. The store is made only after the fixture's own set-up, and the log is emptied so that
// nothing sent at start-up is counted. All rows share one store, database and registry, so a row's
// leftovers are still there when the next one runs.
class CompletionTimeoutTest : public ContactStoreFixture {
  protected:
    void SetUp() override {
        ContactStoreFixture::SetUp();
        makeStore();
        settle();
        clearSent();
    }
    // Chat answers reach the SDK through the session controller.
    YXSessionController controller{registry, nullptr};
};

// Keeps one entry per handler call, with an empty optional for a call without an error, so the
// size alone tells how often the handler ran. It is held by shared_ptr because a handler kept by
// the store can outlive the loop pass that made it.
struct Calls {
    std::vector<std::optional<YXError>> errors;
    // Copies the error out of the pointer, as the entry is compared long after the call has
    // returned.
    void record(const YXError* e) {
        errors.push_back(e ? std::optional<YXError>(*e) : std::nullopt);
    }
};

TEST_F(CompletionTimeoutTest, EveryHandlerEndsOnceWithTheTimeoutErrorWhileTheLinkIsDown) {
    using Call = std::function<void(YXContactStore&, std::shared_ptr<Calls>)>;
    // The returned lambda captures the shared_ptr by value; a reference to the parameter would
    // dangle as soon as this outer lambda returns.
    const auto groupHandler = [](std::shared_ptr<Calls> c) {
        return [c](const YXError* e) { c->record(e); };
    };
    // Creations also hand over a response; it is ignored here, because only the number of calls
    // and their error matter.
    const auto createHandler = [](std::shared_ptr<Calls> c) {
        return [c](const YXResponse*, const YXError* e) { c->record(e); };
    };
    // Covers all attempts together: the timeout of one attempt multiplied by the number of
    // attempts, not the wait for a single one.
    const int general = YXIDGenerator::kCompletionTimeoutSeconds *
                        YXIDGenerator::kCompletionRetryCount;  // resent once on the way
    const int creation = 10;                                   // no resend
    struct Row {
        const char* name;
        Call call;
        std::int32_t kind;                         // of the request
        std::int32_t reply;                        // kind of its answer
        int bound;                                 // seconds
        enum { Contact, Group, Chat } answeredBy;  // the handler its answer goes to
    };
    // Building the table calls nothing; each lambda runs in the loop below, after the database
    // rows it may need have been added. The captures by reference hold because both handler makers
    // live until the test ends.
    const std::vector<Row> rows = {
        {"blockContact",
         [&](YXContactStore& s, auto c) {
             s.blockContact_completionHandler("+16502530001", groupHandler(c));
         },
         kinds::kBlockNumRqt, kinds::kBlockNumRsp, general, Row::Contact},
        {"unblockContact",
         [&](YXContactStore& s, auto c) {
             s.unblockContact_completionHandler("+16502530001", groupHandler(c));
         },
         kinds::kUnblockNumRqt, kinds::kUnblockNumRsp, general, Row::Contact},
        {"createGroup",
         [&](YXContactStore& s, auto c) {
             s.createGroup_withDescription_andPhoto_contentType_completionHandler(
                 "Team", "about", std::nullopt, "", createHandler(c));
         },
         kinds::kCreateGroupRqt, kinds::kCreateGroupRsp, creation, Row::Group},
        {"updateGroup name",
         [&](YXContactStore& s, auto c) {
             s.updateGroup_withName_description_photoUrl_completionHandler(
                 "G1", "Team", "about", std::nullopt, groupHandler(c));
         },
         kinds::kUpdateGroupInfoRqt, kinds::kUpdateGroupInfoRsp, general, Row::Group},
        {"addMembers",
         [&](YXContactStore& s, auto c) {
             auto n = std::make_shared<YXNumber>();
             n->setNumber("+16502530001");
             s.updateGroup_addMembers_completionHandler("G1", std::vector{n}, groupHandler(c));
         },
         kinds::kAddUsersToGroupRqt, kinds::kAddUsersToGroupRsp, general, Row::Group},
        {"removeMember",
         [&](YXContactStore& s, auto c) {
             s.updateGroup_removeMember_completionHandler("G1", "+16502530001", groupHandler(c));
         },
         kinds::kDelUsersToGroupRqt, kinds::kDelUsersToGroupRsp, general, Row::Group},
        {"addAdmin",
         [&](YXContactStore& s, auto c) {
             s.updateGroup_addAdmin_completionHandler("G1", "+16502530001", groupHandler(c));
         },
         kinds::kAddAdminsToGroupRqt, kinds::kAddAdminsToGroupRsp, general, Row::Group},
        {"removeAdmin",
         [&](YXContactStore& s, auto c) {
             s.updateGroup_removeAdmin_completionHandler("G1", "+16502530001", groupHandler(c));
         },
         kinds::kDelAdminsToGroupRqt, kinds::kDelAdminsToGroupRsp, general, Row::Group},
        {"leaveGroup",
         [&](YXContactStore& s, auto c) {
             s.leaveGroup_completionHandler(
                 "G1", [c](const YXRequest&, const YXError* e) { c->record(e); });
         },
         kinds::kExitFromGroupRqt, kinds::kExitFromGroupRsp, general, Row::Group},
        {"deleteGroup",
         [&](YXContactStore& s, auto c) { s.deleteGroup_completionHandler("G1", groupHandler(c)); },
         kinds::kDeleteGroupRqt, kinds::kDeleteGroupRsp, general, Row::Group},
        {"createGroupforStatus",
         [&](YXContactStore& s, auto c) {
             s.createGroupforStatus_completionHandler("status", createHandler(c));
         },
         kinds::kCreateGroupRqt, kinds::kCreateGroupRsp, creation, Row::Group},
        {"createSelfGroupforStatus",
         [&](YXContactStore& s, auto c) {
             s.createSelfGroupforStatus_completionHandler("self", createHandler(c));
         },
         kinds::kSelfGroupCreatedRqt, kinds::kSelfGroupCreatedRsp, creation, Row::Group},
        {"updateGroupforStatus addMembers",
         [&](YXContactStore& s, auto c) {
             s.updateGroupforStatus_addMembers_completionHandler("S1", {"+16502530001"},
                                                                 groupHandler(c));
         },
         kinds::kAddUsersToGroupRqt, kinds::kAddUsersToGroupRsp, general, Row::Group},
        {"deleteChatforStatus",
         [&](YXContactStore& s, auto c) {
             // "own" is the id of the history record added below. This is the one row whose answer
             // goes through the session controller instead of the store.
             s.deleteChatforStatus_remoteNumber_forRemote_completionHandler("own", "+16502530001",
                                                                            true, groupHandler(c));
         },
         kinds::kGroupChatDeleteRqt, kinds::kGroupChatDeleteRsp, general, Row::Chat},
    };
    // The user's own status post, which the deletion goes out for.
    const std::string own = YXSettings::getLoginId().value_or("");
    // The group comes first because the history record that follows names S1 as its recipient.
    ASSERT_TRUE(db->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
        "S1", "status_ios" + own, "appparam1 appparam2", "", 2, "1"));
    ASSERT_TRUE(
        db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "own", "S1", "{}", own, yx::stringForCurrentTime(), 0, 2, 2));

    // Compared as an optional, so a handler called with a null error fails the comparison too.
    const YXError timeout{"com.VudEVE.NetworkDomain", 408, "Request Timeout"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Some rows share a request kind, such as createGroup and createGroupforStatus. Without
        // this, the later row would also find the earlier request and its count of one would fail.
        clearSent();
        auto calls = std::make_shared<Calls>();
        row.call(*store, calls);
        pump();
        // Taken before the clock moves, so a resend cannot raise the count, and the late answer
        // below is built from this first request.
        const auto sent = sentOfKind(row.kind);
        ASSERT_EQ(sent.size(), 1u) << "handed to the link, which drops it";

        // Pumping after each second lets a timer fire, and the next one be armed, at its own
        // moment. One jump over the whole bound could start the second wait at the end and leave
        // it pending.
        for (int s = 0; s < row.bound; ++s) {
            time->advance(std::chrono::seconds(1));
            pump();
        }
        // An assertion rather than an expectation, since the next line reads the first entry.
        ASSERT_EQ(calls->errors.size(), 1u) << "called by its bound";
        EXPECT_EQ(calls->errors[0], std::optional(timeout));

        // The answer arrives after all: nobody hears of it.
        auto reply = replyTo(sent.front(), row.reply, 1);
        // A creation's answer names the new group.
        if (row.reply == kinds::kCreateGroupRsp || row.reply == kinds::kSelfGroupCreatedRsp)
            reply[kQZGroupID] = "G9";
        // The reply is given straight to the handler, so it arrives even though the link is down.
        switch (row.answeredBy) {
            case Row::Contact:
                store->onContactResponse(reply);
                break;
            case Row::Group:
                store->onContactGroupResponse(reply);
                break;
            case Row::Chat:
                controller.onGroupChatResponse(reply);
                break;
        }
        // After the answer is worked off, a full further bound passes, so a timer still armed or
        // set anew by the answer would show up as a second call.
        drain();
        time->advance(std::chrono::seconds(row.bound));
        pump();
        EXPECT_EQ(calls->errors.size(), 1u) << "exactly once";
    }
}

}  // namespace
}  // namespace yx::contacts::test
