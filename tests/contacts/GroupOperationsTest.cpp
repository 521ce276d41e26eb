// The group operations: the requests they build, group photos on the way out,
// the creation timeout, and what each reply does.

#include "GroupFixture.h"

#include <YXErrorDomain.h>

#include "link/LoginLife.h"
#include "store/WriteRetry.h"
#include "support/StoreFaults.h"

#include <fstream>
#include <set>

namespace yx::contacts::test {
namespace {

// Comparing whole key sets catches a key that should not have been sent as well as one that is
// lacking.
std::set<std::string> keysOf(const YXRequest& r) {
    std::set<std::string> out;
    for (const auto& [k, v] : r) out.insert(k);
    return out;
}

class GroupOperationsTest : public GroupFixture {};

// One table over every operation: which keys go out, which values, and that
// the callback stays registered when a missing value cuts the list short.
TEST_F(GroupOperationsTest, RequestBuilders) {
    using S = std::set<std::string>;
    const auto number = [](const char* n) {
        auto y = std::make_shared<YXNumber>();
        y->setNumber(n);
        return y;
    };
    // Does nothing when called: the table checks just whether a callback is present in the
    // request, not what it hears.
    const YXContactStore::GroupHandler onError = [](const YXError*) {};
    struct Row {
        const char* name;
        std::function<void(YXContactStore&)> call;
        std::int32_t kind;
        // Compared exactly. The callback's key belongs in this set in just those rows where
        // handlerKept is true, so a row with a callback needs both.
        S keys;                 // of the request handed to the link
        bool handlerKept;       // the registered request holds the callback
        // Keys left out here are still checked for presence through `keys`, but their values are
        // not compared.
        yx::Dictionary values;  // expected values of some keys
    };
    const std::vector<Row> rows = {
        {"35: nil name cuts name and callback; photo cleared",
         [&](YXContactStore& s) {
             // Without a photo URL a change still carries kQZProfilePicture, with an empty value,
             // and needs no upload before it is sent. The missing name drops its own key while the
             // description and the callback stay.
             s.updateGroup_withName_description_photoUrl_completionHandler("G1", std::nullopt, "d",
                                                                           std::nullopt, onError);
         },
         35,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZCompletionHandler, kQZGroupDescription,
           kQZProfilePicture},
         true,
         {{kQZProfilePicture, ""}, {kQZGroupDescription, "d"}}},
        {"35: nil name, no callback",
         [&](YXContactStore& s) {
             // Even with nothing to change, the request goes out with the group id and the picture
             // key.
             s.updateGroup_withName_description_photoUrl_completionHandler(
                 "G1", std::nullopt, std::nullopt, std::nullopt, nullptr);
         },
         35,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZProfilePicture},
         false,
         {}},
        {"35: all listed",
         [&](YXContactStore& s) {
             // The mirror of the first row: here the description is missing and the name stays,
             // which shows that one does not depend on the other.
             s.updateGroup_withName_description_photoUrl_completionHandler("G1", "N", std::nullopt,
                                                                           std::nullopt, onError);
         },
         35,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZGroupName, kQZCompletionHandler,
           kQZProfilePicture},
         true,
         {{kQZGroupName, "N"}}},
        {"37: numbers as a list, in order",
         [&](YXContactStore& s) {
             // The numbers are deliberately not in sorted order, so a builder that sorted them
             // would fail the comparison with the list +3, +1.
             s.updateGroup_addMembers_completionHandler(
                 "G1", std::vector{number("+3"), number("+1")}, onError);
         },
         37,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZPhoneNumbers, kQZCompletionHandler},
         true,
         {{kQZPhoneNumbers, yx::List{"+3", "+1"}}}},
        {"37: empty list",
         [&](YXContactStore& s) {
             // An empty list is still sent as an empty list; the key is not dropped as it is for a
             // missing value.
             s.updateGroup_addMembers_completionHandler(
                 "G1", std::vector<std::shared_ptr<YXNumber>>{}, nullptr);
         },
         37,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZPhoneNumbers},
         false,
         {{kQZPhoneNumbers, yx::List{}}}},
        {"37: nil group cuts everything after the id",
         [&](YXContactStore& s) {
             // The missing group id also takes the numbers with it, although +3 was given, while
             // the callback stays in the request.
             s.updateGroup_addMembers_completionHandler(std::nullopt, std::vector{number("+3")},
                                                        onError);
         },
         37,
         S{kQZMessageType, kQZTransactionId, kQZCompletionHandler},
         true,
         {}},
        {"39: one number as a string",
         [&](YXContactStore& s) {
             // Removal uses the same key as adding, but with a plain string. A list holding one
             // number would not match.
             s.updateGroup_removeMember_completionHandler("G1", "+2", onError);
         },
         39,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZPhoneNumbers, kQZCompletionHandler},
         true,
         {{kQZPhoneNumbers, "+2"}}},
        {"39: nil number",
         [&](YXContactStore& s) {
             // A missing number costs just its own key: group id and callback are still sent.
             s.updateGroup_removeMember_completionHandler("G1", std::nullopt, onError);
         },
         39,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZCompletionHandler},
         true,
         {}},
        {"67",
         [&](YXContactStore& s) { s.updateGroup_addAdmin_completionHandler("G1", "+2", nullptr); },
         67,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZPhoneNumbers},
         false,
         {{kQZPhoneNumbers, "+2"}}},
        {"71",
         [&](YXContactStore& s) {
             s.updateGroup_removeAdmin_completionHandler("G1", "+2", onError);
         },
         71,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZPhoneNumbers, kQZCompletionHandler},
         true,
         {{kQZPhoneNumbers, "+2"}}},
        {"41: the own number",
         [&](YXContactStore& s) {
             // The caller passes the group id alone; the login id expected below has to be filled
             // in by the store. The handler of a leave also differs in type, as it receives the
             // request besides the error.
             s.leaveGroup_completionHandler("G1", [](const YXRequest&, const YXError*) {});
         },
         41,
         S{kQZMessageType, kQZTransactionId, kQZLoginId, kQZGroupID, kQZCompletionHandler},
         true,
         {{kQZLoginId, kOwn}, {kQZGroupID, "G1"}}},
        {"33",
         [&](YXContactStore& s) { s.deleteGroup_completionHandler("G1", nullptr); },
         33,
         S{kQZMessageType, kQZTransactionId, kQZGroupID},
         false,
         {}},
        {"393: admins only",
         [&](YXContactStore& s) { s.allowUsersToPostMessageWithGroupID_allow("G1", false); },
         393,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZGroupStatus},
         false,
         {{kQZGroupStatus, 3}}},
        {"393: everyone",
         [&](YXContactStore& s) { s.allowUsersToPostMessageWithGroupID_allow("G1", true); },
         393,
         S{kQZMessageType, kQZTransactionId, kQZGroupID, kQZGroupStatus},
         false,
         {{kQZGroupStatus, 0}}},
        {"31: name only",
         [&](YXContactStore& s) {
             // A creation without a photo has no kQZProfilePicture key at all, unlike a change,
             // which sends it empty. It is sent at once because there is no upload to wait for.
             s.createGroup_withDescription_andPhoto_contentType_completionHandler(
                 "Team", std::nullopt, std::nullopt, "", nullptr);
         },
         31,
         S{kQZMessageType, kQZTransactionId, kQZGroupName},
         false,
         {{kQZGroupName, "Team"}}},
        {"31: nil name keeps the open keys",
         [&](YXContactStore& s) {
             // A missing name does not hold the creation back, and the description and callback
             // after it are kept.
             s.createGroup_withDescription_andPhoto_contentType_completionHandler(
                 std::nullopt, "d", std::nullopt, "", [](const YXResponse*, const YXError*) {});
         },
         31,
         S{kQZMessageType, kQZTransactionId, kQZGroupDescription, kQZCompletionHandler},
         true,
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows share a kind, such as the three for 35. Clearing between rows keeps a row
        // that sends nothing from passing on its predecessor's request.
        clearSent();
        row.call(*store);
        const YXRequest sent = lastOfKind(row.kind);
        EXPECT_EQ(keysOf(sent), row.keys);
        for (const auto& [k, v] : row.values) EXPECT_EQ(sent.at(k), v) << k;
        // Found under the transaction id of the request that was sent. The assertion stops the
        // test before the pointer is used below.
        auto reg = registered(sent);
        ASSERT_TRUE(reg);
        EXPECT_EQ(yx::find(*reg, kQZCompletionHandler) != nullptr, row.handlerKept);
    }
}

