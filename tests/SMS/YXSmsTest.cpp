/*
 * Checks a session's SMS from both ends: the requests it sends, the history rows it writes and the
 * notifications the host receives. A send writes a pending row, registers its transaction and
 * passes on a request; the service's answer, built as a wire record and put through the dispatch,
 * then moves the row and frees the transaction. Received SMS enter through the controller, which
 * opens sessions as needed. Notifications show up in posted only after pump, so the checks on them
 * follow one. The last tests make the store fail and check that nothing is acknowledged, sent or
 * announced before its row is written.
 */
#include <YXDataStore.h>
#include <YXSms.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "SMS/SmsTestFixture.h"
#include "client/SdkRuntime.h"
#include "client/SessionLinkReceiver.h"
#include "store/WriteRetry.h"
#include "support/WireDispatch.h"
#include "support/Capture.h"
#include "support/RegistryPeer.h"
#include "support/StoreFaults.h"
#include "support/WireDispatch.h"

namespace {

using ::testing::ElementsAre;

class YXSmsTest : public yx::test::SmsFixture {
  protected:
    // The one row of an SMS id:
    // recordType|direction|status|remoteNumber|memberNumber|data|startTime
    std::string row(const std::string& id) {
        // Reads through a connection of its own, so it sees what is stored and not what the
        // session remembers. An id without a row gives an empty string. With record type 12 and a
        // direction and status of one digit each, as in 12|0|1|, the status is the character at
        // index 5, which the tests below pick out with substr(5, 1).
        yx::store::test::RawDb raw(dbPath());
        auto r = raw.row(
            "select recordType, direction, status, remoteNumber, memberNumber, data, startTime "
            "from history where messageID = ?",
            id);
        std::string out;
        for (const auto& c : r) out += (out.empty() ? "" : "|") + c.value_or("<null>");
        return out;
    }
    std::string rowCount() {
        yx::store::test::RawDb raw(dbPath());
        return raw.value("select count(*) from history");
    }
};

TEST_F(YXSmsTest, SendStoresAPendingRowSendsAndAnswersMoveIt) {
    auto sms = yx::sms::SmsFactory::forNumber(services, "+15550001", {});
    ASSERT_TRUE(sms);
    // The quotes in the text check that it reaches both the request and the row unchanged.
    const std::string id = sms->sendSMS_toNumber_withDIDNumber("hi 'there'", "+15550002", "+1800");
    ASSERT_FALSE(id.empty());
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), 365);
    EXPECT_EQ(yx::getString(sent[0], kQZRemoteNumber),
              "+15550002");  // the argument, not the session's
    EXPECT_EQ(yx::getString(sent[0], kDIDNumber), "+1800");
    EXPECT_EQ(yx::getString(sent[0], kSMSID), id);
    EXPECT_EQ(yx::getInt32(sent[0], kQZSequenceNumber), 0);
    EXPECT_EQ(yx::getInt32(sent[0], kSMSStatus), 0);
    EXPECT_EQ(yx::getString(sent[0], kQZSMSMessage), "hi 'there'");
    const auto tx = *yx::getUInt64(sent[0], kQZTransactionId);
    ASSERT_TRUE(YXIDGeneratorTestPeer::lookup(registry, tx));
    // The empty field is the member number, stored as empty text and not as null, which row would
    // spell out.
    EXPECT_THAT(row(id), ::testing::StartsWith("12|0|0|+15550002||hi 'there'|"));

    // A refused send (rc 3) is final: its row is marked failed and the host told.
    const std::string id2 = sms->sendSMS_toNumber_withDIDNumber("two", "+15550002", "+1800");
    const auto tx2 = *yx::getUInt64(takeSent().at(0), kQZTransactionId);

    struct Answer {
        const char* name;
        std::uint64_t tx;
        std::int32_t kind;
        std::int32_t rc;
        std::string id;         // the SMS the answer names
        const char* status;     // the row's status afterwards
        bool registered;        // the request still waits afterwards
        std::int32_t notified;  // the delivery status the host hears (0: nothing)
    };
    // The order matters. The first answer has the right transaction but names the other SMS, so it
    // must leave that SMS pending at 0 and keep the registration for the third answer, which names
    // the right one. The fourth repeats the third and finds no transaction left.
    const Answer answers[] = {
        {"366 rc 1 naming another SMS: nothing", tx, 366, 1, id2, "0", true, 0},
        {"366 rc 3: failed, notified with the code", tx2, 366, 3, id2, "7", false, 7},
        {"366 rc 1: sent, notified", tx, 366, 1, id, "1", false, 1},
        {"366 again, now unregistered: dropped", tx, 366, 1, id, "1", false, 0},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        posted.clear();
        sms->onSMSResponse(yx::test::throughDispatch(registry, yx::test::WireRecord(a.kind)
                                                                   .id(a.tx)
                                                                   .ret(a.rc)
                                                                   .set("sMobNu", "+15550002")
                                                                   .set("sSmsId", a.id)));
        pump();
        EXPECT_EQ(row(a.id).substr(5, 1), a.status);
        EXPECT_EQ(YXIDGeneratorTestPeer::lookup(registry, a.tx).has_value(), a.registered);
        ASSERT_EQ(posted.size(), a.notified ? 1u : 0u);
        if (a.notified) {
            yx::Dictionary info{{kQZDeliveryStatus, yx::Value(a.notified)},
                                {kQZRemoteNumber, yx::Value("+15550002")},
                                {kSMSID, yx::Value(a.id)}};
            // The return code reaches the host only for a failure: rc 3 gives delivery status 7
            // with return code 3, while rc 1 gives status 1 alone.
            if (a.rc != 1) info[kQZReturnCode] = yx::Value(a.rc);
            EXPECT_EQ(posted[0].name, "SMSDeliveryNotification");
            EXPECT_EQ(posted[0].object, sms.get());
            EXPECT_EQ(posted[0].userInfo, info);
        }
    }
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(YXSmsTest, TheHostFormUsesTheSharedServicesOnceInstalled) {
    auto delegate = std::make_shared<YXSmsDelegate>();
    EXPECT_EQ(YXSms::initForNumber_withDelegate("+15550100", delegate), nullptr)
        << "no session before the SDK is built";

    yx::SdkRuntime runtime;
    runtime.sms = &services;
    // The runtime is a local shared by pointer, so it has to be withdrawn at the end of the test,
    // before it goes out of scope. The host form finds the services only through it.
    yx::publishSdkRuntime(&runtime);
    auto sms = YXSms::initForNumber_withDelegate("+15550100", delegate);
    ASSERT_NE(sms, nullptr);
    EXPECT_EQ(sms->remoteNumber(), "+15550100");
    EXPECT_EQ(sms->delegate().lock(), delegate);
    EXPECT_EQ(controller.smsSessionForNumber("+15550100"), sms) << "registered for the number";
    // A session already open for the number is returned again, to the host form without a delegate
    // and to the factory alike.
    EXPECT_EQ(YXSms::initForNumber_withDelegate("+15550100"), sms);
    EXPECT_EQ(yx::sms::SmsFactory::forNumber(services, "+15550100", {}), sms);

    const std::string id = sms->sendSMS_toNumber_withDIDNumber("hi", "+15550100", "+18005550000");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(takeSent().size(), 1u);
    EXPECT_THAT(row(id), ::testing::StartsWith("12|0|0|+15550100||hi|"));
    yx::publishSdkRuntime(nullptr);
}

