// The relay driven with raw frames from plain TLS clients: what it answers,
// pushes, queues and re-delivers, and how the tests steer it.

#include "support/RelayService.h"

#include "support/LoopbackEnvelope.h"
#include "support/ProtoText.h"
#include "support/TestCa.h"
#include "support/TlsClient.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yx::test {
namespace {

// The accounts are spelled without a plus sign. Several tests write the same number as "+15550002"
// to check that the relay finds the account behind that spelling. The arrays are also compared by
// address in one group test, so tables there must name kB itself and not repeat its digits.
constexpr char kA[] = "15550001";
constexpr char kB[] = "15550002";

// One raw client: logs in as a number, sends envelopes, reads frames.
class Peer {
  public:
    // The certificate text must come from the TestCa that issued the relay's server certificate.
    // The login is a separate step, so a test can also hold a connection that belongs to no number
    // yet.
    Peer(std::uint16_t port, const std::string& caPem) : tls_(port, caPem) {}

    bool connected() const { return tls_.connected(); }

    void send(std::int32_t kind, const quelnet::msg& m) {
        // A failed write is recorded but does not stop the test, so the expect() that follows
        // usually reports a second failure. Where the relay may have cut the connection already,
        // use trySend(), which leaves the result to the caller.
        EXPECT_TRUE(tls_.write(encodeWireFrame(kind, serializeEnvelope(m))));
    }
    // A write that may meet a connection the relay already cut.
    bool trySend(std::int32_t kind, const quelnet::msg& m) {
        return tls_.write(encodeWireFrame(kind, serializeEnvelope(m)));
    }
    // An empty result covers two cases: the read timed out, or the stream ended. Tests that claim
    // a connection was cut must check lastErrno() as well, since a quiet connection would also
    // give no frame.
    std::optional<WireFrame> read() { return tls_.readFrame(); }
    // After a failed read: the reason (EAGAIN when the read only timed out).
    int lastErrno() const { return tls_.lastErrno(); }
    // The next frame, which must be of `kind`, parsed.
    quelnet::msg expect(std::int32_t kind) {
        // This takes exactly one frame and skips nothing, so a test must read the frames of a
        // connection in the order the relay writes them. An unexpected push shows up as a wrong
        // kind here. With no frame, or one that does not parse, the caller gets an empty message,
        // and its own field checks then fail instead of crashing.
        auto frame = tls_.readFrame();
        EXPECT_TRUE(frame.has_value()) << "waiting for kind " << kind;
        if (!frame) return {};
        EXPECT_EQ(frame->kind, kind);
        return parseEnvelope(*frame).value_or(quelnet::msg{});
    }

    quelnet::msg login(const std::string& number) {
        quelnet::msg m;
        m.set_uversion(1);
        auto* req = m.mutable_stloginreq();
        *req->mutable_sthdrs() = header(number, nextId_++);
        // The password is fixed here, so an account that a test adds must have "pw" as its
        // password or this login does not match it.
        req->set_spasshash(ScriptedAccountService::passwordHash(number, "pw"));
        // Remembered so that header(id) can later name the sender. Before the first login that
        // shorter form would give an empty number, so tests without a login use the form that
        // takes the number.
        number_ = number;
        send(quelnet::E_LOGIN_RQT, m);
        // The login answer has to be the first frame on the connection; pushes that waited for the
        // number come behind it and are left for the test to read. The return code is not checked
        // here.
        return expect(quelnet::E_LOGIN_RSP);
    }

    // The number is a parameter because a header does not always name the logged-in client: the
    // gateway tests put the telephone's number here, and the refused and ignored connections have
    // not logged in.
    quelnet::commHdrs header(const std::string& number, std::uint64_t id) const {
        quelnet::commHdrs h;
        h.set_smobnu(number);
        h.set_sclientid("Raw-iOS");
        h.set_ulltransid(id);
        return h;
    }
    quelnet::commHdrs header(std::uint64_t id) const { return header(number_, id); }

  private:
    TlsClient tls_;
    std::string number_;
    // Counts logins alone. Tests choose the ids of their other requests themselves, so the first
    // login and a later chat may both carry id 1.
    std::uint64_t nextId_ = 1;
};

// Builds a text message that also has its reply fields set. The caller supplies the header,
// because the tests recognise an answer by the transaction id they put into it.
quelnet::msg chat(const quelnet::commHdrs& h, const std::string& to, const std::string& id,
                  const std::string& text) {
    quelnet::msg m;
    m.set_uversion(1);
    auto* req = m.mutable_stchatreq();
    *req->mutable_sthdrs() = h;
    req->set_sdstmobnu(to);
    req->set_uchatid(id);
    req->set_useqnum(0);
    req->set_usendtime(1700000000123);
    req->set_stchattype(quelnet::E_TEXTPLAIN);
    // The length is counted in bytes of the string, so "hello" gives 5; a text with multi-byte
    // characters would give more than its number of characters.
    req->set_datalen(static_cast<std::uint32_t>(text.size()));
    req->set_reports_req(0);
    req->set_data(text);
    req->set_bisreply(true);
    req->set_soldchatid("older");
    return m;
}

// An acknowledgement of a push: its kind's message with the echoed id.
quelnet::msg ack(std::int32_t kind, std::uint64_t id, const std::string& chatId) {
    // The kind is that of the acknowledgement, one above the push it belongs to: 10 for a pushed
    // 9. The relay matches by the transaction id, so that must be the id read from the push and
    // not the one the sender used. The message id goes into the chat and self-copy answers; the
    // other kinds ignore it.
    quelnet::msg m;
    m.set_uversion(1);
    switch (kind) {
        case quelnet::E_CHAT_RSP:
        case quelnet::E_SELF_CHAT_RSP: {
            // Both envelope fields hold the same message type, so one pointer can fill whichever
            // of them the kind selects.
            auto* res =
                kind == quelnet::E_CHAT_RSP ? m.mutable_stchatres() : m.mutable_stselfchatres();
            res->set_ulltransid(id);
            res->set_uchatid(chatId);
            res->set_ret(quelnet::E_200_OK);
            break;
        }
        case quelnet::E_CHAT_DELIVERY_RSP:
            m.mutable_stchatdeliveryres()->set_ulltransid(id);
            break;
        case quelnet::E_CHAT_READ_RSP:
            m.mutable_stchatreadres()->set_ulltransid(id);
            break;
        case quelnet::E_IS_TYPING_RSP:
            m.mutable_stistypingres()->set_ulltransid(id);
            break;
        case quelnet::E_CHAT_DELETE_RSP:
            m.mutable_stchatdeleteres()->set_ulltransid(id);
            break;
        default:
            // A kind without a case fails the test but still returns an envelope holding just the
            // version. A test that pushes a new kind through this helper needs a case for it.
            ADD_FAILURE() << "no acknowledgement for kind " << kind;
    }
    return m;
}

// Text format into an existing message; required fields may stay unset.
bool parsePartial(const std::string& text, google::protobuf::Message* m) {
    // The default parser rejects a message whose required fields are missing. The tables leave the
    // header out because its id and number are known only when the test runs, so partial messages
    // must be accepted here and completed afterwards.
    google::protobuf::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    return parser.ParseFromString(text, m);
}

class RelayServiceTest : public ::testing::Test {
  protected:
    RelayServiceTest() {
        // The accounts must exist before a client logs in, and also before a message is addressed
        // to them: a number without an account is treated as a telephone or handed to the gateway
        // script for some kinds.
        relay_.account().addAccount(kA, "pw");
        relay_.account().addAccount(kB, "pw");
    }

    // Each call opens a connection of its own, so calling it twice for one number gives that
    // number two connections. The login answer is already read when it returns, and the next frame
    // is the first queued or new push.
    std::unique_ptr<Peer> loggedIn(const std::string& number) {
        auto p = std::make_unique<Peer>(relay_.port(), ca_.certPem());
        EXPECT_TRUE(p->connected());
        EXPECT_EQ(p->login(number).stloginres().ret(), quelnet::E_200_OK);
        return p;
    }