// Photo bytes are stored in "profile" under a new name with the extension of
// their type, uploaded under that name, and the request waits for the upload.
TEST_F(GroupOperationsTest, CreationPhotoNames) {
    const struct {
        const char* type;
        const char* extension;  // "" : a bare name
    } cases[] = {{"image/png", ".png"}, {"image/jpeg", ".jpg"}, {"image/gif", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        clearSent();
        // Emptied for each type so that index 0 below is this round's upload.
        transfer->uploads.clear();
        store->createGroup_withDescription_andPhoto_contentType_completionHandler(
            "Team", std::nullopt, std::vector<std::uint8_t>{1, 2, 3}, c.type, nullptr);
        EXPECT_TRUE(sentOfKind(31).empty());  // not before the upload reports
        ASSERT_EQ(transfer->uploads.size(), 1u);
        const auto& up = transfer->uploads[0];
        const std::string name = up.path.filename().string();
        EXPECT_EQ(up.key, name);
        EXPECT_EQ(up.contentType, c.type);
        EXPECT_EQ(up.path.parent_path(), documents() / "profile");
        const std::string ext = c.extension;
        // The stem has 36 characters, so the full name has 36 + 4 = 40 for .png and .jpg, and 36
        // for image/gif, which gets no extension.
        EXPECT_EQ(name.size(), 36 + ext.size());
        EXPECT_TRUE(name.ends_with(ext));
        std::ifstream in(up.path, std::ios::binary);
        // The octal escapes are the bytes 1, 2 and 3 passed to the creation, so the file must hold
        // exactly the photo's contents.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\1\2\3"));
        // Reporting success lets the request go out within this call: it is looked up on the next
        // line without a pump, and its picture is the upload's key.
        up.done(up.key, Status());
        EXPECT_EQ(lastOfKind(31).at(kQZProfilePicture), yx::Value(name));
    }
}

// A failed upload sends the request without a photo.
TEST_F(GroupOperationsTest, FailedPhotoUploadLeavesThePhotoOut) {
    store->createGroup_withDescription_andPhoto_contentType_completionHandler(
        "Team", std::nullopt, std::vector<std::uint8_t>{1}, "image/png", nullptr);
    ASSERT_EQ(transfer->uploads.size(), 1u);
    // The error costs the creation its photo, not the request, which is found right after this
    // call.
    transfer->uploads[0].done("", YXError{"x", 500, "boom"});
    EXPECT_EQ(yx::find(lastOfKind(31), kQZProfilePicture), nullptr);

    const auto photo = dir.path() / "p.png";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the store is asked to upload it.
    std::ofstream(photo) << "png";
    store->updateGroup_withName_description_photoUrl_completionHandler("G1", "N", std::nullopt,
                                                                       photo, nullptr);
    ASSERT_EQ(transfer->uploads.size(), 2u);
    EXPECT_EQ(transfer->uploads[1].contentType, "image/png");
    EXPECT_TRUE(std::filesystem::exists(transfer->uploads[1].path));
    transfer->uploads[1].done("", YXError{"x", 500, "boom"});
    // The key must be absent, not empty. An empty value is what a change without a photo sends, so
    // the two cases stay distinct.
    EXPECT_EQ(yx::find(lastOfKind(35), kQZProfilePicture), nullptr);
}

// A group photo whose login ends while it uploads (the end cancels the
// upload): the creation or change is not sent under the next login, and its
// handler hears once why.
TEST_F(GroupOperationsTest, APhotoUploadOutlivingItsLoginSendsNothing) {
    const auto photo = dir.path() / "p.png";
    std::ofstream(photo) << "png";
    // Gives the two change rounds their own groups, G0 and G1; the creation rounds do not use it.
    int n = 0;
    for (const bool create : {true, false}) {
        for (const bool switchAccount : {false, true}) {
            SCOPED_TRACE(std::string(create ? "create" : "change photo") +
                         (switchAccount ? ", another account" : ", logout"));
            // Each of the four rounds begins with a new login. It is in place before the store is
            // rebuilt, so the end of the previous round's login does not carry over.
            life = std::make_shared<yx::LoginLife>();
            (void)life->loggedIn(kOwn);
            store.reset();
            makeStore();
            settle();
            clearSent();
            transfer->uploads.clear();
            int calls = 0;
            std::optional<YXError> error;
            // Shared by both handler types, whose signatures differ. The error is copied so that
            // the checks can read it after the handler has returned.
            const auto record = [&](const YXError* e) {
                ++calls;
                if (e) error = *e;
            };
            if (create)
                store->createGroup_withDescription_andPhoto_contentType_completionHandler(
                    "Team", std::nullopt, std::vector<std::uint8_t>{1}, "image/png",
                    [&](const YXResponse*, const YXError* e) { record(e); });
            else
                store->updateGroup_withName_description_photoUrl_completionHandler(
                    "G" + std::to_string(n++), "N", std::nullopt, photo,
                    [&](const YXError* e) { record(e); });
            ASSERT_EQ(transfer->uploads.size(), 1u);
            // The login ends while the upload is still pending, either by another account logging
            // in, which loggedIn reports as true, or by a plain logout.
            if (switchAccount)
                EXPECT_TRUE(life->loggedIn("+15550000999"));
            else
                life->end(yx::LifeEnd::Logout);
            // The upload reports after the login's end, with an error of its own. In
            // FailedPhotoUploadLeavesThePhotoOut such an error still lets the request go; here
            // nothing may be sent.
            transfer->uploads[0].done("", YXError{"storage", 2, "cancelled"});
            pump();
            EXPECT_TRUE(sentOfKind(create ? 31 : 35).empty()) << "sent under the next login";
            EXPECT_EQ(calls, 1);
            ASSERT_TRUE(error);
            // The handler is told of the login's end, not of the "storage" error the upload
            // reported, and the code tells a logout from a change of account.
            EXPECT_EQ(error->domain, YXRequestEndedErrorDomain);
            EXPECT_EQ(error->code,
                      switchAccount ? YXRequestEndedAccountSwitched : YXRequestEndedLoggedOut);
        }
    }
    life = nullptr;
}

TEST_F(GroupOperationsTest, CreationTimesOutAfterTenSecondsAndIgnoresALateReply) {
    int calls = 0;
    std::optional<YXError> error;
    // Starts as true so that the later EXPECT_FALSE proves the handler ran and received no
    // response.
    bool hadResponse = true;
    store->createGroup_withDescription_andPhoto_contentType_completionHandler(
        "Team", std::nullopt, std::nullopt, "", [&](const YXResponse* r, const YXError* e) {
            ++calls;
            hadResponse = r != nullptr;
            if (e) error = *e;
        });
    const YXRequest sent = lastOfKind(31);
    // Stops one millisecond short of the limit: 9999 ms must leave the handler uncalled, and the
    // next step of 1 ms reaches 10000 and must fire it. The pumps let the main loop run what has
    // come due.
    time->advance(std::chrono::milliseconds(9999));
    pump();
    EXPECT_EQ(calls, 0);
    time->advance(std::chrono::milliseconds(1));
    pump();
    ASSERT_EQ(calls, 1);
    EXPECT_FALSE(hadResponse);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 408);
    // The timeout also takes the request out of the registry. That is why the successful reply
    // below meets nothing: no second call, and no group G9.
    EXPECT_FALSE(registered(sent));

    // An answer's kind is its request's plus one, here 31 and 32, and return code 1 stands for
    // success throughout these tests.
    auto reply = replyTo(sent, 32, 1);
    reply[kQZGroupID] = "G9";
    store->onContactGroupResponse(reply);
    pump();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(db->isGroupExists("G9"));
}