TEST_F(YXSmsTest, EmptyDestinationOrDidNumberSendsAndStoresNothing) {
    auto sms = yx::sms::SmsFactory::forNumber(services, "+1", {});
    EXPECT_EQ(sms->sendSMS_toNumber_withDIDNumber("x", "", "+1800"), "");
    EXPECT_EQ(sms->sendSMS_toNumber_withDIDNumber("x", "+2", ""), "");
    EXPECT_FALSE(
        sms->sendSMS_toNumber_withDIDNumber("", "+2", "+1800").empty());  // empty text is sent
    // The two refused calls return an empty id and leave no trace; the third, with empty text but
    // both numbers, accounts for the one request and the one row.
    EXPECT_EQ(takeSent().size(), 1u);
    EXPECT_EQ(rowCount(), "1");
}

TEST_F(YXSmsTest, ReceivedSmsIsAcknowledgedEveryTimeButStoredAndPostedOnce) {
    // Far from UTC, so that a zone mistake shows in the stored text.
    const char* oldTz = std::getenv("TZ");
    // A copy, because the pointer from getenv may not survive the setenv below.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "Pacific/Kiritimati", 1);
    // setenv changes only the environment; tzset makes the C library take up the new zone.
    tzset();

    // The keys read the other way round from the row: kQZRemoteNumber is the receiving number,
    // whose session takes the SMS, and kQZSourceNumber is the sender, which becomes the row's
    // remoteNumber.
    const YXResponse in{{kQZMessageType, yx::Value(365)},
                        {kQZTransactionId, yx::Value(std::uint64_t{41})},
                        {kQZRemoteNumber, yx::Value("+1999")},
                        {kQZSourceNumber, yx::Value("+4477")},
                        {kSMSID, yx::Value("sms-1")},
                        {kQZSMSMessage, yx::Value("hello")},
                        {kQZTimestamp, yx::Value(std::int64_t{1700000000123})}};
    controller.onSMSResponse(
        yx::test::throughDispatch(registry, in));  // opens the session of +1999
    controller.onSMSResponse(yx::test::throughDispatch(registry, in));
    pump();

    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    // The acknowledgement repeats the transaction and the text, and carries the sender under
    // kSMSFromNumber. The host's notification is compared with the same dictionary, so a key added
    // to the one must be added to the other for this test to pass.
    const YXRequest ack{
        {kQZMessageType, yx::Value(366)},     {kQZTransactionId, yx::Value(std::uint64_t{41})},
        {kSMSFromNumber, yx::Value("+4477")}, {kQZRemoteNumber, yx::Value("+1999")},
        {kSMSID, yx::Value("sms-1")},         {kQZReasonPhrase, yx::Value("Ok")},
        {kQZSMSMessage, yx::Value("hello")},  {kQZReturnCode, yx::Value(1)}};
    EXPECT_EQ(sent[0], ack);
    EXPECT_EQ(sent[1], ack);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "SMSNotification");
    EXPECT_EQ(posted[0].userInfo, ack);
    EXPECT_EQ(rowCount(), "1");
    // Sender as the row's number, the receiving number as member, incoming, received;
    // 1700000000.123 s is 2023-11-15 12:13:20.123 at UTC+14.
    EXPECT_EQ(row("sms-1"), "12|1|4|+4477|+1999|hello|2023-11-15 12:13:20.123");

    if (oldTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        // A zone that was not set is removed again, because an empty TZ is not the same as none:
        // it means UTC.
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(YXSmsTest, MalformedReceivedSmsIsStillAcknowledgedAndNothingBreaks) {
    // No text, no time: stored with empty text at the epoch, acknowledged.
    controller.onSMSResponse(
        yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(365)},
                                             {kQZRemoteNumber, yx::Value("+1999")},
                                             {kQZSourceNumber, yx::Value("+44")},
                                             {kSMSID, yx::Value("no-text")}}));
    // No id: stored under one made from what it says, acknowledged.
    controller.onSMSResponse(
        yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(365)},
                                             {kQZRemoteNumber, yx::Value("+1999")},
                                             {kQZSourceNumber, yx::Value("+45")}}));
    // No sender: acknowledged, stored in no conversation, not announced.
    controller.onSMSResponse(
        yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(365)},
                                             {kQZRemoteNumber, yx::Value("+1999")},
                                             {kSMSID, yx::Value("no-sender")}}));
    // No number at all: no session under "", nothing sent.
    controller.onSMSResponse(yx::test::throughDispatch(
        registry, {{kQZMessageType, yx::Value(365)}, {kSMSID, yx::Value("x")}}));
    // The four messages give three acknowledgements (all but the last), two rows and two
    // notifications (the first two). Without a sender there is no conversation to store in, and
    // without any number there is no session to answer from.
    pump();
    EXPECT_EQ(takeSent().size(), 3u);
    EXPECT_EQ(rowCount(), "2");
    EXPECT_EQ(row("no-sender"), "");
    EXPECT_THAT(row("no-text"), ::testing::StartsWith("12|1|4|+44|+1999||"));
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_FALSE(controller.smsSessionForNumber(""));
}