    // Declared before the relay because members are initialised in order of declaration, and the
    // relay's options need a certificate issued by this authority.
    TestCa ca_;
    RelayService relay_{{ca_.issueServer()}};
};

// One exchange seen from both ends. An answer of 0 means that the sender gets nothing back, and
// the answer text is then not read. The header is left out of the body since the test copies in
// the header of the logged-in sender.
struct RelayCase {
    std::int32_t request;
    const char* body;     // text format of the request's message, header left out
    std::int32_t answer;  // 0: none
    const char* answerText;
    std::int32_t pushed;
};

TEST_F(RelayServiceTest, EachKindIsAnsweredToTheSenderAndPushedToTheAddressee) {
    const RelayCase cases[] = {
        {9,
         "sDstMobNu: '15550002' uChatID: 'c1' uSeqNum: 0 uSendTime: 5 stChatType: E_TEXTPLAIN "
         "dataLen: 2 reports_req: 0 data: 'hi' bIsEdit: false sCaption: ''",
         10, "ullTransId: 7 sMobNu: '15550002' uChatID: 'c1' ret: E_200_OK", 9},
        {11, "sDstMobNu: '15550002' uChatID: 'c1' uDeliveryTime: 6 reports_rsp: 0", 12,
         "ullTransId: 7 sMobNu: '15550002' uChatID: 'c1' ret: E_200_OK", 11},
        {13, "sDstMobNu: '15550002' uChatID: 'c1' uReadTime: 7", 14,
         "ullTransId: 7 sMobNu: '15550002' uChatID: 'c1' ret: E_200_OK", 13},
        {307, "sDstMobNu: '15550002' bIsTyping: true", 0, "", 307},
        {361, "sDstMobNu: '15550002' sChatId: 'c1' ullDeleteTime: 8 bIsForMe: false", 362,
         "ullTransId: 7 sMobNu: '15550002' sChatId: 'c1' eReturnCode: E_200_OK "
         "sReturnPhrase: 'Ok'",
         361},
    };
    // Both clients are online before the first request, so each push goes straight out and none
    // waits in a queue.
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The request's message, through the envelope field of its kind.
        quelnet::msg request = fromText<quelnet::msg>("uVersion: 1");
        // In the envelope, the message of a kind sits in the field numbered one above the kind:
        // request 9 is in field 10 and its answer, kind 10, in field 11. This lets the table drive
        // message types that have nothing else in common.
        auto* field = request.GetDescriptor()->FindFieldByNumber(c.request + 1);
        auto* body = request.GetReflection()->MutableMessage(&request, field);
        ASSERT_TRUE(parsePartial(c.body, body));
        auto* hdr = body->GetReflection()->MutableMessage(
            body, body->GetDescriptor()->FindFieldByName("stHdrs"));
        // Every case uses transaction id 7, which is why each answer text in the table expects
        // ullTransId 7.
        hdr->CopyFrom(a->header(7));
        a->send(c.request, request);

        if (c.answer) {
            const auto answer = a->expect(c.answer);
            const auto& got = answer.GetReflection()->GetMessage(
                answer, answer.GetDescriptor()->FindFieldByNumber(c.answer + 1));
            // New() makes an empty message of the same concrete type as the answer, so the
            // expected text is parsed against the right fields without naming the type.
            std::unique_ptr<google::protobuf::Message> expected(got.New());
            ASSERT_TRUE(parsePartial(c.answerText, expected.get()));
            EXPECT_TRUE(sameMessage(got, *expected));
        }
        const auto pushed = b->expect(c.pushed);
        const auto& got = pushed.GetReflection()->GetMessage(
            pushed, pushed.GetDescriptor()->FindFieldByNumber(c.pushed + 1));
        // Every field as sent, but the header: the sender's number, the relay's id.
        std::unique_ptr<google::protobuf::Message> expected(body->New());
        // The expected push starts as a copy of what was sent, so a field that the relay dropped
        // or changed on the way makes the comparison fail.
        expected->CopyFrom(*body);
        auto* expectedHdr =
            static_cast<quelnet::commHdrs*>(expected->GetReflection()->MutableMessage(
                expected.get(), expected->GetDescriptor()->FindFieldByName("stHdrs")));
        const auto& gotHdr = static_cast<const quelnet::commHdrs&>(
            got.GetReflection()->GetMessage(got, got.GetDescriptor()->FindFieldByName("stHdrs")));
        EXPECT_GE(gotHdr.ulltransid(), kRelayFirstPushId);
        // The relay's id cannot be known in advance. Once its range is checked, it is copied into
        // the expected header, so the comparison still covers the sender's number and client id.
        expectedHdr->set_ulltransid(gotHdr.ulltransid());
        EXPECT_TRUE(sameMessage(got, *expected));

        // Typing is acknowledged as well: request 307 gives the sender no answer, yet its push is
        // acknowledged with 308. If the relay answered an acknowledgement, the stray frame would
        // surface in the next case as a wrong kind.
        b->send(c.pushed + 1, ack(c.pushed + 1, gotHdr.ulltransid(), "c1"));
        // The acknowledgement is handled on another thread some time after the write returns, so
        // the test has to poll here instead of checking once.
        EXPECT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }));
    }
    // Acknowledgements are never answered, and the relay saw them all.
    EXPECT_TRUE(relay_.queuedPushes(kB).empty());
    const auto fromB = relay_.framesFrom(kB);
    // The login frame is counted by framesFrom() too and is filtered out, which leaves the five
    // acknowledgements, one for each row of the table.
    EXPECT_EQ(std::count_if(fromB.begin(), fromB.end(),
                            [](const auto& f) { return f.kind != quelnet::E_LOGIN_RQT; }),
              5);
}

// The pulls every login sends: 399 lists the numbers the sender blocked as it
// wrote them (the client takes the list as the whole set and unblocks what it
// lacks), 389 finds no mute options. Each echoes the request's id.
TEST_F(RelayServiceTest, TheLoginsPullsOfBlockedNumbersAndMuteOptionsAreAnswered) {
    auto a = loggedIn(kA);
    std::uint64_t id = 100;
    // The id is raised before it is used, so after the send the variable still holds the id of
    // this request and can be compared with the answer's. The first pull carries 101.
    auto pullBlocked = [&] {
        quelnet::msg m = fromText<quelnet::msg>("uVersion: 1");
        auto* req = m.mutable_stpullblockcontactdetailsreq();
        *req->mutable_sthdrs() = a->header(++id);
        req->set_susername(kA);
        a->send(quelnet::E_PULL_BLOCK_CONTACT_DETAILS_REQ, m);
        // The result is a copy. It must not become a reference, because the envelope that expect()
        // returns is a temporary and is gone after this statement. The same holds wherever a test
        // picks one message out of an expected envelope.
        const auto res =
            a->expect(quelnet::E_PULL_BLOCK_CONTACT_DETAILS_RES).stpullblockcontactdetailsres();
        EXPECT_EQ(res.ulltransid(), id);
        EXPECT_EQ(res.ret(), quelnet::E_200_OK);
        return std::vector<std::string>(res.scontact().begin(), res.scontact().end());
    };
    // Blocking and unblocking have separate request messages, so the two branches fill different
    // envelope fields. The answer is read even though its content is not checked; otherwise the
    // next pull would find it in place of its own answer.
    auto block = [&](bool on, const std::string& number) {
        quelnet::msg m = fromText<quelnet::msg>("uVersion: 1");
        if (on) {
            *m.mutable_stblocknumreq()->mutable_sthdrs() = a->header(++id);
            m.mutable_stblocknumreq()->set_sphonenums(number);
        } else {
            *m.mutable_stunblocknumreq()->mutable_sthdrs() = a->header(++id);
            m.mutable_stunblocknumreq()->set_sphonenums(number);
        }
        a->send(on ? quelnet::E_BLOCK_NUM_RQT : quelnet::E_UNBLOCK_NUM_RQT, m);
        (void)a->expect(on ? quelnet::E_BLOCK_NUM_RSP : quelnet::E_UNBLOCK_NUM_RSP);
    };
    using List = std::vector<std::string>;
    EXPECT_EQ(pullBlocked(), List{});
    block(true, "+15550002");
    // The plus sign must survive: the relay compares numbers by the account they stand for but
    // lists them as the client wrote them.
    EXPECT_EQ(pullBlocked(), List{"+15550002"});
    block(false, "15550002");  // the same account, written the other way
    EXPECT_EQ(pullBlocked(), List{});

    quelnet::msg mute = fromText<quelnet::msg>("uVersion: 1");
    *mute.mutable_stgetmuteoptionsreq()->mutable_sthdrs() = a->header(++id);
    mute.mutable_stgetmuteoptionsreq()->set_susername(kA);
    a->send(quelnet::E_GET_MUTE_OPTIONS_REQ, mute);
    const auto options = a->expect(quelnet::E_GET_MUTE_OPTIONS_RES).stgetmuteoptionsres();
    EXPECT_EQ(options.ulltransid(), id);
    EXPECT_EQ(options.ret(), quelnet::E_200_OK);
    // Neither size can be negative, so a sum of zero proves that both lists are empty.
    EXPECT_EQ(options.remote_username_size() + options.group_id_size(), 0);
    EXPECT_FALSE(options.has_muteall());
}

TEST_F(RelayServiceTest, AnSmsIsAnsweredReportedDeliveredAndPushedOnlyToAnAccount) {
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    // The sender number inside the message is a different one from the account that sends it. The
    // checks below show that the push names the account in its header.
    const auto sms = [&](std::uint64_t id, const std::string& to, const std::string& smsId) {
        quelnet::msg m;
        m.set_uversion(1);
        auto* req = m.mutable_stsmsreq();
        *req->mutable_sthdrs() = a->header(id);
        req->set_sdstmobnu(to);
        req->set_ssmsid(smsId);
        req->set_ullsenttime(1700000000123);
        req->set_smessage("hello");
        req->set_sfromnumber("+18005550100");
        req->set_edirection(quelnet::E_OUTGOING);
        a->send(quelnet::E_SMS_RQT, m);
    };
    struct Case {
        const char* to;
        bool account;
    };
    std::uint64_t id = 20;
    // The same sequence is run for a number with an account and for one without. The sender must
    // see the same two frames in both cases, and the push to B is the one difference.
    for (const Case c : {Case{kB, true}, Case{"+4915112345678", false}}) {
        SCOPED_TRACE(c.to);
        const std::string smsId = std::string("s-") + c.to;
        sms(++id, c.to, smsId);
        const auto answer = a->expect(quelnet::E_SMS_RSP).stsmsres();
        EXPECT_EQ(answer.ulltransid(), id);
        EXPECT_EQ(answer.smobnu(), c.to);
        EXPECT_EQ(answer.ssmsid(), smsId);
        EXPECT_EQ(answer.ereturncode(), quelnet::E_200_OK);
        // The status is a request from the relay and not an answer, and it follows the answer on
        // the same connection. A does not acknowledge it, and the last check of the test shows
        // that the relay does not wait for that.
        const auto status = a->expect(quelnet::E_SMS_STATUS_RQT).stsmsstatusreq();
        EXPECT_EQ(status.sthdrs().smobnu(), c.to) << "from the addressee";
        EXPECT_EQ(status.ssmsid(), smsId);
        EXPECT_EQ(status.sstatus(), "Delivered");
        EXPECT_EQ(status.esmsstatustype(), quelnet::E_SMS_STATUS_TYPE_DELIVERY);
        if (c.account) {
            const auto push = b->expect(quelnet::E_SMS_RQT).stsmsreq();
            EXPECT_EQ(push.sthdrs().smobnu(), kA);
            EXPECT_EQ(push.smessage(), "hello");
            // The shared helper covers the chat kinds only, so the SMS acknowledgement is built by
            // hand. This local variable hides the helper's name within the block.
            quelnet::msg ack;
            ack.set_uversion(1);
            auto* res = ack.mutable_stsmsres();
            res->set_ulltransid(push.sthdrs().ulltransid());
            res->set_smobnu(kB);
            res->set_ssmsid(smsId);
            res->set_ereturncode(quelnet::E_200_OK);
            res->set_sreturnphrase("Ok");
            b->send(quelnet::E_SMS_RSP, ack);
            EXPECT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }));
        }
    }
    // Both spellings are looked up, so a push queued under the number with or without its plus
    // sign would be found.
    EXPECT_TRUE(relay_.queuedPushes("+4915112345678").empty() &&
                relay_.queuedPushes("4915112345678").empty())
        << "a telephone gets no push";
    EXPECT_TRUE(relay_.unacknowledgedPushes(kA).empty()) << "the status expects no answer";
}