// A refused creation, ordinary or of a status audience, ends its handler once
// with the code, on the main loop; its timeout then stays silent.
TEST_F(GroupOperationsTest, ARefusedCreationCallsItsHandlerOnceWithTheCode) {
    for (const bool status : {false, true}) {
        SCOPED_TRACE(status ? "status group" : "group");
        int calls = 0;
        std::optional<YXError> error;
        auto handler = [&](const YXResponse*, const YXError* e) {
            ++calls;
            if (e) error = *e;
        };
        if (status)
            store->createSelfGroupforStatus_completionHandler("audience", handler);
        else
            store->createGroup_withDescription_andPhoto_contentType_completionHandler(
                "Team", std::nullopt, std::nullopt, "", handler);
        // A status audience is created with 325 and answered with 326, an ordinary group with 31
        // and 32, so `kind + 1` serves both.
        const std::int32_t kind = status ? 325 : 31;
        const YXRequest sent = lastOfKind(kind);
        store->onContactGroupResponse(replyTo(sent, kind + 1, 5));
        EXPECT_EQ(calls, 0) << "only on the main loop";
        pump();
        ASSERT_EQ(calls, 1);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 5);
        EXPECT_FALSE(registered(sent));
        // Goes well past the ten seconds of CreationTimesOutAfterTenSecondsAndIgnoresALateReply. A
        // timeout still running for the refused creation would raise the count to 2.
        time->advance(std::chrono::seconds(31));
        pump();
        EXPECT_EQ(calls, 1);
    }
}

// A creation answered while the store cannot write (its lock held by another
// process, a full disk): the answer is not sent again, so it is kept and
// stored once the store writes, and only then does the host hear of the
// group, once. With nowhere to keep it, the host hears that it failed.
class GroupCreationUnstoredTest : public GroupFixture,
                                  public ::testing::WithParamInterface<yx::test::StoreFaultKind> {
  protected:
    void SetUp() override {
        // Set before the base SetUp, which builds the store. A write against a held lock then
        // gives up after 20 ms instead of holding up the test.
        busyTimeout = std::chrono::milliseconds(20);
        GroupFixture::SetUp();
    }
    // Creates a group whose answer (naming `id`) arrives while the store
    // cannot write; the handler's calls and error land in `calls` and `error`.
    void createAnsweredUnstored(const std::string& id, int& calls, std::optional<YXError>& error) {
        // The handler keeps references to `calls` and `error`. A kept answer may call it long
        // after this function returns, so both must live until the caller has finished its turns
        // of the loops.
        store->createGroup_withDescription_andPhoto_contentType_completionHandler(
            "Team", std::nullopt, std::nullopt, "",
            [&calls, &error](const YXResponse*, const YXError* e) {
                ++calls;
                if (e) error = *e;
            });
        auto reply = replyTo(lastOfKind(31), 32, 1);
        reply[kQZGroupID] = id;
        yx::test::LogCapture quiet;
        // Lasts until the function returns, so the store can write again as soon as the caller
        // continues. The pump below therefore has to happen here, while the fault holds.
        yx::test::StoreFault failing(GetParam(), documents() / "quelnet.sqlite");
        store->onContactGroupResponse(reply);
        pump();
    }
};