TEST_F(YXSmsTest, StatusResponseAndHistoryRequests) {
    auto sms = yx::sms::SmsFactory::forNumber(services, "+1", {});
    EXPECT_EQ(yx::sms::SmsFactory::forNumber(services, "+1", {}), sms);
    const std::string id = sms->sendSMS_toNumber_withDIDNumber("x", "+1", "+1800");
    takeSent();

    // Three kinds of request, read back below in the order of the calls: a status report (369), an
    // acknowledgement (366) and a history request (373).
    sms->sendStatus_status_timestamp(id, 3, YXDate(std::chrono::milliseconds(1700000000456)));
    sms->sendResponse_transactionID("sms-9", 77);
    sms->fetchSMSHistory();
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), 369);
    EXPECT_EQ(yx::getString(sent[0], kQZRemoteNumber), "+1");
    EXPECT_EQ(yx::getInt64(sent[0], kQZTimestamp), 1700000000456);
    EXPECT_EQ(yx::getInt64(sent[0], kSMSStatusCode), 3);
    EXPECT_EQ(yx::getString(sent[0], kSMSStatus), "Read");
    // The status report and the history request get transactions of their own and wait in the
    // registry for an answer, while the acknowledgement reuses the caller's 77.
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(sent[0], kQZTransactionId)));
    EXPECT_EQ(sent[1], (YXRequest{{kQZMessageType, yx::Value(366)},
                                  {kQZTransactionId, yx::Value(std::uint64_t{77})},
                                  {kQZRemoteNumber, yx::Value("+1")},
                                  {kSMSID, yx::Value("sms-9")},
                                  {kQZReturnCode, yx::Value(1)},
                                  {kQZReasonPhrase, yx::Value("Ok")}}));
    EXPECT_EQ(yx::getInt32(sent[2], kQZMessageType), 373);
    EXPECT_EQ(yx::getInt32(sent[2], kSMSPageSize), 100);
    EXPECT_EQ(yx::getInt32(sent[2], kSMSOffSet), 1);
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(sent[2], kQZTransactionId)));

    // Reporting the status also writes its instant to the row. Only the milliseconds, the 456 of
    // 1700000000456, are compared, since the text before them may depend on the machine's time
    // zone.
    yx::store::test::RawDb raw(dbPath());
    EXPECT_THAT(
        raw.row("select deliveredTime from history where messageID = ?", id)[0].value_or(""),
        ::testing::EndsWith(".456"));
}