TEST_F(RelayServiceTest,
       TheSendersOtherConnectionsGetTheSelfCopyAndEveryAddresseeConnectionThePush) {
    auto a1 = loggedIn(kA);
    auto a2 = loggedIn(kA);
    auto b1 = loggedIn(kB);
    auto b2 = loggedIn(kB);
    // Sent on the first of A's two connections. That one gets the answer, and the copy is meant
    // for the other one.
    a1->send(quelnet::E_CHAT_RQT, chat(a1->header(40), kB, "m1", "hello"));
    EXPECT_EQ(a1->expect(quelnet::E_CHAT_RSP).stchatres().ulltransid(), 40u);

    // The copy has a kind of its own, so a client can tell a message it sent from another device
    // from one it received. The header names A, and the addressee field still names B.
    const auto copy = a2->expect(quelnet::E_SELF_CHAT_RQT).stselfchatreq();
    EXPECT_EQ(copy.sthdrs().smobnu(), kA);
    EXPECT_EQ(copy.sdstmobnu(), kB);
    EXPECT_EQ(copy.uchatid(), "m1");
    std::uint64_t ids[2] = {};
    int i = 0;
    for (auto* b : {b1.get(), b2.get()}) {
        const auto push = b->expect(quelnet::E_CHAT_RQT).stchatreq();
        EXPECT_EQ(push.sthdrs().smobnu(), kA);
        EXPECT_EQ(push.data(), "hello");
        ids[i++] = push.sthdrs().ulltransid();
    }
    EXPECT_NE(ids[0], ids[1]) << "each delivery carries its own id";
    // Two pushes are in flight for B, one for each connection, and one for A, which is the self
    // copy. They are counted by delivery and not by message, so an acknowledgement from b1 would
    // leave the push on b2 open.
    EXPECT_EQ(relay_.unacknowledgedPushes(kB).size(), 2u);
    EXPECT_EQ(relay_.unacknowledgedPushes(kA).size(), 1u);
    a2->send(quelnet::E_SELF_CHAT_RSP,
             ack(quelnet::E_SELF_CHAT_RSP, copy.sthdrs().ulltransid(), "m1"));
    EXPECT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kA).empty(); }));
}

TEST_F(RelayServiceTest, PushesForAnOfflineNumberFollowItsNextLoginAnswerInOrder) {
    auto a = loggedIn(kA);
    for (int n = 1; n <= 3; ++n) {
        const std::string id = "q" + std::to_string(n);
        // Reading each answer before the next send fixes the order in which the relay accepted the
        // messages, which is the order checked after the login.
        a->send(quelnet::E_CHAT_RQT, chat(a->header(n), kB, id, "text " + id));
        EXPECT_EQ(a->expect(quelnet::E_CHAT_RSP).stchatres().uchatid(), id);
    }
    ASSERT_EQ(relay_.queuedPushes(kB).size(), 3u);

    auto b = loggedIn(kB);  // the login answer comes first
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(b->expect(quelnet::E_CHAT_RQT).stchatreq().uchatid(), "q" + std::to_string(n));
    EXPECT_TRUE(relay_.queuedPushes(kB).empty());
    // Going out is not the same as being done: the three pushes moved from the queue to the
    // unacknowledged ones, since B read them without acknowledging any.
    EXPECT_EQ(relay_.unacknowledgedPushes(kB).size(), 3u);
}

TEST_F(RelayServiceTest, AnUnacknowledgedPushIsDeliveredAgainAfterItsConnectionEnds) {
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    a->send(quelnet::E_CHAT_RQT, chat(a->header(1), kB, "r1", "one"));
    a->send(quelnet::E_CHAT_RQT, chat(a->header(2), kB, "r2", "two"));
    const auto first = b->expect(quelnet::E_CHAT_RQT).stchatreq();
    const auto second = b->expect(quelnet::E_CHAT_RQT).stchatreq();
    b->send(quelnet::E_CHAT_RSP, ack(quelnet::E_CHAT_RSP, first.sthdrs().ulltransid(), "r1"));
    // An echo cut to 32 bits acknowledges nothing.
    b->send(quelnet::E_CHAT_RSP,
            ack(quelnet::E_CHAT_RSP, second.sthdrs().ulltransid() & 0xFFFFFFFFu, "r2"));
    // The three frames are the login and the two acknowledgements. Waiting for the number of open
    // pushes would not do, as it already drops to one after the first acknowledgement, before the
    // shortened one has been handled.
    ASSERT_TRUE(waitUntil([&] { return relay_.framesFrom(kB).size() == 3; }));
    ASSERT_EQ(relay_.unacknowledgedPushes(kB).size(), 1u);

    relay_.resetNow(kB);
    // The push returns to the queue only when the relay has noticed the end of the connection, so
    // this wait must come before the new login. Without it the login could find the queue still
    // empty.
    ASSERT_TRUE(waitUntil([&] { return relay_.queuedPushes(kB).size() == 1; }));
    b = loggedIn(kB);
    const auto again = b->expect(quelnet::E_CHAT_RQT).stchatreq();
    EXPECT_EQ(again.uchatid(), "r2");
    // Each delivery gets a fresh id, even of the same message. A client must therefore recognise a
    // repeated message by its message id, and must echo the id of the delivery it is
    // acknowledging.
    EXPECT_NE(again.sthdrs().ulltransid(), second.sthdrs().ulltransid());

    const auto deliveries = relay_.deliveries();
    // The three deliveries are r1, r2, and r2 again. A has a single connection, so no self copies
    // are among them.
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_FALSE(deliveries[1].redelivery);
    EXPECT_TRUE(deliveries[2].redelivery);
    EXPECT_EQ(deliveries[2].messageId, "r2");
    const auto log = relay_.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("acknowledgement kind 10 of unknown push");
    }));
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("re-delivery"); }));
}

TEST_F(RelayServiceTest, ScriptedCodesRefuseWithoutRelayingAndWithheldAnswersStillRelay) {
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    relay_.setReturnCode(quelnet::E_CHAT_RSP, quelnet::E_500_INTERNALERR);
    // Both codes apply to the message "special": the one for the answer kind and the one for its
    // message id. The 409 expected below shows that the code for the message id takes precedence.
    relay_.setReturnCodeForMessage("special", quelnet::E_409_NOTALLOWED);
    a->send(quelnet::E_CHAT_RQT, chat(a->header(1), kB, "plain", "x"));
    EXPECT_EQ(a->expect(quelnet::E_CHAT_RSP).stchatres().ret(), quelnet::E_500_INTERNALERR);
    a->send(quelnet::E_CHAT_RQT, chat(a->header(2), kB, "special", "x"));
    EXPECT_EQ(a->expect(quelnet::E_CHAT_RSP).stchatres().ret(), quelnet::E_409_NOTALLOWED);
    // The kind's code would stay in force for every later chat answer, so it is cleared before the
    // next part of the test.
    relay_.clearReturnCode(quelnet::E_CHAT_RSP);

    // With the default count of one, only the next answer of this kind is swallowed. The first
    // answer A reads is therefore the one to its second message.
    relay_.withholdAnswers(quelnet::E_CHAT_RSP);
    a->send(quelnet::E_CHAT_RQT, chat(a->header(3), kB, "held", "x"));
    a->send(quelnet::E_CHAT_RQT, chat(a->header(4), kB, "answered", "x"));
    EXPECT_EQ(a->expect(quelnet::E_CHAT_RSP).stchatres().uchatid(), "answered");
    // Neither refused message reached B; the withheld one did.
    EXPECT_EQ(b->expect(quelnet::E_CHAT_RQT).stchatreq().uchatid(), "held");
    EXPECT_EQ(b->expect(quelnet::E_CHAT_RQT).stchatreq().uchatid(), "answered");

    // Kinds neither the relay nor the account service answers are logged.
    a->send(quelnet::E_GROUP_CHAT_RQT, fromText<quelnet::msg>("uVersion: 1"));
    a->send(quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT, fromText<quelnet::msg>("uVersion: 1"));
    // This answer also orders the test: the request came after the unanswerable one on the same
    // connection, so once the answer is read, the log line of the earlier frame has been written.
    a->expect(quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RSP);
    const auto log = relay_.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("kind 55 on connection") && l.ends_with("not answered");
    }));
}

TEST_F(RelayServiceTest, ResetsAtTheNthKindBeforeOrAfterTheAnswer) {
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    // The count starts at this call, so the first chat passes and is relayed, and the second one
    // triggers the reset before anything is done with it.
    relay_.resetAt(kA, quelnet::E_CHAT_RQT, RelayService::Moment::BeforeAnswer, 2);
    a->send(quelnet::E_CHAT_RQT, chat(a->header(1), kB, "x1", "x"));
    a->expect(quelnet::E_CHAT_RSP);
    a->send(quelnet::E_CHAT_RQT, chat(a->header(2), kB, "x2", "x"));
    EXPECT_FALSE(a->read().has_value()) << "reset before answering";
    EXPECT_EQ(b->expect(quelnet::E_CHAT_RQT).stchatreq().uchatid(), "x1");

    a = loggedIn(kA);
    relay_.resetAt(kA, quelnet::E_CHAT_RQT, RelayService::Moment::AfterAnswer);
    a->send(quelnet::E_CHAT_RQT, chat(a->header(3), kB, "x3", "x"));
    // The answer is not read here, so the test waits until the relay holds no connection for A.
    // That also makes sure the reset has happened before the deliveries are examined.
    ASSERT_TRUE(waitUntil([&] { return relay_.connections(kA).empty(); }));
    // The request was relayed; the second message never was.
    EXPECT_EQ(b->expect(quelnet::E_CHAT_RQT).stchatreq().uchatid(), "x3");
    const auto pushed = relay_.deliveries();
    EXPECT_TRUE(std::none_of(pushed.begin(), pushed.end(),
                             [](const auto& d) { return d.messageId == "x2"; }));
    // The remaining connection is B's. Both of A's have been closed on the service's side,
    // although the second client object still exists.
    EXPECT_EQ(relay_.loopback().openConnections(), 1u);
}