TEST_P(GroupCreationUnstoredTest, TheGroupIsStoredOnceTheStoreWritesAndOnlyThenReported) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "nowhere to keep it");
        // The retry runs on a clock and loop of its own, apart from the fixture's `time`, so a
        // test can let retries come due without moving the creation's timeout.
        auto clock = std::make_shared<yx::platform::ManualTimeSource>();
        yx::platform::RunLoop retryLoop{"retry", clock};
        // The store is rebuilt after this so that it works with the new setting; null is the case
        // with nowhere to keep an answer.
        answerRetry = kept ? yx::store::WriteRetry::make(&retryLoop) : nullptr;
        store.reset();
        makeStore();
        settle();
        // The ids differ so that the group stored in the first round cannot be mistaken for one
        // stored in the second.
        const std::string id = kept ? "G7" : "G8";
        int calls = 0;
        std::optional<YXError> error;
        createAnsweredUnstored(id, calls, error);
        if (kept) {
            EXPECT_EQ(calls, 0) << "not reported before it is stored";
            EXPECT_EQ(answerRetry->size(), 1u);
        }
        // Each turn moves the clock by the longest delay, drains the retry loop, then pumps the
        // main loop, where handlers are called. Turns after the successful one would reveal a
        // second report.
        for (int i = 0; i < 4; ++i) {
            clock->advance(yx::store::WriteRetry::kLongestDelay);
            while (retryLoop.runOnce()) {
            }
            pump();
        }
        ASSERT_EQ(calls, 1);
        // One call is expected either way: without an error when the answer was kept and stored,
        // with one when it could not be kept.
        EXPECT_EQ(error.has_value(), !kept);
        EXPECT_EQ(db->isGroupExists(id), kept);
        if (kept) {
            EXPECT_EQ(answerRetry->size(), 0u);
            // The user is the sole member of a group just created.
            EXPECT_EQ(group(id)->phoneNumbers(), std::vector<std::string>{kOwn});
        }
    }
}

// A creation kept for the store is the account's, as the service never sends
// its answer again: a logout and the same account's next login keep it, and it
// is stored and reported once the store writes. Another account's login drops
// it: the host's handler hears so once, and nothing of the group is written,
// also when the retry gets to run before it is cleared (its check is inside
// the writes' transaction).
TEST_P(GroupCreationUnstoredTest, AKeptCreationSurvivesALogoutAndEndsWithAnotherAccountsLogin) {
    struct Case {
        const char* name;
        bool switchAccount;
        bool retryBeforeClear;  // the retry runs after the end, before it is cleared
    };
    const Case cases[] = {
        {"logout, then the same account", false, false},
        {"another account", true, false},
        {"logout, then the same account, retried at once", false, true},
        {"another account, retried before cleared", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<yx::platform::ManualTimeSource>();
        yx::platform::RunLoop retryLoop{"retry", clock};
        life = std::make_shared<yx::LoginLife>();
        (void)life->loggedIn(kOwn);
        answerRetry = yx::store::WriteRetry::make(&retryLoop);
        // Ties the kept answers to the login, so that its end can drop them. Without the tie they
        // stay until clear() is called, which lets the two retryBeforeClear cases run a retry
        // after the login has ended.
        if (!c.retryBeforeClear) answerRetry->endWith(life);
        store.reset();
        makeStore();
        settle();
        const std::string id = "GL" + std::to_string(n++);
        int calls = 0;
        std::optional<YXError> error;
        createAnsweredUnstored(id, calls, error);
        // Confirms that the answer really is waiting before the login changes; otherwise the cases
        // below would prove nothing.
        ASSERT_EQ(answerRetry->size(), 1u);
        if (c.switchAccount) {
            EXPECT_TRUE(life->loggedIn("+15550000999"));
        } else {
            life->end(yx::LifeEnd::Logout);
            // loggedIn returns false for the account that was there before and true for a
            // different one, so this also checks that no change of account was seen.
            EXPECT_FALSE(life->loggedIn(kOwn));
        }
        // The retry loop is drained before the main loop is pumped, because a retry's outcome
        // reaches the handler through the main loop.
        const auto turns = [&] {
            for (int i = 0; i < 4; ++i) {
                clock->advance(yx::store::WriteRetry::kLongestDelay);
                while (retryLoop.runOnce()) {
                }
                pump();
            }
        };
        turns();
        if (c.retryBeforeClear && c.switchAccount) {
            // The retry has run under the other account and must have written and reported
            // nothing. The handler hears of the end when clear() drops the answer.
            EXPECT_EQ(calls, 0);
            answerRetry->clear();
            turns();
        }
        // Holds for all four cases: the handler is called once, whether the group was stored or
        // dropped, and no answer is left waiting.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(answerRetry->size(), 0u);
        if (c.switchAccount) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, YXRequestEndedErrorDomain);
            EXPECT_EQ(error->code, YXRequestEndedAccountSwitched);
            EXPECT_FALSE(db->isGroupExists(id)) << "the last account's group was written";
        } else {
            EXPECT_FALSE(error) << error->description;
            EXPECT_TRUE(db->isGroupExists(id)) << "the account's own group was lost";
        }
    }
    life = nullptr;
}

// The handler a kept creation's answer handed to the answer gate is the
// gate's: the creation's ticks (10 s) passing while the store cannot write do
// not tell it the creation timed out; it hears of the group once it is stored.
TEST_P(GroupCreationUnstoredTest, AKeptCreationsHandlerHearsItsCommitNotATimeout) {
    auto clock = std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop retryLoop{"retry", clock};
    // The store has to be rebuilt with this retry in place, or the answer below would have nowhere
    // to wait.
    answerRetry = yx::store::WriteRetry::make(&retryLoop);
    store.reset();
    makeStore();
    settle();
    int calls = 0;
    std::optional<YXError> error;
    store->createGroup_withDescription_andPhoto_contentType_completionHandler(
        "Team", std::nullopt, std::nullopt, "",
        [&calls, &error](const YXResponse*, const YXError* e) {
            ++calls;
            if (e) error = *e;
        });
    auto reply = replyTo(lastOfKind(31), 32, 1);
    reply[kQZGroupID] = "GT";
    {
        yx::test::LogCapture quiet;
        yx::test::StoreFault failing(GetParam(), documents() / "quelnet.sqlite");
        store->onContactGroupResponse(reply);
        pump();
        // Four ticks make 40 s, four times the creation's limit, all while the store cannot write.
        // Just `time` moves here; the retry's `clock` stands still until the fault is gone.
        for (int tick = 0; tick < 4; ++tick) {
            time->advance(std::chrono::seconds(10));
            pump();
        }
        EXPECT_EQ(calls, 0) << (error ? error->description : "");
    }
    // From here the retry's clock moves instead, and the store can write, so the kept answer is
    // stored and its handler called.
    for (int i = 0; i < 4; ++i) {
        clock->advance(yx::store::WriteRetry::kLongestDelay);
        while (retryLoop.runOnce()) {
        }
        pump();
    }
    ASSERT_EQ(calls, 1);
    EXPECT_FALSE(error) << error->description;
    EXPECT_TRUE(db->isGroupExists("GT"));
    // The registry must have no retry entry left for the creation, or its ticks would go on after
    // it was answered.
    EXPECT_EQ(registry.retryEntryCount(), 0u);
}