// Transaction ids of pushed messages are the sender's or the service's, so a
// push may carry the id of any request of ours: only the answer to the request
// registered under an id forgets it.
TEST_F(YXSmsTest, OnlyTheAnswerToOurSmsForgetsItsTransaction) {
    auto sms = yx::sms::SmsFactory::forNumber(services, "+15550002", {});
    const std::string smsID = sms->sendSMS_toNumber_withDIDNumber("x", "+15550002", "+1800");
    const auto smsTx = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
    sms->sendStatus_status_timestamp(smsID, 3, YXDate(std::chrono::milliseconds(1700000000456)));
    const auto statusTx = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
    // A chat message of ours waiting for its answer, registered as a chat object does.
    const auto chatTx = registry.generateTransactIDForRequest(std::make_shared<YXRequest>(
        YXRequest{{kQZMessageType, yx::Value(9)}, {kQZMessageID, yx::Value("chat-1")}}));

    struct Case {
        const char* name;
        std::int32_t kind;
        std::uint64_t tx;
        bool stillRegistered;
    };
    // The true answer comes last, since it frees smsTx. The frames before it borrow an id and must
    // leave it registered: a match needs the right kind of request behind the id as well, so a 366
    // carrying statusTx finds a status report where it needs an SMS.
    const Case cases[] = {
        {"status push naming our chat request", 369, chatTx, true},
        {"status push naming our SMS", 369, smsTx, true},
        {"status push naming our status report", 369, statusTx, true},
        {"SMS answer naming our chat request", 366, chatTx, true},
        {"SMS answer naming our status report", 366, statusTx, true},
        {"SMS answer naming our SMS", 366, smsTx, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The status names its sender in its header and carries no code.
        yx::test::WireRecord record(c.kind);
        record.id(c.tx).set("sSmsId", smsID);
        if (c.kind == 369)
            record.set("stHdrs.sMobNu", "+15550002");
        else
            record.ret(1).set("sMobNu", "+15550002");
        sms->onSMSResponse(yx::test::throughDispatch(registry, record));
        pump();
        EXPECT_EQ(YXIDGeneratorTestPeer::lookup(registry, c.tx).has_value(), c.stillRegistered);
    }
    EXPECT_EQ(row(smsID).substr(5, 1), "1");
    EXPECT_TRUE(takeSent().empty());
}

}  // namespace