TEST_F(RelayServiceTest, ARelayPushOfItsOwnCarriesItsIdAndWaitsForTheNumber) {
    // B is offline at this point, so the message has to wait in the queue. Its envelope is
    // complete except for the transaction id, which the relay fills in itself.
    relay_.push(kB, quelnet::E_CHAT_RQT, incomingChat(kA, kB, "ann", "{}", 0));
    ASSERT_EQ(relay_.queuedPushes(kB).size(), 1u);
    auto b = loggedIn(kB);
    const auto push = b->expect(quelnet::E_CHAT_RQT).stchatreq();
    EXPECT_EQ(push.uchatid(), "ann");
    // The exact value can be expected because this is the first push the relay sends in this test.
    EXPECT_EQ(push.sthdrs().ulltransid(), kRelayFirstPushId);
}

TEST_F(RelayServiceTest, LoginAnswersHandOutTheStorageSetOnTheRelay) {
    // The client is destroyed when the lambda returns, so each call is a login on a new
    // connection. The login answer is returned by value and outlives it.
    auto loginAnswer = [&](const std::string& number) {
        Peer peer(relay_.port(), ca_.certPem());
        return peer.login(number).stloginres();
    };
    const auto first = loginAnswer(kA);
    EXPECT_EQ(first.sbucketname(), "loopback-bucket");
    ScriptedAccountService::Storage storage;
    storage.accessKey = "AKIDRELAY";
    storage.accessSecret = "relay/secret";
    storage.bucketName = "relay-media";
    // An unset region must leave the field out of the login answer altogether. An empty string
    // would still count as present in the last check.
    storage.region = std::nullopt;
    relay_.setStorage(storage);
    const auto later = loginAnswer(kB);
    EXPECT_EQ(later.saccesskey(), "AKIDRELAY");
    EXPECT_EQ(later.saccesssecret(), "relay/secret");
    EXPECT_EQ(later.sbucketname(), "relay-media");
    EXPECT_FALSE(later.has_ss3region());
}

TEST(RelayServiceRowsTest, AGroupKindIsARowOfItsOwnOverTheGroupTable) {
    TestCa ca;
    // The values are given by position: request, answer, push and self copy, then no field for a
    // number, then the field that names the group. The remaining members keep their defaults, so
    // the row checks no rights, changes no group, and expects its pushes to be acknowledged.
    const RelayRow groupChat{quelnet::E_GROUP_CHAT_RQT,
                             quelnet::E_GROUP_CHAT_RSP,
                             quelnet::E_GROUP_CHAT_RQT,
                             quelnet::E_SELF_GROUP_CHAT_RQT,
                             nullptr,
                             "sGroupID"};
    RelayService relay({ca.issueServer()}, {groupChat});
    const std::string kC = "15550003";
    // The list needs elements of one type, and the first two are character arrays, so the third
    // number is passed as a plain pointer.
    for (const std::string n : {kA, kB, kC.c_str()}) relay.account().addAccount(n, "pw");
    relay.setGroup({"g1", {kA, kB, kC}, {kA}});
    auto join = [&](const std::string& number) {
        auto p = std::make_unique<Peer>(relay.port(), ca.certPem());
        EXPECT_EQ(p->login(number).stloginres().ret(), quelnet::E_200_OK);
        return p;
    };
    auto a = join(kA);
    auto b = join(kB);
    auto c = join(kC);

    quelnet::msg m = fromText<quelnet::msg>(
        "uVersion: 1 stGroupChatReq { sGroupID: 'g1' uChatID: 'gm1' uSeqNum: 0 uSendTime: 9 "
        "stChatType: E_TEXTPLAIN dataLen: 2 reports_req: 0 data: 'yo' }");
    *m.mutable_stgroupchatreq()->mutable_sthdrs() = a->header(77);
    a->send(quelnet::E_GROUP_CHAT_RQT, m);
    const auto answer = a->expect(quelnet::E_GROUP_CHAT_RSP).stgroupchatres();
    // The answer's sMobNu holds the group's id: it names the addressee of the request, which for a
    // group row is the group.
    EXPECT_TRUE(sameMessage(
        answer, fromText<quelnet::groupChatRes>("ullTransId: 77 sMobNu: 'g1' sGroupID: 'g1' "
                                                "uChatID: 'gm1' ret: E_200_OK")));
    for (auto* member : {b.get(), c.get()}) {
        const auto push = member->expect(quelnet::E_GROUP_CHAT_RQT).stgroupchatreq();
        EXPECT_EQ(push.sthdrs().smobnu(), kA);
        EXPECT_EQ(push.uchatid(), "gm1");
    }
    EXPECT_EQ(relay.unacknowledgedPushes(kA).size(), 0u) << "no push back to the sender";
}

// ---- Groups: the relay's group table, its answers, pushes and refusals.

// The envelope of a text-format body, the sender's header put into whichever
// message it holds.
quelnet::msg groupRequest(const std::string& text, const quelnet::commHdrs& header) {
    auto m = fromText<quelnet::msg>("uVersion: 1 " + text);
    // ListFields() returns the fields that are set, including an empty message such as
    // stPullMyGroupListReq {}, so even a request without content gets its header. The version is
    // listed too and is skipped as a plain number.
    std::vector<const google::protobuf::FieldDescriptor*> set;
    m.GetReflection()->ListFields(m, &set);
    for (const auto* f : set) {
        if (f->type() != google::protobuf::FieldDescriptor::TYPE_MESSAGE) continue;
        auto* body = m.GetReflection()->MutableMessage(&m, f);
        if (const auto* h = body->GetDescriptor()->FindFieldByName("stHdrs"))
            body->GetReflection()->MutableMessage(body, h)->CopyFrom(header);
    }
    return m;
}

// An acknowledgement of a group push: the kind's message with the echoed id.
quelnet::msg groupAck(std::int32_t kind, std::uint64_t id) {
    quelnet::msg m;
    m.set_uversion(1);
    // The kind passed in is that of the acknowledgement. Its message must have a 64-bit ullTransId
    // field, because the setter below looks that up by name and does not check that it was found.
    const auto* f = m.GetDescriptor()->FindFieldByNumber(kind + 1);
    auto* body = m.GetReflection()->MutableMessage(&m, f);
    body->GetReflection()->SetUInt64(body, body->GetDescriptor()->FindFieldByName("ullTransId"),
                                     id);
    return m;
}

// ---- calls

// A message of `kind` (the envelope's field kind + 1) from text; header from `h`.
quelnet::msg callMessage(std::int32_t kind, const std::string& text, const quelnet::commHdrs& h) {
    quelnet::msg m = fromText<quelnet::msg>("uVersion: 1");
    auto* body =
        m.GetReflection()->MutableMessage(&m, m.GetDescriptor()->FindFieldByNumber(kind + 1));
    // The text may be empty, as it is for the request that asks for the TURN server. The header is
    // put in afterwards, which also means that header fields written in the text would be
    // overwritten.
    EXPECT_TRUE(parsePartial(text, body)) << text;
    body->GetReflection()
        ->MutableMessage(body, body->GetDescriptor()->FindFieldByName("stHdrs"))
        ->CopyFrom(h);
    return m;
}

// The result points into the envelope, so the envelope must be a named variable that lives as long
// as the result is used. If the kind's field is not set, the result is the type's default message
// and not an error.
const google::protobuf::Message& bodyOf(const quelnet::msg& m, std::int32_t kind) {
    return m.GetReflection()->GetMessage(m, m.GetDescriptor()->FindFieldByNumber(kind + 1));
}

// The acknowledgement of a pushed call request: its answer kind, the id echoed.
quelnet::msg callAck(std::int32_t kind, std::uint64_t id) {
    // Only the id is filled in, which is all the relay needs to match a push. A caller that wants
    // a return code as well sets it on the result, as the gateway script in one of the tests does.
    quelnet::msg m = fromText<quelnet::msg>("uVersion: 1");
    auto* body =
        m.GetReflection()->MutableMessage(&m, m.GetDescriptor()->FindFieldByNumber(kind + 1));
    body->GetReflection()->SetUInt64(body, body->GetDescriptor()->FindFieldByName("ullTransId"),
                                     id);
    return m;
}

// Works for any pushed message that has an stHdrs field. The cast relies on the generated classes,
// where the header found by reflection really is a commHdrs.
std::uint64_t pushId(const google::protobuf::Message& event) {
    const auto* h = event.GetDescriptor()->FindFieldByName("stHdrs");
    return static_cast<const quelnet::commHdrs&>(event.GetReflection()->GetMessage(event, h))
        .ulltransid();
}

constexpr char kC[] = "15550003";

class RelayGroupTest : public ::testing::Test {
  protected:
    RelayGroupTest() {
        for (const char* n : {kA, kB, kC}) relay_.account().addAccount(n, "pw");
    }

    std::unique_ptr<Peer> loggedIn(const std::string& number) {
        auto p = std::make_unique<Peer>(relay_.port(), ca_.certPem());
        EXPECT_EQ(p->login(number).stloginres().ret(), quelnet::E_200_OK);
        return p;
    }
    // Sends the request and returns its answer, which must be of `answerKind`.
    quelnet::msg ask(Peer& p, std::int32_t kind, const std::string& text, std::int32_t answerKind) {
        // The counter belongs to the fixture and is shared by all clients of a test. The first
        // request carries 100 and the second 101, and some tests expect exactly these ids in the
        // answers.
        p.send(kind, groupRequest(text, p.header(next_++)));
        return p.expect(answerKind);
    }
    // A's group of A, B and C, C an ordinary member.
    void setAbc(std::int32_t type = 0) {
        // Calling this again puts the whole group back, including name, members and admins. The
        // last two values are the type and the creation time; the details test expects the 5 to
        // come back.
        relay_.setGroup({"g1", {kA, kB, kC}, {kA}, "Team", "", "", type, 5});
    }

    TestCa ca_;
    RelayService relay_{{ca_.issueServer()}};
    std::uint64_t next_ = 100;
};