// Runs each test of the suite under both faults. The generated names may hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, GroupCreationUnstoredTest,
                         ::testing::Values(yx::test::StoreFaultKind::lockHeld,
                                           yx::test::StoreFaultKind::diskFull),
                         [](const auto& info) {
                             return info.param == yx::test::StoreFaultKind::lockHeld ? "lockHeld"
                                                                                     : "diskFull";
                         });

TEST_F(GroupOperationsTest, CreationWithoutCallbackPostsTheReplyAndListsTheUser) {
    observeWithInfo("CreateGroupResponseNotification");
    // With no handler to call, the answer is announced by the notification observed above.
    store->createGroup_withDescription_andPhoto_contentType_completionHandler(
        "Team", "about", std::nullopt, "", nullptr);
    const YXRequest sent = lastOfKind(31);
    // Without a callback the request outlives the timeout: a late reply still counts.
    time->advance(std::chrono::seconds(30));
    pump();
    auto reply = replyTo(sent, 32, 1);
    reply[kQZGroupID] = "G9";
    // A copy is delivered and kept unchanged, as the notification's contents are compared with it
    // below.
    const YXResponse delivered = reply;
    store->onContactGroupResponse(delivered);
    EXPECT_TRUE(observed().empty());  // only on the main loop
    pump();
    ASSERT_EQ(observed(), std::vector<std::string>{"CreateGroupResponseNotification"});
    // The host hears the answer, not the request of ours it met.
    ASSERT_TRUE(yx::dispatch::answeredRequest(delivered));
    EXPECT_EQ(infos[0], yx::dispatch::withoutRequest(delivered));
    auto groups = store->getGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->groupID(), "G9");
    // Name and description are those given to the creation call, and the user becomes both member
    // and admin of the new group.
    EXPECT_EQ(groups[0]->name(), "Team");
    EXPECT_EQ(groups[0]->groupDescription(), "about");
    EXPECT_EQ(groups[0]->phoneNumbers(), std::vector<std::string>{kOwn});
    EXPECT_TRUE(db->isContactIsAdminWithNumber_ForGroupID(kOwn, "G9"));
    EXPECT_TRUE(store->lookupGroupsByID("G9"));  // reloaded
    EXPECT_FALSE(registered(sent));
}

TEST_F(GroupOperationsTest, CreationReplyWithCallbackAndPhoto) {
    std::optional<YXResponse> got;
    store->createGroup_withDescription_andPhoto_contentType_completionHandler(
        "Team", std::nullopt, std::vector<std::uint8_t>{7}, "image/gif",
        [&](const YXResponse* r, const YXError* e) {
            EXPECT_EQ(e, nullptr);
            if (r) got = *r;
        });
    // The creation has to be let through first: until the upload reports, there is no request 31
    // to answer. at(0) throws if no upload was started.
    transfer->uploads.at(0).done(transfer->uploads[0].key, Status());
    const YXRequest sent = lastOfKind(31);
    auto reply = replyTo(sent, 32, 1);
    reply[kQZGroupID] = "G9";
    yx::dispatch::Answer delivered = reply;
    const YXResponse record = delivered;  // a copy: the record alone, without the handler
    // The answer is moved in, which is why the record to compare with was copied from it
    // beforehand.
    store->onContactGroupResponse(std::move(delivered));
    pump();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, yx::dispatch::withoutRequest(record));
    auto g = group("G9");
    ASSERT_TRUE(g);
    // Sent from this device: already downloaded.
    EXPECT_EQ(g->groupPhotoPath(), transfer->uploads[0].path.string());
    // A refused creation calls its handler once, with the error, and removes the request.
    int called = 0;
    store->createGroup_withDescription_andPhoto_contentType_completionHandler(
        "T2", std::nullopt, std::nullopt, "", [&](const YXResponse* r, const YXError* e) {
            ++called;
            EXPECT_EQ(r, nullptr);
            EXPECT_NE(e, nullptr);
        });
    const YXRequest second = lastOfKind(31);
    // Code 3 refuses the creation. The handler itself checks that it gets an error and no
    // response; the count checks that it ran at all.
    store->onContactGroupResponse(replyTo(second, 32, 3));
    pump();
    EXPECT_EQ(called, 1);
    EXPECT_FALSE(registered(second));
}

// Every answer to an operation: its store effect, notice rows, callback error
// and notifications; refused answers change nothing.

struct ReplyRow {
    const char* name;
    // Starts the operation with the handler the test passes in, so one test body can count calls
    // and collect errors for every operation.
    std::function<void(YXContactStore&, YXContactStore::GroupHandler)> call;
    std::int32_t requestKind, replyKind;
    // Sent as the answer's return code and, in refused rows, also expected as the code of the
    // handler's error.
    std::int64_t rc;
    const char* errorText;  // nullptr: success
    // In the order they were written, since they are read back by rowid.
    std::vector<Notice> notices;
    std::vector<std::string> members;  // of G1 afterwards (sorted)
    // Notifications of the two observed names, with immediate repeats counted once. An empty list
    // means neither may be posted.
    std::vector<std::string> notes;
    // Extra checks particular to the row, or null. It works on the fixture from outside the test
    // body, so it can reach just the fixture's public members.
    std::function<void(GroupFixture&)> check;
};