namespace {

// The store cannot write (another connection holds the file past the busy
// timeout): a received SMS is not acknowledged, so the service sends it
// again; an SMS to send is not sent and the caller gets no id.
class YXSmsUnstoredTest : public YXSmsTest {
  protected:
    void SetUp() override {
        // Set before the base SetUp, which opens the store. Twenty milliseconds keep each blocked
        // write short: the lock is held on purpose, and waiting longer would not free it.
        busyTimeout = std::chrono::milliseconds(20);
        YXSmsTest::SetUp();
    }
};

TEST_F(YXSmsUnstoredTest, NothingIsAcknowledgedOrSentWithoutItsRow) {
    auto sms = yx::sms::SmsFactory::forNumber(services, "+15550001", {});
    ASSERT_TRUE(sms);
    const YXResponse in{{kQZMessageType, yx::Value(365)},
                        {kQZTransactionId, yx::Value(std::uint64_t{41})},
                        {kQZRemoteNumber, yx::Value("+1999")},
                        {kQZSourceNumber, yx::Value("+4477")},
                        {kSMSID, yx::Value("sms-u")},
                        {kQZSMSMessage, yx::Value("hello")},
                        {kQZTimestamp, yx::Value(std::int64_t{1700000000123})}};
    {
        yx::store::test::RawDb writer(dbPath());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write of its own, so the
        // store's writes time out until the ROLLBACK.
        writer.exec("BEGIN IMMEDIATE");
        controller.onSMSResponse(yx::test::throughDispatch(registry, in));
        // A send that cannot be stored returns the same empty id as one without a number, so the
        // host can tell either failure by it.
        EXPECT_EQ(sms->sendSMS_toNumber_withDIDNumber("out", "+1999", "+1800"), "");
        pump();
        EXPECT_TRUE(takeSent().empty());
        EXPECT_TRUE(posted.empty());
        writer.exec("ROLLBACK");
    }
    EXPECT_EQ(rowCount(), "0");

    controller.onSMSResponse(yx::test::throughDispatch(registry, in));  // sent again by the service
    pump();
    auto sent = takeSent();
    // One request, not two: the repeated SMS is acknowledged as if it came for the first time, and
    // the send that failed earlier is not made up for.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 366);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(rowCount(), "1");
}

// The host's status report of an SMS stores its instant first: with the store
// failing (a foreign lock, a full disk) it reports that, the row keeps its
// time and nothing is sent or registered; once the store writes, it is sent.
TEST_F(YXSmsUnstoredTest, AStatusReportIsSentOnlyOnceItsInstantIsStored) {
    auto sms = yx::sms::SmsFactory::forNumber(services, "+1", {});
    const std::string id = sms->sendSMS_toNumber_withDIDNumber("x", "+1", "+1800");
    ASSERT_FALSE(id.empty());
    const YXDate at(std::chrono::milliseconds(1700000000456));
    const auto deliveredTime = [&] {
        yx::store::test::RawDb raw(dbPath());
        return raw.row("select deliveredTime from history where messageID = ?", id)[0].value_or(
            "<null>");
    };
    for (auto fault : {yx::test::StoreFaultKind::lockHeld, yx::test::StoreFaultKind::diskFull}) {
        SCOPED_TRACE(yx::test::toString(fault));
        (void)takeSent();
        const std::string before = deliveredTime();
        {
            yx::test::LogCapture quiet;
            // The fault lasts until the end of this block, so the checks after it read the file
            // with the store working again.
            yx::test::StoreFault failing(fault, dbPath());
            EXPECT_FALSE(sms->sendStatus_status_timestamp(id, 3, at));
        }
        // The pass began by emptying the list, on the first pass of the SMS itself, so an empty
        // list here speaks of the status report alone.
        EXPECT_TRUE(takeSent().empty());
        EXPECT_EQ(deliveredTime(), before);
    }
    EXPECT_TRUE(sms->sendStatus_status_timestamp(id, 3, at));
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), 369);
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(sent[0], kQZTransactionId)));
    EXPECT_THAT(deliveredTime(), ::testing::EndsWith(".456"));
}