TEST_F(RelayGroupTest, CreationMakesTheSenderMemberAndAdminAndAddingPushesTheGroup) {
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    const auto created =
        ask(*a, quelnet::E_CREATE_GROUP_RQT, "stCreateGroupReq { sName: 'Team' sDescription: 'd' }",
            quelnet::E_CREATE_GROUP_RSP)
            .stcreategroupres();
    EXPECT_EQ(created.ret(), quelnet::E_200_OK);
    EXPECT_EQ(created.ulltransid(), 100u);
    // The relay chooses the group's id, so it must be taken from the answer before the group can
    // be looked up.
    const std::string id = created.sgroupid();
    auto g = relay_.group(id);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->members, std::vector<std::string>{kA});
    EXPECT_EQ(g->admins, std::vector<std::string>{kA});
    EXPECT_EQ(g->name, "Team");

    // The self-created kind is answered in the create answer's field too.
    const auto self = ask(*a, quelnet::E_SELF_GROUP_CREATED_RQT,
                          "stCreateGroupReq { sName: 'Status' egroupType: E_STATUS }",
                          quelnet::E_SELF_GROUP_CREATED_RSP);
    // The answer arrives under a kind of its own, but in the field of the ordinary create answer.
    // The rule that a message sits in the field one above its kind does not hold here, so the
    // field is checked by name.
    ASSERT_TRUE(self.has_stcreategroupres());
    EXPECT_NE(self.stcreategroupres().sgroupid(), id);
    EXPECT_EQ(relay_.group(self.stcreategroupres().sgroupid())->type, quelnet::E_STATUS);

    // C is offline: its event waits and goes out behind its login answer.
    const auto added = ask(*a, quelnet::E_ADD_USERS_TO_GROUP_RQT,
                           "stAddUsersToGroupReq { sGroupID: '" + id +
                               "' uCount: 2 sUserNumber: '15550002' sUserNumber: '15550003' }",
                           quelnet::E_ADD_USERS_TO_GROUP_RSP)
                           .stadduserstogroupres();
    EXPECT_EQ(added.ret(), quelnet::E_200_OK);
    EXPECT_EQ(added.sgroupid(), id);
    EXPECT_EQ(added.susernumber_size(), 2);
    const auto atB = b->expect(quelnet::E_USER_ADDED_TO_GROUP_RQT).stuseraddedtogroupreq();
    EXPECT_EQ(atB.sthdrs().smobnu(), kA);
    EXPECT_EQ(atB.sname(), "Team");
    EXPECT_EQ(atB.sdescription(), "d");
    // B has just joined and knows nothing of the group, so it gets all three members. The last
    // step of this test shows the other form, where a member of longer standing gets the new
    // number alone.
    EXPECT_EQ(std::vector<std::string>(atB.sgroupcontacts().begin(), atB.sgroupcontacts().end()),
              (std::vector<std::string>{kA, kB, kC}));
    EXPECT_EQ(std::vector<std::string>(atB.sadmins().begin(), atB.sadmins().end()),
              std::vector<std::string>{kA});
    ASSERT_EQ(relay_.queuedPushes(kC).size(), 1u);
    auto c = loggedIn(kC);
    const auto atC = c->expect(quelnet::E_USER_ADDED_TO_GROUP_RQT).stuseraddedtogroupreq();
    EXPECT_EQ(atC.sgroupid(), id);

    // Done when acknowledged; an unacknowledged event comes again after a reconnect.
    b->send(quelnet::E_USER_ADDED_TO_GROUP_RSP,
            groupAck(quelnet::E_USER_ADDED_TO_GROUP_RSP, pushId(atB)));
    ASSERT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }));
    // Destroying the client ends its connection. The relay learns of that later, so the new login
    // must wait until the event is back in the queue.
    c.reset();
    ASSERT_TRUE(waitUntil([&] { return relay_.queuedPushes(kC).size() == 1; }));
    c = loggedIn(kC);
    c->expect(quelnet::E_USER_ADDED_TO_GROUP_RQT);
    // The last entry is C's second copy of the event, because nothing has been pushed since C
    // logged in again.
    EXPECT_TRUE(relay_.deliveries().back().redelivery);

    // Members already in the group hear only who joined.
    relay_.account().addAccount("15550004", "pw");
    ask(*a, quelnet::E_ADD_USERS_TO_GROUP_RQT,
        "stAddUsersToGroupReq { sGroupID: '" + id + "' uCount: 1 sUserNumber: '15550004' }",
        quelnet::E_ADD_USERS_TO_GROUP_RSP);
    const auto later = b->expect(quelnet::E_USER_ADDED_TO_GROUP_RQT).stuseraddedtogroupreq();
    EXPECT_EQ(
        std::vector<std::string>(later.sgroupcontacts().begin(), later.sgroupcontacts().end()),
        std::vector<std::string>{"15550004"});
}

TEST_F(RelayGroupTest, WhatTheSenderMayNotDoIsAnsweredSevenAndChangesNothing) {
    struct Case {
        std::int32_t kind;
        std::string body;
        std::int32_t answer;
        const char* who;
        std::int32_t type;
    };
    // Each row is refused for one reason. B is a member but no admin, which rules out the admin
    // kinds; group g9 does not exist, so nobody is a member of it; and in a group of type 3, C is
    // a member without the right to post.
    const Case cases[] = {
        {33, "stDeleteGroupReq { sGroupID: 'g1' }", 34, kB, 0},
        {35, "stUpdateGroupInfoReq { sGroupID: 'g1' sName: 'x' }", 36, kB, 0},
        {37, "stAddUsersToGroupReq { sGroupID: 'g1' uCount: 1 sUserNumber: '1' }", 38, kB, 0},
        {39, "stDelUsersToGroupReq { sGroupID: 'g1' sPhoneNumber: '15550003' }", 40, kB, 0},
        {67, "stAddAdminsToGroupReq { sGroupID: 'g1' sAdminNumber: '15550002' }", 68, kB, 0},
        {71, "stDelAdminsToGroupReq { sGroupID: 'g1' sAdminNumber: '15550001' }", 72, kB, 0},
        {393, "stsetGroupPermissionsReq { sGroupID: 'g1' egroupType: E_NOTIFICATION }", 394, kB, 0},
        {41, "stExitFromGroupReq { sGroupID: 'g9' sPhoneNumber: '15550002' }", 42, kB, 0},
        {55,
         "stGroupChatReq { sGroupID: 'g9' uChatID: 'm1' uSeqNum: 0 uSendTime: 1 "
         "stChatType: E_TEXTPLAIN dataLen: 1 reports_req: 0 data: 'x' }",
         56, kB, 0},
        // Only admins may post: an ordinary member is refused, the admin is not.
        {55,
         "stGroupChatReq { sGroupID: 'g1' uChatID: 'm2' uSeqNum: 0 uSendTime: 1 "
         "stChatType: E_TEXTPLAIN dataLen: 1 reports_req: 0 data: 'x' }",
         56, kC, 3},
    };
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    auto c = loggedIn(kC);
    Peer* peers[] = {a.get(), b.get(), c.get()};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        // The group is set afresh for each case, so a change that slipped through in one case
        // cannot affect the next.
        setAbc(k.type);
        const auto before = relay_.deliveries().size();
        // This compares addresses, not text. It works because the table stores kB itself; the same
        // digits written out as a literal might not compare equal and would select C as the
        // sender.
        Peer& sender = *peers[k.who == kB ? 1 : 2];
        const auto answer = ask(sender, k.kind, k.body, k.answer);
        const auto* f =
            answer.GetDescriptor()->FindFieldByNumber(k.answer == 394 ? 395 : k.answer + 1);
        const auto& m = answer.GetReflection()->GetMessage(answer, f);
        const auto* ret = m.GetDescriptor()->FindFieldByName("ret");
        // The answers are of different types but share the field name ret, so the code is read by
        // name.
        EXPECT_EQ(m.GetReflection()->GetEnumValue(m, ret), quelnet::E_403_FORBIDDEN);
        const auto g = relay_.group("g1");
        ASSERT_TRUE(g);
        EXPECT_EQ(g->members, (std::vector<std::string>{kA, kB, kC}));
        EXPECT_EQ(g->admins, std::vector<std::string>{kA});
        EXPECT_EQ(g->name, "Team");
        EXPECT_EQ(relay_.deliveries().size(), before) << "nothing pushed";
    }
    // The admin's post in an admins-only group goes out.
    ask(*a, 55,
        "stGroupChatReq { sGroupID: 'g1' uChatID: 'm3' uSeqNum: 0 uSendTime: 1 "
        "stChatType: E_TEXTPLAIN dataLen: 1 reports_req: 0 data: 'x' }",
        56);
    // This depends on the last case of the loop having left g1 as an admins-only group. A is its
    // admin, so the same request that was refused for C now reaches C as a push.
    EXPECT_EQ(c->expect(55).stgroupchatreq().uchatid(), "m3");
}