// A row's position is part of its test's name, and GroupRepliesUnstoredTest fetches rows by index,
// so inserting a row renumbers those after it.
std::vector<ReplyRow> replyRows() {
    // The members the tests store in G1 beforehand. Refused rows expect them unchanged, as do
    // changes that touch no membership.
    const std::vector<std::string> base{"+1", "+2", kOwn};
    return {
        {"36 ok: name, description, empty photo",
         [](YXContactStore& s, auto h) {
             s.updateGroup_withName_description_photoUrl_completionHandler("G1", "New", "D",
                                                                           std::nullopt, h);
         },
         35,
         36,
         1,
         nullptr,
         {},
         base,
         {"GroupModifiedResponseNotification"},
         [](GroupFixture& t) {
             auto g = t.group("G1");
             EXPECT_EQ(g->name(), "New");
             EXPECT_EQ(g->groupDescription(), "D");
             EXPECT_EQ(g->groupPhotoPath(), "");
             // The change had no photo, so the stored path becomes empty and there is nothing to
             // download.
             EXPECT_TRUE(t.transfer->downloads.empty());
         }},
        {"36 refused",
         [](YXContactStore& s, auto h) {
             s.updateGroup_withName_description_photoUrl_completionHandler("G1", "New", "D",
                                                                           std::nullopt, h);
         },
         35,
         36,
         3,
         "Failed to update group info",
         {},
         base,
         {},
         [](GroupFixture& t) { EXPECT_EQ(t.group("G1")->name(), "Team"); }},
        {"38 ok: members added, one notice each, details pulled",
         [](YXContactStore& s, auto h) {
             // Two numbers are added to show that each gets its own notice, in the order given,
             // and that the group's details are then requested with kind 53.
             auto a = std::make_shared<YXNumber>();
             a->setNumber("+5");
             auto b = std::make_shared<YXNumber>();
             b->setNumber("+6");
             s.updateGroup_addMembers_completionHandler("G1", std::vector{a, b}, h);
         },
         37,
         38,
         1,
         nullptr,
         {{"Added +5", 0, ""}, {"Added +6", 0, ""}},
         {"+1", "+2", "+5", "+6", kOwn},
         {},
         [](GroupFixture& t) {
             const auto details = t.sentOfKind(53);
             ASSERT_FALSE(details.empty());
             EXPECT_EQ(details[0].at(kQZGroupID), yx::Value("G1"));
         }},
        {"38 ok: empty list adds nothing",
         [](YXContactStore& s, auto h) {
             // The answer is a success, yet no notice may appear and the members stay as they
             // were. storingReplyRows leaves this row out by the words "adds nothing" in its name.
             s.updateGroup_addMembers_completionHandler(
                 "G1", std::vector<std::shared_ptr<YXNumber>>{}, h);
         },
         37,
         38,
         1,
         nullptr,
         {},
         base,
         {},
         nullptr},
        {"38 refused",
         [](YXContactStore& s, auto h) {
             auto a = std::make_shared<YXNumber>();
             a->setNumber("+5");
             s.updateGroup_addMembers_completionHandler("G1", std::vector{a}, h);
         },
         37,
         38,
         3,
         "Failed to add user to group",
         {},
         base,
         {},
         [](GroupFixture& t) { EXPECT_TRUE(t.sentOfKind(53).empty()); }},
        {"40 ok",
         [](YXContactStore& s, auto h) {
             // Removal is noted with status 3, where adding uses 0. The member column stays empty
             // here, as the number is part of the text.
             s.updateGroup_removeMember_completionHandler("G1", "+2", h);
         },
         39,
         40,
         1,
         nullptr,
         {{"Removed +2", 3, ""}},
         {"+1", kOwn},
         {},
         nullptr},
        {"40 refused",
         [](YXContactStore& s, auto h) {
             s.updateGroup_removeMember_completionHandler("G1", "+2", h);
         },
         39,
         40,
         3,
         "Failed to remove user from group",
         {},
         base,
         {},
         nullptr},
        {"68 ok",
         [](YXContactStore& s, auto h) { s.updateGroup_addAdmin_completionHandler("G1", "+2", h); },
         67,
         68,
         1,
         nullptr,
         {{"+2 added as Admin", 0, ""}},
         base,
         {},
         [](GroupFixture& t) {
             // +2 is already a member, so the member list stays the same and just the admin entry
             // is new.
             EXPECT_TRUE(t.db->isContactIsAdminWithNumber_ForGroupID("+2", "G1"));
         }},
        {"68 refused",
         [](YXContactStore& s, auto h) { s.updateGroup_addAdmin_completionHandler("G1", "+2", h); },
         67,
         68,
         3,
         "Failed to add Admin to group",
         {},
         base,
         {},
         [](GroupFixture& t) {
             EXPECT_FALSE(t.db->isContactIsAdminWithNumber_ForGroupID("+2", "G1"));
         }},
        {"72 ok",
         [](YXContactStore& s, auto h) {
             // +1 is the one admin the tests store, so there is something to remove. It stays a
             // member, which `base` checks.
             s.updateGroup_removeAdmin_completionHandler("G1", "+1", h);
         },
         71,
         72,
         1,
         nullptr,
         {{"+1 removed as Admin", 3, ""}},
         base,
         {},
         [](GroupFixture& t) {
             EXPECT_FALSE(t.db->isContactIsAdminWithNumber_ForGroupID("+1", "G1"));
         }},
        {"72 refused",
         [](YXContactStore& s, auto h) {
             s.updateGroup_removeAdmin_completionHandler("G1", "+1", h);
         },
         71,
         72,
         3,
         "Failed to remove Admin from group",
         {},
         base,
         {},
         nullptr},
        {"34 ok: marked deleted with a notice naming the user",
         [](YXContactStore& s, auto h) { s.deleteGroup_completionHandler("G1", h); },
         33,
         34,
         1,
         nullptr,
         {{"Group Deleted", 3, kOwn}},
         base,
         {},
         [](GroupFixture& t) {
             // The group's row is kept and marked with access status 0: the database still returns
             // it, while getGroups no longer lists it. The members remain as well.
             EXPECT_EQ(t.group("G1")->accessStatus(), 0);
             EXPECT_TRUE(t.store->getGroups().empty());
         }},
        {"34 refused",
         [](YXContactStore& s, auto h) { s.deleteGroup_completionHandler("G1", h); },
         33,
         34,
         3,
         "Failed to leave Group",
         {},
         base,
         {},
         [](GroupFixture& t) { EXPECT_EQ(t.group("G1")->accessStatus(), 1); }},
    };
}