// The service's answer to a sent SMS while the store cannot mark its row (a
// foreign lock, a full disk): the answer is not sent again, so the mark is
// kept and stored once the store writes, and only then does the host hear the
// SMS was sent, once.
TEST_F(YXSmsUnstoredTest, AnAnswerWhoseMarkFailsIsStoredAndReportedOnceTheStoreWrites) {
    // The controller belongs to the fixture, so the shared pointer gets a deleter that does
    // nothing.
    auto receiver = std::make_shared<yx::client::SessionLinkReceiver>(
        std::shared_ptr<YXSessionController>(&controller, [](YXSessionController*) {}));
    // Retries run on a loop and a clock of their own: nothing is tried again until the test moves
    // this clock on and runs this loop.
    auto clock = std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop retryLoop{"retry", clock};
    services.answerRetry = yx::store::WriteRetry::make(&retryLoop);
    auto sms = yx::sms::SmsFactory::forNumber(services, "+15550002", {});
    ASSERT_TRUE(sms);
    for (auto fault : {yx::test::StoreFaultKind::lockHeld, yx::test::StoreFaultKind::diskFull}) {
        SCOPED_TRACE(yx::test::toString(fault));
        const std::string id = sms->sendSMS_toNumber_withDIDNumber("hi", "+15550002", "+1800");
        ASSERT_FALSE(id.empty());
        const auto tx = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
        posted.clear();
        {
            yx::test::LogCapture quiet;
            yx::test::StoreFault failing(fault, dbPath());
            // The record goes through the receivers, with the registry among them, and not
            // straight to the session as in the tests above, so the path from the dispatch through
            // the controller is covered too.
            yx::dispatch::Receivers to;
            to.sms = receiver;
            to.registry = &registry;
            yx::test::deliverThroughDispatch(to, yx::test::WireRecord(366)
                                                     .id(tx)
                                                     .ret(quelnet::E_200_OK)
                                                     .set("sMobNu", "+15550002")
                                                     .set("sSmsId", id));
            // Pumped while the store still fails, so that a notification queued too early would
            // show in posted.
            pump();
        }
        EXPECT_EQ(row(id).substr(5, 1), "0");
        EXPECT_TRUE(posted.empty()) << "the host heard of a mark not stored";
        EXPECT_EQ(services.answerRetry->size(), 1u);
        // Each round moves the clock by the longest delay, runs the retry loop and only then the
        // main queue, through which the stored mark reaches the host. The rounds after the one
        // that succeeds would bring out a second notification if there were one.
        for (int i = 0; i < 4; ++i) {
            clock->advance(yx::store::WriteRetry::kLongestDelay);
            while (retryLoop.runOnce()) {
            }
            pump();
        }
        EXPECT_EQ(row(id).substr(5, 1), "1");
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].name, "SMSDeliveryNotification");
        EXPECT_EQ(yx::getInt32(posted[0].userInfo, kQZDeliveryStatus), 1);
        // The queue must be empty again before the next fault, or the check for a size of 1 would
        // count this mark too.
        EXPECT_EQ(services.answerRetry->size(), 0u);
    }
    EXPECT_TRUE(takeSent().empty());
}

}  // namespace