TEST_F(RelayGroupTest, EachOperationAnswersAndPushesItsEventToTheRightNumbers) {
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    auto c = loggedIn(kC);
    setAbc();
    const auto members = [](const auto& list) {
        return std::vector<std::string>(list.begin(), list.end());
    };

    // From here on the steps build on each other: B must become an admin before it may set the
    // permissions, and the new name must still be there when B leaves. Every push has to be read
    // before that client's next request, or ask() would take it for the answer.
    ask(*a, 35, "stUpdateGroupInfoReq { sGroupID: 'g1' sName: 'Crew' sDescription: 'new' }", 36);
    for (Peer* p : {b.get(), c.get()}) {
        const auto e = p->expect(79).stupdatedinfotogroupreq();
        EXPECT_EQ(e.sname(), "Crew");
        EXPECT_EQ(e.sdescription(), "new");
    }

    // The event carries the new admin alone and not the whole list of admins. The new admin is
    // told as well; the sender is not, having the answer.
    ask(*a, 67, "stAddAdminsToGroupReq { sGroupID: 'g1' sAdminNumber: '15550002' }", 68);
    for (Peer* p : {b.get(), c.get()})
        EXPECT_EQ(members(p->expect(69).stadminaddedtogroupreq().sadmins()),
                  std::vector<std::string>{kB});
    EXPECT_EQ(relay_.group("g1")->admins, (std::vector<std::string>{kA, kB}));

    ask(*b, 393, "stsetGroupPermissionsReq { sGroupID: 'g1' egroupType: E_NOTIFICATION }", 394);
    // A is now one of the receivers, since B made the change. Unlike the other operations here,
    // the push has the kind of the request itself, 393, and not a separate event kind.
    for (Peer* p : {a.get(), c.get()}) {
        const auto e = p->expect(393).stsetgrouppermissionsreq();
        EXPECT_EQ(e.egrouptype(), quelnet::E_NOTIFICATION);
        EXPECT_EQ(e.sthdrs().smobnu(), kB);
    }

    ask(*a, 71, "stDelAdminsToGroupReq { sGroupID: 'g1' sAdminNumber: '15550002' }", 72);
    for (Peer* p : {b.get(), c.get()})
        EXPECT_EQ(members(p->expect(73).stadmindeletedtogroupreq().sgroupadmins()),
                  std::vector<std::string>{kB});

    // The removed number hears of it too; the remaining members of a leaver.
    ask(*a, 39, "stDelUsersToGroupReq { sGroupID: 'g1' sPhoneNumber: '15550003' }", 40);
    // C has already left the member list when this event goes out, so the removed number has to be
    // added to the receivers. Otherwise its client would go on showing the group.
    for (Peer* p : {b.get(), c.get()})
        EXPECT_EQ(members(p->expect(49).stuserdeletedtogroupreq().sgroupcontacts()),
                  std::vector<std::string>{kC});
    ask(*b, 41, "stExitFromGroupReq { sGroupID: 'g1' sPhoneNumber: '15550002' }", 42);
    const auto left = a->expect(77).stuserexitedtogroupreq();
    EXPECT_EQ(members(left.sexitnumber()), std::vector<std::string>{kB});
    EXPECT_EQ(left.sname(), "Crew");
    EXPECT_EQ(relay_.group("g1")->members, std::vector<std::string>{kA});

    // The first group is down to A alone, so a second one with another member is needed to see who
    // is told of a deletion.
    relay_.setGroup({"g2", {kA, kB}, {kA}, "Two"});
    ask(*a, 33, "stDeleteGroupReq { sGroupID: 'g2' }", 34);
    const auto gone = b->expect(75).stgroupdeletedtogroupreq();
    EXPECT_EQ(gone.sgroupid(), "g2");
    EXPECT_EQ(gone.snumber(), kA);
    EXPECT_FALSE(relay_.group("g2"));
}

TEST_F(RelayGroupTest, PullsListTheSendersGroupsWithTheirDetails) {
    setAbc(3);
    relay_.setGroup({"g2", {kA}, {kA}, "Solo"});
    auto b = loggedIn(kB);
    // A is in both groups and B in g1 only, so the list shows that the pull is limited to the
    // sender's groups.
    const auto list = ask(*b, 51, "stPullMyGroupListReq {}", 52).stpullmygrouplistres();
    EXPECT_EQ(std::vector<std::string>(list.sgroupid().begin(), list.sgroupid().end()),
              std::vector<std::string>{"g1"});
    const auto details =
        ask(*b, 53, "stPullMyGroupDetailsReq { sGroupID: 'g1' }", 54).stpullmygroupdetailsres();
    EXPECT_TRUE(sameMessage(
        details, fromText<quelnet::pullMyGroupDetailsRes>(
                     "ullTransId: 101 sGroupID: 'g1' sName: 'Team' sGroupContacts: '15550001' "
                     "sGroupContacts: '15550002' sGroupContacts: '15550003' sAdmins: '15550001' "
                     "ret: E_200_OK sGroupCreator: '15550001' egroupType: E_NOTIFICATION "
                     "creationtime: 5")));
    // A group that exists without B and a group that does not exist get the same code, so the
    // answer does not tell B which of the two it is.
    for (const char* id : {"g2", "nope"})
        EXPECT_EQ(ask(*b, 53, std::string("stPullMyGroupDetailsReq { sGroupID: '") + id + "' }", 54)
                      .stpullmygroupdetailsres()
                      .ret(),
                  quelnet::E_403_FORBIDDEN)
            << id;
}

TEST_F(RelayServiceTest, CallKindsAreAnsweredWithTheNextKindAndPushedToTheCallee) {
    struct Case {
        std::int32_t request;
        const char* body;
        bool acknowledged;
    };
    // A sends all the kinds, even those that the called side would send in a real call, because a
    // row simply pushes to the number its request names. Ringing, 295, is the one row whose push
    // expects no acknowledgement.
    const Case cases[] = {
        {195,
         "sDstMobNu: '15550002' stCallType: E_VOICECALL sCallId: 'k1' sSdp: 'v=0' "
         "sCallActive: false sStartTime: 5",
         true},
        {295, "sDstMobNu: '15550002' stCallType: E_VOICECALL sCallId: 'k1'", false},
        {197, "sDstMobNu: '15550002' stCallType: E_VOICECALL sCallId: 'k1' sSdp: 'v=0'", true},
        {203, "sDstNumber: '15550002' sCallId: 'k1' sJsonIceCandidates: '{}'", true},
        {337, "sDstMobNu: '15550002' eCallType: E_VOICECALL sCallId: 'k1' bOption: true", true},
        {339, "sDstMobNu: '15550002' eCallType: E_VOICECALL sCallId: 'k1' bOption: true", true},
        {349, "sDstMobNu: '15550002' eMediaType: E_MEDIA_TYPE_VOICE sCallId: 'k1' bOption: true",
         true},
        {351, "sDstMobNu: '15550002' eMediaType: E_MEDIA_TYPE_VOICE sCallId: 'k1' bOption: true",
         true},
        {199, "sDstMobNu: '15550002' stCallType: E_VOICECALL sCallId: 'k1' sStopTime: 9", true},
    };
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    std::uint64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const quelnet::msg request = callMessage(c.request, c.body, a->header(++id));
        a->send(c.request, request);

        const auto answer = a->expect(c.request + 1);
        const auto& got = bodyOf(answer, c.request + 1);
        const auto* type = got.GetDescriptor();
        const auto* r = got.GetReflection();
        EXPECT_EQ(r->GetUInt64(got, type->FindFieldByName("ullTransId")), id);
        EXPECT_EQ(r->GetString(got, type->FindFieldByName("sCallId")), "k1");
        // The call answers do not agree on the name of their code field: some have ret, the others
        // eReturnCode. Whichever exists is used, and an answer with neither stops the test.
        const auto* code = type->FindFieldByName("ret") ? type->FindFieldByName("ret")
                                                        : type->FindFieldByName("eReturnCode");
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(r->GetEnumValue(got, code), quelnet::E_200_OK);

        const auto pushed = b->expect(c.request);
        const auto& push = bodyOf(pushed, c.request);
        const auto& hdr = static_cast<const quelnet::commHdrs&>(push.GetReflection()->GetMessage(
            push, push.GetDescriptor()->FindFieldByName("stHdrs")));
        EXPECT_EQ(hdr.smobnu(), kA);
        EXPECT_GE(hdr.ulltransid(), kRelayFirstPushId);
        EXPECT_EQ(
            push.GetReflection()->GetString(push, push.GetDescriptor()->FindFieldByName("sCallId")),
            "k1");
        // For ringing the count must be zero right after the push was read. For the other kinds it
        // is one, and the acknowledgement has to clear it before the next case, as otherwise the
        // counts would add up.
        EXPECT_EQ(relay_.unacknowledgedPushes(kB).size(), c.acknowledged ? 1u : 0u);
        if (c.acknowledged) {
            b->send(c.request + 1, callAck(c.request + 1, hdr.ulltransid()));
            EXPECT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }));
        }
    }
    // A ringing push is never delivered again: b's reconnection finds nothing waiting.
    b.reset();
    // An unacknowledged push goes back to the queue when its connection ends, so the queue is
    // worth checking only after the relay has dropped the connection.
    EXPECT_TRUE(waitUntil([&] { return relay_.connections(kB).empty(); }));
    EXPECT_TRUE(relay_.queuedPushes(kB).empty());
}

TEST_F(RelayServiceTest, ARefusedCallIsNotPushedAndACallToNoClientGoesToTheGateway) {
    auto a = loggedIn(kA);
    auto b = loggedIn(kB);
    // The code is set for the answer's kind, 196, and not for the request's. A code other than
    // success also keeps the request from being pushed.
    relay_.setReturnCode(196, quelnet::E_409_NOTALLOWED);
    a->send(195, callMessage(195,
                             "sDstMobNu: '15550002' stCallType: E_VOICECALL sCallId: 'k2' "
                             "sSdp: 'v=0' sCallActive: false sStartTime: 5",
                             a->header(3)));
    EXPECT_EQ(a->expect(196).stdirectaudiovideocallstartres().ret(), quelnet::E_409_NOTALLOWED);
    relay_.clearReturnCode(196);

    // The gateway script answers for a number that is no client; nothing is queued.
    std::vector<std::string> seen;
    relay_.account().setHandler(195, [&](const ScriptedAccountService::Request& r) {
        seen.push_back(r.envelope.stdirectaudiovideocallstartreq().sdstmobnu());
        // The 4 is the transaction id of the request sent below, which this script repeats by
        // hand. The relay does not fill in the answers of a script.
        quelnet::msg m = callAck(196, 4);
        m.mutable_stdirectaudiovideocallstartres()->set_ret(
            quelnet::E_310_PREVIOUS_CALL_IN_PROGRESS);
        return std::vector<WireFrame>{envelopeFrame(196, m)};
    });
    a->send(195, callMessage(195,
                             "sDstMobNu: '+4930123' stCallType: E_VOICECALL sCallId: 'k3' "
                             "sSdp: 'v=0' sCallActive: false sStartTime: 5",
                             a->header(4)));
    EXPECT_EQ(a->expect(196).stdirectaudiovideocallstartres().ret(),
              quelnet::E_310_PREVIOUS_CALL_IN_PROGRESS);
    // The script sees the number as the client wrote it, with its plus sign. Reading the answer
    // first ensures that the handler has run by now.
    EXPECT_EQ(seen, std::vector<std::string>{"+4930123"});
    EXPECT_TRUE(relay_.queuedPushes("+4930123").empty());
    EXPECT_TRUE(relay_.queuedPushes("4930123").empty());

    // The callee saw neither; its next frame is the one meant for it.
    a->send(295, callMessage(295, "sDstMobNu: '+15550002' stCallType: E_VOICECALL sCallId: 'k4'",
                             a->header(5)));
    // The addressee is written with a plus sign and still reaches B's connection. As this is the
    // first push B reads, it also shows that the refused call k2 was not delivered late.
    EXPECT_EQ(b->expect(295).stdirectaudiovideocall180ringingreq().scallid(), "k4");
}