class GroupRepliesTableTest : public GroupOperationsTest,
                              public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(GroupRepliesTableTest, Row) {
    const ReplyRow& row = GetParam();
    {
        SCOPED_TRACE(row.name);
        storeGroup("G1", {"+1", "+2", kOwn}, {"+1"});
        // Observed before the operation starts. YXStatusNotification is expected by no row, so
        // posting it makes the row fail.
        for (const char* n : {"GroupModifiedResponseNotification", "YXStatusNotification"})
            observeWithInfo(n);

        int calls = 0;
        std::optional<YXError> error;
        row.call(*store, [&](const YXError* e) {
            ++calls;
            if (e) error = *e;
        });
        const YXRequest sent = lastOfKind(row.requestKind);
        auto reply = replyTo(sent, row.replyKind, row.rc);
        store->onContactGroupResponse(reply);
        EXPECT_EQ(calls, 0);  // only on the main loop
        pump();
        // A repeated answer finds the request again but calls nothing twice.
        store->onContactGroupResponse(reply);
        pump();
        EXPECT_EQ(calls, 1);
        if (row.errorText) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, YXClientErrorDomain);
            EXPECT_EQ(error->code, row.rc);
            EXPECT_EQ(error->description, row.errorText);
        } else {
            EXPECT_FALSE(error);
        }
        if (row.rc == 1 && !row.notices.empty()) {
            // The repeat wrote its notices again; the first write is what counts here.
            auto n = notices("G1");
            // For two added members the repeated answer leaves four rows, of which the first two
            // are compared. Taking the smaller size keeps resize from padding a short list with
            // empty notices.
            n.resize(std::min(n.size(), row.notices.size()));
            EXPECT_EQ(n, row.notices);
        } else {
            EXPECT_EQ(notices("G1"), row.notices);
        }
        EXPECT_EQ(sortedMembers("G1"), sortedCopy(row.members));
        std::vector<std::string> seen;
        // The repeated answer may post its notification again. Two in a row of the same name count
        // as one, so the row lists it once.
        for (const auto& n : observed())
            if (seen.empty() || seen.back() != n) seen.push_back(n);
        EXPECT_EQ(seen, row.notes);
        EXPECT_FALSE(registered(sent)) << "the answer took its request out";
        if (row.check) row.check(*this);
    }
}

// The rows' own names contain spaces and colons, which GoogleTest does not accept in test names,
// so the index is used.
INSTANTIATE_TEST_SUITE_P(Replies, GroupRepliesTableTest, ::testing::ValuesIn(replyRows()),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

// A successful group answer whose writes fail (the file's lock held by another
// process, a full disk): the answer is not sent again, so its writes are kept
// and stored once the store writes, and only then does the handler hear that
// the change holds, once.
class GroupRepliesUnstoredTest
    : public GroupFixture,
      public ::testing::WithParamInterface<std::tuple<std::size_t, yx::test::StoreFaultKind>> {
  protected:
    void SetUp() override {
        busyTimeout = std::chrono::milliseconds(20);
        GroupFixture::SetUp();
    }
};

TEST_P(GroupRepliesUnstoredTest, Row) {
    const auto [index, fault] = GetParam();
    // Copied, because the vector returned by replyRows() is gone at the end of this statement.
    const ReplyRow row = replyRows().at(index);
    SCOPED_TRACE(std::string(row.name) + ", " + yx::test::toString(fault));
    auto clock = std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop retryLoop{"retry", clock};
    answerRetry = yx::store::WriteRetry::make(&retryLoop);
    store.reset();
    makeStore();
    settle();
    storeGroup("G1", {"+1", "+2", kOwn}, {"+1"});
    int calls = 0;
    std::optional<YXError> error;
    row.call(*store, [&](const YXError* e) {
        ++calls;
        if (e) error = *e;
    });
    const YXRequest sent = lastOfKind(row.requestKind);
    {
        yx::test::LogCapture quiet;
        yx::test::StoreFault failing(fault, documents() / "quelnet.sqlite");
        // Delivered as a wire record naming G1, the request's own group; an answer that named
        // another group would not meet this request.
        deliver(wireReplyTo(sent, row.replyKind, quelnet::E_200_OK).set("sGroupID", "G1"));
        pump();
    }
    // Pumped again after the fault is gone: that the store could write now is not enough, as the
    // kept writes wait for the retry's clock.
    pump();
    EXPECT_EQ(calls, 0) << "told the change holds before it was stored";
    EXPECT_EQ(answerRetry->size(), 1u);
    // Lets the retry come due, then pumps the main loop so that the handler's call is made. The
    // later turns would expose a second one.
    for (int i = 0; i < 4; ++i) {
        clock->advance(yx::store::WriteRetry::kLongestDelay);
        while (retryLoop.runOnce()) {
        }
        pump();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error) << error->description;
    EXPECT_EQ(answerRetry->size(), 0u);
    // Compared in full, unlike in GroupRepliesTableTest, because the answer came just once.
    // Notices left over from the failed attempt or written twice by the retry would show here.
    EXPECT_EQ(notices("G1"), row.notices);
    EXPECT_EQ(sortedMembers("G1"), sortedCopy(row.members));
    if (row.check) row.check(*this);
}

// The rows of successful answers that write: an error answer changes nothing
// stored, and an empty list of members adds nothing (its empty transaction
// commits even on a full disk).
std::vector<std::size_t> storingReplyRows() {
    std::vector<std::size_t> out;
    const auto rows = replyRows();
    // Keeps the rows at 0, 2, 5, 7, 9 and 11, which are the successes of 36, 38, 40, 68, 72 and
    // 34. The row at 3 succeeds too but is dropped by its name, so renaming it would bring it in.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].errorText &&
            std::string_view(rows[i].name).find("adds nothing") == std::string_view::npos)
            out.push_back(i);
    return out;
}

// Six rows under two faults make twelve tests, named for instance row0lockHeld and row0diskFull.
INSTANTIATE_TEST_SUITE_P(Faults, GroupRepliesUnstoredTest,
                         ::testing::Combine(::testing::ValuesIn(storingReplyRows()),
                                            ::testing::Values(yx::test::StoreFaultKind::lockHeld,
                                                              yx::test::StoreFaultKind::diskFull)),
                         [](const auto& info) {
                             return "row" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == yx::test::StoreFaultKind::lockHeld
                                         ? "lockHeld"
                                         : "diskFull");
                         });

TEST_F(GroupOperationsTest, LeaveReplies) {
    storeGroup("G1", {"+1", kOwn});
    // The request is kept with each outcome because a leave's handler receives it, and the test
    // reads the group id from it.
    std::vector<std::pair<YXRequest, std::optional<YXError>>> calls;
    auto handler = [&](const YXRequest& r, const YXError* e) {
        calls.push_back({r, e ? std::optional<YXError>(*e) : std::nullopt});
    };
    store->leaveGroup_completionHandler("G1", handler);
    const YXRequest failed = lastOfKind(41);
    store->onContactGroupResponse(replyTo(failed, 42, 3));
    pump();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(yx::getString(calls[0].first, kQZGroupID), "G1");
    ASSERT_TRUE(calls[0].second);
    EXPECT_EQ(calls[0].second->code, 3);
    EXPECT_EQ(calls[0].second->description, "Failed to leave group");
    // After a refusal the group is still accessible, so the same test can leave it again with a
    // new request.
    EXPECT_EQ(group("G1")->accessStatus(), 1);

    clearSent();
    store->leaveGroup_completionHandler("G1", handler);
    store->onContactGroupResponse(replyTo(lastOfKind(41), 42, 1));
    pump();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[1].second);
    EXPECT_EQ(group("G1")->accessStatus(), 0);
    // Leaving takes the user out of the members and keeps the others, unlike deleting, which keeps
    // the member list whole. The single notice shows that the refused attempt wrote none.
    EXPECT_EQ(sortedMembers("G1"), std::vector<std::string>{"+1"});
    EXPECT_EQ(notices("G1"), (std::vector<Notice>{{"You Left", 3, ""}}));
}