TEST_F(RelayServiceTest, AStunTurnRequestNamesTheTestsTurnServer) {
    auto a = loggedIn(kA);
    relay_.setTurnServer(RelayService::TurnInfo{"127.0.0.1", 3478, "yxcall", "pw:1"});
    // The request has no content beyond its header, hence the empty text.
    a->send(317, callMessage(317, "", a->header(9)));
    const auto res = a->expect(318).stgetstunturnres();
    // The single server given above fills both the STUN and the TURN fields, so host and port
    // appear twice in the expected answer.
    EXPECT_TRUE(sameMessage(
        res, fromText<quelnet::getStunTurnRes>(
                 "ullTransId: 9 eReturnCode: E_200_OK sReturnPhrase: 'Ok' stStunTurnInfo { "
                 "sStunURL: '127.0.0.1' sStunPort: 3478 sTurnURL: '127.0.0.1' sTurnPort: 3478 "
                 "eTxType: E_TRANSPORT_UDP sTurnUserName: 'yxcall' sTurnPassword: 'pw:1' }")));
}

// Kind 61 is answered with 62: one entry per asked number, in the order asked,
// "online" while the number holds a connection, else "offline", with the time
// of its last login or logout (0 for a number never seen).
TEST_F(RelayServiceTest, PresenceNamesEachAskedNumberWithItsLastLoginOrLogout) {
    constexpr char kNever[] = "15550009";
    const auto now = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    std::uint64_t txId = 100;
    auto a = loggedIn(kA);
    const auto ask = [&](std::vector<std::string> numbers) {
        quelnet::msg m;
        m.set_uversion(1);
        auto* req = m.mutable_stgetpresreq();
        *req->mutable_sthdrs() = a->header(++txId);
        for (const auto& n : numbers) req->add_sphonenums(n);
        a->send(quelnet::E_GET_PRESENCE_RQT, m);
        const auto res = a->expect(quelnet::E_GET_PRESENCE_RSP).stgetpresres();
        EXPECT_EQ(res.ulltransid(), txId);
        EXPECT_EQ(res.ret(), quelnet::E_200_OK);
        return res;
    };
    // The relay takes the time itself, so an exact value cannot be expected. Each check brackets
    // it between two clock readings of the test; a range from 0 to 0 demands exactly 0.
    struct Seen {
        std::string status;
        std::uint64_t from, to;  // the time lies within [from, to]
    };
    const auto expectEntries = [&](const quelnet::getPresenceRes& res,
                                   const std::vector<std::string>& numbers,
                                   const std::vector<Seen>& seen) {
        // The sizes must agree before the loop indexes the lists. A failure here leaves the lambda
        // but not the test, so later checks still run.
        ASSERT_EQ(res.stpresence_size(), static_cast<int>(numbers.size()));
        for (int i = 0; i < res.stpresence_size(); ++i) {
            SCOPED_TRACE(numbers[static_cast<std::size_t>(i)]);
            const auto& e = res.stpresence(i);
            const Seen& want = seen[static_cast<std::size_t>(i)];
            EXPECT_EQ(e.sphonenum(), numbers[static_cast<std::size_t>(i)]);
            EXPECT_EQ(e.sstatus(), want.status);
            EXPECT_GE(e.stime(), want.from);
            EXPECT_LE(e.stime(), want.to);
        }
    };

    const std::uint64_t beforeLogin = now();
    auto b1 = loggedIn(kB);
    auto b2 = loggedIn(kB);
    const std::uint64_t afterLogin = now();
    const Seen online{"online", beforeLogin, afterLogin};
    // The repeated number must give two entries: the answer follows the question entry by entry
    // and does not merge duplicates.
    expectEntries(ask({kB, kNever, kB}), {kB, kNever, kB}, {online, {"offline", 0, 0}, online});
    EXPECT_EQ(ask({}).stpresence_size(), 0);

    // One connection ends: the other still holds the number.
    b1.reset();
    ASSERT_TRUE(waitUntil([&] { return relay_.connections(kB).size() == 1; }));
    const std::uint64_t afterFirstEnd = now();
    // The upper limit is moved to after the first connection ended. The check thus accepts the
    // login time as well as the time of that end, and insists only on the number still being
    // online.
    expectEntries(ask({kB}), {kB}, {{"online", beforeLogin, afterFirstEnd}});

    // The last one logs out: offline since then.
    const std::uint64_t beforeLogout = now();
    quelnet::msg logout;
    logout.set_uversion(1);
    *logout.mutable_stlogoutreq()->mutable_sthdrs() = b2->header(kB, 50);
    b2->send(quelnet::E_LOGOUT_RQT, logout);
    b2->expect(quelnet::E_LOGOUT_RSP);
    // The client b2 still exists here, so it is the logout that takes the number off its last
    // connection.
    ASSERT_TRUE(waitUntil([&] { return relay_.connections(kB).empty(); }));
    const std::uint64_t afterLogout = now();
    // A has been online since before beforeLogin was read, which gives its upper limit. The lower
    // limit of 1 rules out the 0 that stands for a number never seen.
    expectEntries(ask({kB, kA}), {kB, kA},
                  {{"offline", beforeLogout, afterLogout}, {"online", 1, beforeLogin}});
}

TEST_F(RelayServiceTest, ThePlayedGatewayAnswersItsKindsAndItsPushesWaitForAcknowledgement) {
    auto a = loggedIn(kA);
    std::vector<std::int32_t> observed;
    // The observer runs on the service's thread while the relay holds its lock, so it just notes
    // the kind. Calling the relay from here could block for good.
    relay_.playGateway([&](const RelayService::GatewayRequest& r) { observed.push_back(r.kind); });

    // Answered with the next kind: the header id, the call id and the digit echoed.
    a->send(15, callMessage(15,
                            "sDstMobNu: '4930123' stCallType: E_VOICECALL sCallId: 'g1' "
                            "sSdp: 'v=0'",
                            a->header(7)));
    const auto start = a->expect(16).stcallstartres();
    EXPECT_EQ(start.ulltransid(), 7u);
    EXPECT_EQ(start.ret(), quelnet::E_200_OK);
    EXPECT_EQ(start.scallid(), "g1");
    // Set after the first request was answered, and for kind 230 alone. The request is still kept
    // and observed; it is only the code in its answer that changes.
    relay_.setReturnCode(230, quelnet::E_403_FORBIDDEN);
    a->send(229,
            callMessage(229, "sDstNumber: '4930123' sCallId: 'g1' sDtmfDigit: '5'", a->header(8)));
    const auto dtmf = a->expect(230).stsenddtmftoneincallres();
    EXPECT_EQ(dtmf.ulltransid(), 8u);
    EXPECT_EQ(dtmf.ret(), quelnet::E_403_FORBIDDEN);
    EXPECT_EQ(dtmf.sdtmfdigit(), "5");
    // Both answers have been read, and the observer sees a request before it is answered, so the
    // list is complete at this point.
    EXPECT_EQ(observed, (std::vector<std::int32_t>{15, 229}));
    const auto requests = relay_.gatewayRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].from, kA);
    EXPECT_EQ(requests[1].envelope.stsenddtmftoneincallreq().sdtmfdigit(), "5");

    // The gateway's own push carries the relay's id and waits for the kind after it.
    relay_.gatewayPush(kA, 205,
                       callMessage(205,
                                   "sDstMobNu: '15550001' sCallId: 'g1' sEndStatus: 200 "
                                   "sEndReason: 'Normal Clearing'",
                                   a->header("4930123", 0)));
    // The message was built with id 0 and the telephone's number in its header. The relay replaced
    // the id with its own, and this is its first push in the test.
    EXPECT_EQ(a->expect(205).stcallendedreq().sthdrs().ulltransid(), kRelayFirstPushId);
    EXPECT_EQ(relay_.unacknowledgedPushes(kA).size(), 1u);
    quelnet::msg ack = fromText<quelnet::msg>("uVersion: 1");
    ack.mutable_stcallendedres()->set_ulltransid(kRelayFirstPushId);
    a->send(206, ack);
    EXPECT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kA).empty(); }));

    // A SIP event about a call expects none.
    relay_.gatewayPush(kA, 191,
                       callMessage(191, "sEventName: 'INVITE' sEventCode: 180 sCallId: 'g1'",
                                   a->header("4930123", 0)),
                       false);
    EXPECT_EQ(a->expect(191).stsipusereventreq().seventcode(), 180u);
    EXPECT_TRUE(relay_.unacknowledgedPushes(kA).empty());
}

// The fault mode's choice is a function of the seed and the frame's place: the
// same seed gives every frame the same fault, another seed other faults, and
// each kind comes at about its rate.
TEST(RelayFaultPlanTest, ASeedGivesTheSameFaultToTheSameFrame) {
    const FaultPlan plan = FaultPlan::everyKind(42);
    const FaultPlan again = FaultPlan::everyKind(42);
    const FaultPlan other = FaultPlan::everyKind(43);
    std::map<FrameFault, int> counts;
    int differ = 0;
    // Four connections, two directions and 2500 frames each make 20000 decisions.
    for (std::size_t connection = 1; connection <= 4; ++connection)
        for (auto direction : {FaultDirection::FromClient, FaultDirection::ToClient})
            for (std::uint64_t i = 0; i < 2500; ++i) {
                const auto d = plan.decide(connection, direction, i);
                const auto e = again.decide(connection, direction, i);
                ASSERT_EQ(d.fault, e.fault);
                ASSERT_EQ(d.delay, e.delay);
                if (d.fault == FrameFault::Delay) {
                    EXPECT_GT(d.delay.count(), 0);
                    EXPECT_LE(d.delay, plan.longestDelay);
                }
                // Adds one for each frame where the other seed chose a different fault. Many
                // frames pass under both seeds, so the test asks only that some differ.
                differ += other.decide(connection, direction, i).fault != d.fault;
                ++counts[d.fault];
            }
    EXPECT_GT(differ, 0);
    // 20000 frames: each kind near its rate (per mille), far from zero.
    EXPECT_NEAR(counts[FrameFault::DropAndCut], 20 * plan.cutPerMille, 60);
    EXPECT_NEAR(counts[FrameFault::Delay], 20 * plan.delayPerMille, 100);
    EXPECT_NEAR(counts[FrameFault::Double], 20 * plan.doublePerMille, 80);
    EXPECT_NEAR(counts[FrameFault::Swap], 20 * plan.swapPerMille, 80);

    FaultPlan quiet = plan;
    // The rates stay as they were, and the switch for the direction alone must turn every decision
    // into a pass.
    quiet.fromClient = false;
    for (std::uint64_t i = 0; i < 1000; ++i)
        EXPECT_EQ(quiet.decide(1, FaultDirection::FromClient, i).fault, FrameFault::Pass);
}

// Each frame fault on the wire, with every frame of one direction meeting it:
// what the addressee reads, what the sender reads, and the fault's record.
TEST_F(RelayServiceTest, EachFrameFaultDoesWhatItSaysOnTheWire) {
    struct Case {
        const char* name;
        FrameFault fault;
        FaultDirection direction;
    };
    const Case cases[] = {
        {"double to the client", FrameFault::Double, FaultDirection::ToClient},
        {"swap to the client", FrameFault::Swap, FaultDirection::ToClient},
        {"delay to the client", FrameFault::Delay, FaultDirection::ToClient},
        {"drop and cut to the client", FrameFault::DropAndCut, FaultDirection::ToClient},
        {"double from the client", FrameFault::Double, FaultDirection::FromClient},
        {"swap from the client", FrameFault::Swap, FaultDirection::FromClient},
        {"drop and cut from the client", FrameFault::DropAndCut, FaultDirection::FromClient},
    };
    // Every case has a relay of its own, since a case may leave connections cut or frames held
    // back that would disturb the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCa ca;
        RelayService relay({ca.issueServer()});
        relay.account().addAccount(kA, "pw");
        relay.account().addAccount(kB, "pw");
        Peer a(relay.port(), ca.certPem());
        Peer b(relay.port(), ca.certPem());
        // Both logins are finished before the plan is set; with a rate of 1000 per mille they
        // would meet the fault themselves.
        ASSERT_EQ(a.login(kA).stloginres().ret(), quelnet::E_200_OK);
        ASSERT_EQ(b.login(kB).stloginres().ret(), quelnet::E_200_OK);

        // All rates start at zero. The conditional expression below selects one of them as a
        // variable and sets it to 1000 per mille, so each frame in the chosen direction meets
        // exactly that fault.
        FaultPlan plan;
        plan.seed = 7;
        plan.fromClient = c.direction == FaultDirection::FromClient;
        plan.toClient = c.direction == FaultDirection::ToClient;
        plan.longestDelay = std::chrono::milliseconds(200);
        // A frame to be swapped goes alone when no other follows in time. Three seconds leave
        // ample room for the second chat, so the pair really changes places even on a slow
        // machine.
        plan.swapWait = std::chrono::seconds(3);
        (c.fault == FrameFault::Double  ? plan.doublePerMille
         : c.fault == FrameFault::Swap  ? plan.swapPerMille
         : c.fault == FrameFault::Delay ? plan.delayPerMille
                                        : plan.cutPerMille) = 1000;
        relay.setFaults(plan);
        a.send(quelnet::E_CHAT_RQT, chat(a.header(11), kB, "c1", "one"));
        // A cut of the first may already have reached A.
        a.trySend(quelnet::E_CHAT_RQT, chat(a.header(12), kB, "c2", "two"));

        // The chat pushes B reads, by message id, until the stream ends or stays quiet.
        const auto pushedIds = [&](std::size_t count) {
            std::vector<std::string> ids;
            // Ends when enough ids were read or a read fails. A frame that was lost thus gives a
            // shorter list and a failed comparison, not an endless wait.
            while (ids.size() < count) {
                auto frame = b.read();
                if (!frame) break;
                if (frame->kind == quelnet::E_CHAT_RQT)
                    ids.push_back(parseEnvelope(*frame)->stchatreq().uchatid());
            }
            return ids;
        };
        const auto recorded = [&](const std::string& fault) {
            return waitUntil([&] {
                const auto faults = relay.faults();
                return std::any_of(faults.begin(), faults.end(), [&](const FaultRecord& r) {
                    // Compares the beginning of the text, because a delay is recorded with its
                    // length, as in "delay 250 ms". A kind of 0 marks the faults of whole
                    // connections, which must not count here.
                    return r.fault.rfind(fault, 0) == 0 && r.direction == c.direction &&
                           r.kind != 0;
                });
            });
        };
        switch (c.fault) {
            case FrameFault::Double:
                if (c.direction == FaultDirection::ToClient) {
                    // The same push, id and all, twice in a row.
                    auto first = b.read();
                    auto second = b.read();
                    ASSERT_TRUE(first && second);
                    // Equal payloads mean that the transaction id is the same too: the written
                    // frame was repeated, not the push made a second time. When the request is
                    // doubled, the relay handles it twice instead and B gets two pushes.
                    EXPECT_EQ(first->payload, second->payload);
                } else {
                    // Handled twice: two pushes of each text.
                    EXPECT_EQ(pushedIds(4), (std::vector<std::string>{"c1", "c1", "c2", "c2"}));
                }
                EXPECT_TRUE(recorded("double"));
                break;
            case FrameFault::Swap:
                // The result is the same in both directions but for different reasons: either the
                // relay handled A's requests in the other order, or it handled them as sent and
                // their pushes changed places.
                EXPECT_EQ(pushedIds(2), (std::vector<std::string>{"c2", "c1"}));
                EXPECT_TRUE(recorded("swap"));
                break;
            case FrameFault::Delay:
                // Late, but nothing overtakes it.
                EXPECT_EQ(pushedIds(2), (std::vector<std::string>{"c1", "c2"}));
                EXPECT_TRUE(recorded("delay"));
                break;
            case FrameFault::DropAndCut:
                // The frame is lost and the stream breaks: a reset, not a quiet wait.
                if (c.direction == FaultDirection::ToClient) {
                    // The first push to B is dropped together with its connection, so B reads
                    // nothing. An error of EAGAIN would mean that the connection is still open and
                    // merely quiet.
                    EXPECT_FALSE(b.read());
                    EXPECT_NE(b.lastErrno(), EAGAIN);
                } else {
                    EXPECT_FALSE(a.read());
                    EXPECT_NE(a.lastErrno(), EAGAIN);
                    // A's request was lost before the relay handled it, so it must not have left a
                    // push for B, neither waiting nor in flight.
                    EXPECT_TRUE(relay.queuedPushes(kB).empty());
                    EXPECT_TRUE(relay.unacknowledgedPushes(kB).empty());
                }
                EXPECT_TRUE(recorded("drop and cut"));
                break;
            case FrameFault::Pass:
                break;
        }
    }
}

// The faults of connections: refused, never answered, and a restart that
// keeps its acknowledgements or forgets them (the acknowledged push comes again).
TEST_F(RelayServiceTest, ConnectionFaultsRefuseIgnoreAndRestart) {
    // The span is much longer than the check needs and is ended by hand below with a span of zero.
    relay_.refuseConnections(std::chrono::seconds(30));
    {
        Peer refused(relay_.port(), ca_.certPem());
        // Connecting still works during a refusal; the cut comes with the first frame. That is why
        // the test must send something before it can see the refusal.
        ASSERT_TRUE(refused.connected());
        // Peer::login() would report the missing answer as a failure, so the request is built by
        // hand. It needs no password, as it is cut off before anyone checks it.
        quelnet::msg login;
        login.set_uversion(1);
        *login.mutable_stloginreq()->mutable_sthdrs() = refused.header(kA, 1);
        refused.send(quelnet::E_LOGIN_RQT, login);
        EXPECT_FALSE(refused.read());
        EXPECT_NE(refused.lastErrno(), EAGAIN);
    }
    relay_.refuseConnections(std::chrono::milliseconds(0));
    relay_.ignoreConnections(std::chrono::seconds(30));
    Peer ignored(relay_.port(), ca_.certPem());
    quelnet::msg login;
    login.set_uversion(1);
    *login.mutable_stloginreq()->mutable_sthdrs() = ignored.header(kA, 1);
    ignored.send(quelnet::E_LOGIN_RQT, login);
    // Silence on the connection could also mean that the frame has not arrived yet. The fault
    // record proves that it was read and dropped, which gives the next check its meaning.
    ASSERT_TRUE(waitUntil([&] {
        const auto faults = relay_.faults();
        return std::any_of(faults.begin(), faults.end(),
                           [](const FaultRecord& r) { return r.fault == "never answer"; });
    }));
    EXPECT_TRUE(relay_.framesFrom(kA).empty()) << "an ignored frame is never handled";
    relay_.ignoreConnections(std::chrono::milliseconds(0));

    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keeping" : "forgetting");
        auto a = loggedIn(kA);
        auto b = loggedIn(kB);
        const std::string id = keep ? "kept" : "forgotten";
        a->send(quelnet::E_CHAT_RQT, chat(a->header(5), kB, id, "hi"));
        a->expect(quelnet::E_CHAT_RSP);
        const auto pushed = b->expect(quelnet::E_CHAT_RQT);
        b->send(quelnet::E_CHAT_RSP,
                ack(quelnet::E_CHAT_RSP, pushed.stchatreq().sthdrs().ulltransid(), id));
        // The push must be acknowledged before the restart. An open push would return to the queue
        // in either mode, and the two rounds would no longer differ.
        ASSERT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }));

        relay_.restart(keep, std::chrono::milliseconds(0));
        EXPECT_FALSE(b->read()) << "every connection is cut";
        // Forgetting brings the acknowledged push back into the queue, while keeping leaves the
        // queue empty.
        EXPECT_EQ(relay_.queuedPushes(kB).size(), keep ? 0u : 1u);
        auto again = loggedIn(kB);
        if (!keep) {
            const auto redelivered = again->expect(quelnet::E_CHAT_RQT);
            EXPECT_EQ(redelivered.stchatreq().uchatid(), id);
            // Acknowledging the repeated push clears it before the next round. Otherwise it would
            // go back to the queue when this client goes away, and B's next login would receive it
            // ahead of the message under test.
            again->send(
                quelnet::E_CHAT_RSP,
                ack(quelnet::E_CHAT_RSP, redelivered.stchatreq().sthdrs().ulltransid(), id));
            ASSERT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }));
        }
    }
}

}  // namespace
}  // namespace yx::test