// The service has deleted the group; when the group table cannot be read the
// local deletion cannot be made, and that is logged as not stored, not a group
// taken for absent and passed over in silence. The caller is answered: with
// nowhere to keep the deletion, that it failed.
TEST_F(GroupOperationsTest, ADeleteReplyWhileTheGroupTableCannotBeReadIsLoggedAsNotStored) {
    storeGroup("G1", {"+1", kOwn}, {kOwn});
    int calls = 0;
    store->deleteGroup_completionHandler("G1", [&](const YXError* e) {
        ++calls;
        EXPECT_TRUE(e);
    });
    const YXRequest sent = lastOfKind(33);
    yx::test::LogCapture log;
    {
        // The table is missing just while the answer is handled. It is back before the pump and
        // the later reading of the notices.
        yx::test::MissingTable groups(documents() / "quelnet.sqlite", "contactGroups");
        store->onContactGroupResponse(replyTo(sent, 34, 1));
    }
    pump();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.contains("deleted group G1 #"));
    // Named with the read that failed inside the transaction, not only the rows it was for.
    EXPECT_TRUE(
        log.contains("not stored (group rows: groupExists: failed: no such table: contactGroups)"));
    // The notices live in another table that was not missing, so an empty list shows that none is
    // left behind when the group rows cannot be changed.
    EXPECT_EQ(notices("G1"), std::vector<Notice>{});
}

TEST_F(GroupOperationsTest, PermissionReplyAndUnknownReplies) {
    storeGroup("G1", {kOwn});
    store->allowUsersToPostMessageWithGroupID_allow("G1", false);
    // Closing the group to posts was requested with status 3, and a successful 394 makes that the
    // stored group type.
    auto reply = replyTo(lastOfKind(393), 394, 1);
    reply[kQZGroupID] = "G1";
    store->onContactGroupResponse(reply);
    EXPECT_EQ(db->getGroupTypeWith("G1"), 3);

    // Answers whose request is not registered change nothing.
    yx::test::LogCapture log;
    YXResponse stray{
        {kQZMessageType, 36}, {kQZTransactionId, std::uint64_t{999999}}, {kQZReturnCode, 1}};
    store->onContactGroupResponse(stray);
    // The same unregistered record is turned into the answer to a creation. Without its request it
    // must not create GX, even though it reports success and names a group.
    stray[kQZMessageType] = 32;
    stray[kQZGroupID] = "GX";
    store->onContactGroupResponse(stray);
    EXPECT_FALSE(db->isGroupExists("GX"));
    EXPECT_TRUE(log.contains("ContactGroup Response Tansaction Lookup failed"));
}

// Both sides count ids from 0: an answer of another kind that carries the id
// of a pending group request ends nothing, and the request's own answer, when
// it comes, still meets it and calls its handler once.
TEST_F(GroupOperationsTest, AnAnswerOfAnotherKindEndsNoGroupRequest) {
    storeGroup("G1", {"+1", kOwn});
    int leaves = 0;
    // One counter tells the outcomes apart: 1 is a single success, 2 would be a repeated one, and
    // 100 or more means an error was reported.
    store->leaveGroup_completionHandler(
        "G1", [&](const YXRequest&, const YXError* e) { leaves += e ? 100 : 1; });
    const YXRequest leave = lastOfKind(41);
    // These answers carry the leave's transaction id and report success, so their kind is what
    // keeps them from ending the leave.
    for (const std::int32_t stray : {26, 28, 20, 30})
        deliver(wireReplyTo(leave, stray, quelnet::E_200_OK));
    pump();
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(sortedMembers("G1"), (std::vector<std::string>{"+1", kOwn}));

    int adds = 0;
    auto five = std::make_shared<YXNumber>();
    five->setNumber("+5");
    store->updateGroup_addMembers_completionHandler("G1", std::vector{five},
                                                    [&](const YXError* e) { adds += e ? 100 : 1; });
    const YXRequest add = lastOfKind(37);
    deliver(wireReplyTo(add, 28, quelnet::E_200_OK));  // a block's answer with the add's id
    pump();
    EXPECT_EQ(adds, 0);

    // Both requests are still pending under their own ids, and each is now met by its matching
    // kind, 38 for the add and 42 for the leave.
    deliver(wireReplyTo(add, 38, quelnet::E_200_OK).set("sGroupID", "G1"));
    deliver(wireReplyTo(leave, 42, quelnet::E_200_OK).set("sGroupID", "G1"));
    pump();
    EXPECT_EQ(adds, 1);
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(group("G1")->accessStatus(), 0);
}

// An answer naming another group than its request's meets nothing: our add to
// G1 stays pending through a 38 for G2 under its id, and its own 38 adds the
// member and answers the caller once.
TEST_F(GroupOperationsTest, AnAnswerNamingAnotherGroupLeavesTheRequestPending) {
    storeGroup("G1", {"+1", kOwn});
    storeGroup("G2", {"+2", kOwn});
    // Holds one entry per call: the error's code, or an empty optional for success.
    std::vector<std::optional<std::int64_t>> calls;
    auto five = std::make_shared<YXNumber>();
    five->setNumber("+5");
    store->updateGroup_addMembers_completionHandler("G1", std::vector{five}, [&](const YXError* e) {
        calls.push_back(e ? std::optional<std::int64_t>(e->code) : std::nullopt);
    });
    const YXRequest add = lastOfKind(37);
    deliver(wireReplyTo(add, 38, quelnet::E_200_OK).set("sGroupID", "G2"));
    pump();
    EXPECT_TRUE(calls.empty());
    // The stray answer must not add +5 to the group it names either.
    EXPECT_EQ(sortedMembers("G2"), sortedCopy({"+2", kOwn}));

    deliver(wireReplyTo(add, 38, quelnet::E_200_OK).set("sGroupID", "G1"));
    pump();
    // Exactly one call, without an error. The answer for G2 neither ended the request nor used up
    // its handler.
    EXPECT_EQ(calls, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
    EXPECT_EQ(sortedMembers("G1"), sortedCopy({"+1", "+5", kOwn}));
}

}  // namespace
}  // namespace yx::contacts::test
