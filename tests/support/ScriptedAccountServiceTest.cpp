// The scripted account service driven with raw frames from a plain TLS client:
// what end-to-end tests and the demo rely on it to answer.

#include "support/ScriptedAccountService.h"

#include "support/LoopbackEnvelope.h"
#include "support/TestCa.h"
#include "support/TlsClient.h"

#include <gtest/gtest.h>

#include <string>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// The id of the account the fixture adds. It sorts before "15550002", which the expected order of
// accountIds() in the sign-up test depends on.
constexpr char kId[] = "15550001";

// GoogleTest builds a new fixture for each TEST_F, so accounts, forced codes, handlers and
// connection numbers start afresh. That is why a test that opens a single client can ask for
// loggedIn(1).
class ScriptedAccountServiceTest : public ::testing::Test {
  protected:
    // The activated argument is left at its default of true, so kId can log in at once and no
    // activation code has been made for it yet.
    ScriptedAccountServiceTest() { service_.addAccount(kId, "secret"); }

    // A connected client; the service counts it before the test goes on.
    std::unique_ptr<TlsClient> connect() {
        auto c = std::make_unique<TlsClient>(service_.port(), ca_.certPem());
        // A failed connect is recorded but does not stop the test, since an ASSERT macro cannot be
        // used in a function that returns a value.
        EXPECT_TRUE(c->connected());
        return c;
    }

    // The answers checked here echo transId back, so tests that compare it pass a distinct number,
    // while those that ignore it pass 0.
    static quelnet::commHdrs header(const std::string& id, std::uint64_t transId) {
        quelnet::commHdrs h;
        h.set_smobnu(id);
        h.set_sclientid("Raw-iOS");
        h.set_ulltransid(transId);
        return h;
    }

    // Sends the envelope as a frame of `kind` and reads the next frame back.
    static quelnet::msg exchange(TlsClient& client, std::int32_t kind, const quelnet::msg& m,
                                 std::int32_t expectedKind) {
        // The next frame is taken as the answer whatever its kind. A pushed frame still unread on
        // the connection would be mistaken for it and fail the kind check, so pushes have to be
        // read with next() before another exchange.
        EXPECT_TRUE(client.write(encodeWireFrame(kind, serializeEnvelope(m))));
        return next(client, expectedKind);
    }

    static quelnet::msg next(TlsClient& client, std::int32_t expectedKind) {
        auto frame = client.readFrame();
        EXPECT_TRUE(frame.has_value());
        // With no frame, or one that does not parse, the caller gets a default message. Its field
        // checks then run on unset fields instead of crashing, and a missing frame is already
        // recorded as a failure above.
        if (!frame) return {};
        EXPECT_EQ(frame->kind, expectedKind);
        return parseEnvelope(*frame).value_or(quelnet::msg{});
    }

    static quelnet::msg login(const std::string& id, const std::string& hash,
                              std::uint64_t transId = 3) {
        quelnet::msg m;
        m.set_uversion(1);
        *m.mutable_stloginreq()->mutable_sthdrs() = header(id, transId);
        m.mutable_stloginreq()->set_spasshash(hash);
        return m;
    }

    // Declared before service_ because members are built in declaration order and the service's
    // identity is issued by this CA. Clients trust the same CA through certPem().
    TestCa ca_;
    ScriptedAccountService service_{{ca_.issueServer()}};
};

TEST_F(ScriptedAccountServiceTest, SignupActivationAndLoginWithTheCodeItMade) {
    auto client = connect();
    const std::string id = "15550002";
    const std::string hash = ScriptedAccountService::passwordHash(id, "pw");

    quelnet::msg signup;
    *signup.mutable_stsignupreq()->mutable_sthdrs() = header(id, 11);
    signup.mutable_stsignupreq()->set_spasshash(hash);
    const auto signed_up = exchange(*client, 1, signup, 2);
    EXPECT_EQ(signed_up.stsignupres().ulltransid(), 11u);
    EXPECT_EQ(signed_up.stsignupres().ret(), quelnet::E_200_OK);
    // The fixture leaves Options::signupSipPassword unset, so the field must be absent, not merely
    // empty.
    EXPECT_FALSE(signed_up.stsignupres().has_ssippassword());

    const auto code = service_.waitForActivationCode(id);
    ASSERT_TRUE(code);
    ASSERT_EQ(code->size(), 6u);
    EXPECT_EQ(code->find_first_not_of("0123456789"), std::string::npos);

    // Not activated yet: refused with 4.
    EXPECT_EQ(exchange(*client, 7, login(id, hash), 8).stloginres().ret(),
              quelnet::E_409_NOTALLOWED);

    quelnet::msg activate;
    *activate.mutable_stactivatereq()->mutable_sthdrs() = header(id, 12);
    // Picks a code that is certain to be wrong: a made code of "482913" is answered with "000000",
    // and a made code of "000000" with "111111". A fixed wrong code would match by chance now and
    // then.
    activate.mutable_stactivatereq()->set_sactcode(*code == "000000" ? "111111" : "000000");
    EXPECT_EQ(exchange(*client, 3, activate, 4).stactivateres().ret(), quelnet::E_100022_WRONG_OTP);
    // The same request is sent again with only the code changed, which also shows that a wrong
    // attempt does not use up the code.
    activate.mutable_stactivatereq()->set_sactcode(*code);
    const auto activated = exchange(*client, 3, activate, 4);
    EXPECT_EQ(activated.stactivateres().ret(), quelnet::E_200_OK);
    EXPECT_EQ(activated.stactivateres().ulltransid(), 12u);
    EXPECT_TRUE(service_.account(id)->activated);

    const auto answer = exchange(*client, 7, login(id, hash, 13), 8).stloginres();
    EXPECT_EQ(answer.ret(), quelnet::E_200_OK);
    EXPECT_EQ(answer.ulltransid(), 13u);
    EXPECT_EQ(answer.saccesskey(), "LOOPBACKACCESSKEY");
    EXPECT_EQ(answer.sbucketname(), "loopback-bucket");
    EXPECT_EQ(answer.ss3region(), "eu-west-1");
    // The refused login and the successful one share this connection, number 1, so it is the
    // second that ties the id to it.
    EXPECT_EQ(service_.loggedIn(1), id);
    EXPECT_EQ(service_.accountIds(), (std::vector<std::string>{kId, id}));
}

TEST_F(ScriptedAccountServiceTest, LoginRefusals) {
    struct Case {
        const char* name;
        // Runs after kId is added and before the client connects, so a case can add, deactivate or
        // force something on its own service.
        std::function<void(ScriptedAccountService&)> setup;
        std::string id;
        std::string password;
        quelnet::retCodes expected;
    };
    // Each case fails for one reason only. "Secret" differs from the real password by one capital
    // letter, which gives another hash. The unknown id sends a hash correctly made for itself. The
    // last case would succeed if its return code were not forced.
    const std::vector<Case> cases = {
        {"right password", [](auto&) {}, kId, "secret", quelnet::E_200_OK},
        {"wrong password", [](auto&) {}, kId, "Secret", quelnet::E_401_UNAUTHORIZED},
        {"unknown id", [](auto&) {}, "15559999", "secret", quelnet::E_401_UNAUTHORIZED},
        {"not activated", [](auto& s) { s.addAccount("15550003", "pw", false); }, "15550003", "pw",
         quelnet::E_409_NOTALLOWED},
        {"deactivated", [](auto& s) { s.deactivate(kId); }, kId, "secret",
         quelnet::E_803_USER_DEACTIVATED},
        {"forced on a good account",
         [](auto& s) { s.setReturnCode(kKindLoginResponse, quelnet::E_409_NOTALLOWED); }, kId,
         "secret", quelnet::E_409_NOTALLOWED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own CA and service, because a deactivated kId or a forced return
        // code would otherwise carry over into later cases. It also keeps the client at connection
        // 1 each time. The fixture's service is not used here.
        TestCa ca;
        ScriptedAccountService service({ca.issueServer()});
        service.addAccount(kId, "secret");
        c.setup(service);
        TlsClient client(service.port(), ca.certPem());
        ASSERT_TRUE(client.connected());
        const auto answer =
            exchange(client, 7, login(c.id, ScriptedAccountService::passwordHash(c.id, c.password)),
                     8)
                .stloginres();
        EXPECT_EQ(answer.ret(), c.expected);
        // Storage fields travel only with a successful answer. In the forced case this and the
        // next check show that the override skips the login itself and does not just change the
        // number sent.
        EXPECT_EQ(answer.has_saccesskey(), c.expected == quelnet::E_200_OK);
        EXPECT_EQ(service.loggedIn(1).has_value(), c.expected == quelnet::E_200_OK);
    }
}

TEST_F(ScriptedAccountServiceTest, SipRegistrationAnswersThenPushesTheRegisterEvent) {
    // No login is made on this connection: registration is judged by the brand PIN and the hash in
    // the request.
    auto client = connect();
    const std::string hash = ScriptedAccountService::passwordHash(kId, "secret");
    struct Case {
        const char* name;
        std::string pin, hash;
        std::optional<std::uint32_t> forcedEvent;
        quelnet::retCodes ret;
        // Separate from ret because a wrong hash is not refused in the answer: kind 190 still
        // carries E_200_OK and the failure arrives as 403 in the 191 event that follows.
        std::optional<std::uint32_t> event;  // nothing: no event pushed
    };
    const std::vector<Case> cases = {
        {"registered", "60817", hash, std::nullopt, quelnet::E_200_OK, 200},
        {"wrong hash", "60817", "nope", std::nullopt, quelnet::E_200_OK, 403},
        {"event code set by the test", "60817", hash, 408, quelnet::E_200_OK, 408},
        {"unknown brand", "11111", hash, std::nullopt, quelnet::E_702_WRONG_OPCODE, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every case, since the override lasts until changed. Passing nullopt after the 408
        // case brings back the choice by hash.
        service_.setSipEventCode(c.forcedEvent);
        quelnet::msg m;
        auto* req = m.mutable_stregistersipuserreq();
        *req->mutable_sthdrs() = header(kId, 0);
        req->set_susername(kId);
        req->set_spassword(c.hash);
        req->set_sbrandpin(c.pin);
        const auto answer = exchange(*client, 189, m, 190).stregistersipuserres();
        EXPECT_EQ(answer.ret(), c.ret);
        EXPECT_EQ(answer.has_sbalanceurl(), c.ret == quelnet::E_200_OK);
        // The event has to be read here when one is due. Left unread, it would be taken for the
        // 190 answer of the next case.
        if (c.event) {
            const auto event = next(*client, 191).stsipusereventreq();
            EXPECT_TRUE(event.sregisterevent());
            EXPECT_EQ(event.seventcode(), *c.event);
            EXPECT_EQ(event.sthdrs().smobnu(), kId);
        }
    }
    // Nothing pushed after the refused one: the next frame is the brand answer.
    quelnet::msg brand;
    *brand.mutable_stgetbrandnamereq()->mutable_sthdrs() = header(kId, 0);
    brand.mutable_stgetbrandnamereq()->set_sbrandpin("60817");
    const auto name = exchange(*client, 215, brand, 216).stgetbrandnameres();
    EXPECT_EQ(name.ret(), quelnet::E_200_OK);
    EXPECT_EQ(name.sbrandname(), "Loopback Brand");
}

TEST_F(ScriptedAccountServiceTest, BrandAnswers) {
    auto client = connect();
    for (const std::string pin : {"60817", "00000"}) {
        SCOPED_TRACE(pin);
        // "60817" is the one brand in the default Options, so any other PIN stands for an unknown
        // one.
        const bool known = pin == "60817";
        quelnet::msg m;
        *m.mutable_stgetbrandpinurlsreq()->mutable_sthdrs() = header(kId, 0);
        m.mutable_stgetbrandpinurlsreq()->set_sbrandpin(pin);
        const auto urls = exchange(*client, 235, m, 236).stgetbrandpinurlsres();
        EXPECT_EQ(urls.ret(), known ? quelnet::E_200_OK : quelnet::E_702_WRONG_OPCODE);
        // The PIN is echoed in a refusal too, so this check holds for both values.
        EXPECT_EQ(urls.sbrandpin(), pin);
        // Two is the number of addresses the default brand has, support and terms. ASSERT stops
        // the test before the first entry is read from a list that may be empty.
        ASSERT_EQ(urls.sbrandpinurls_size(), known ? 2 : 0);
        if (known) {
            EXPECT_EQ(urls.sbrandpinurls(0).sname(), "support");
        }

        quelnet::msg n;
        *n.mutable_stgetbrandnamereq()->mutable_sthdrs() = header(kId, 0);
        n.mutable_stgetbrandnamereq()->set_sbrandpin(pin);
        const auto name = exchange(*client, 215, n, 216).stgetbrandnameres();
        EXPECT_EQ(name.ret(), known ? quelnet::E_200_OK : quelnet::E_702_WRONG_OPCODE);
        EXPECT_EQ(name.has_sbrandname(), known);
    }
}

TEST_F(ScriptedAccountServiceTest, AccountOperationsAfterLogin) {
    auto client = connect();
    // The password change below is accepted only on a logged-in connection, so the test stops here
    // if the login fails.
    ASSERT_EQ(
        exchange(*client, 7, login(kId, ScriptedAccountService::passwordHash(kId, "secret")), 8)
            .stloginres()
            .ret(),
        quelnet::E_200_OK);

    // A new password: the field carries the new hash, which the next login needs.
    const std::string newHash = ScriptedAccountService::passwordHash(kId, "newer");
    quelnet::msg pw;
    *pw.mutable_stupdatepasswordreq()->mutable_sthdrs() = header(kId, 21);
    pw.mutable_stupdatepasswordreq()->set_spassword(newHash);
    const auto changed = exchange(*client, 309, pw, 310).stupdatepasswordres();
    EXPECT_EQ(changed.ereturncode(), quelnet::E_200_OK);
    EXPECT_EQ(changed.ulltransid(), 21u);
    EXPECT_EQ(service_.account(kId)->passwordHash, newHash);

    quelnet::msg device;
    *device.mutable_stdeletedevicereq()->mutable_sthdrs() = header(kId, 22);
    device.mutable_stdeletedevicereq()->set_sdeviceid("OLD-DEVICE");
    EXPECT_EQ(exchange(*client, 341, device, 342).stdeletedeviceres().ereturncode(),
              quelnet::E_200_OK);
    EXPECT_EQ(service_.removedDevices(), std::vector<std::string>{"OLD-DEVICE"});

    quelnet::msg resend;
    *resend.mutable_stresendactivationcodereq()->mutable_sthdrs() = header(kId, 23);
    const auto resent = exchange(*client, 345, resend, 346).stresendactivationcoderes();
    EXPECT_EQ(resent.ereturncode(), quelnet::E_200_OK);
    // One code in total: addAccount() made none, and the resend request made the first. An account
    // that is already activated can still ask for one.
    EXPECT_EQ(service_.account(kId)->codesMade, 1u);

    // A failed logout on demand keeps the session; the next one ends it.
    quelnet::msg logout;
    *logout.mutable_stlogoutreq()->mutable_sthdrs() = header(kId, 24);
    // A forced code replaces the handling as well as the answer, so the connection stays logged in
    // until the override is cleared and the same request is sent again.
    service_.setReturnCode(kKindLogoutResponse, quelnet::E_500_INTERNALERR);
    EXPECT_EQ(exchange(*client, 291, logout, 292).stlogoutres().ereturncode(),
              quelnet::E_500_INTERNALERR);
    EXPECT_EQ(service_.loggedIn(1), kId);
    service_.clearReturnCode(kKindLogoutResponse);
    const auto out = exchange(*client, 291, logout, 292).stlogoutres();
    EXPECT_EQ(out.ereturncode(), quelnet::E_200_OK);
    EXPECT_EQ(out.ulltransid(), 24u);
    EXPECT_FALSE(service_.loggedIn(1));

    // Logged out: a password change is refused.
    EXPECT_EQ(exchange(*client, 309, pw, 310).stupdatepasswordres().ereturncode(),
              quelnet::E_401_UNAUTHORIZED);
}

TEST_F(ScriptedAccountServiceTest, PushesResetsAndHandlersOfOtherKinds) {
    auto client = connect();
    // Pushes go to the newest open connection, so the service has to have counted this client
    // first.
    ASSERT_TRUE(service_.loopback().waitForConnections(1));
    ASSERT_EQ(
        exchange(*client, 7, login(kId, ScriptedAccountService::passwordHash(kId, "secret")), 8)
            .stloginres()
            .ret(),
        quelnet::E_200_OK);

    // No login id is passed, so the header names the account of the newest connection that logged
    // in, here kId. The client id is the other device's, not this client's "Raw-iOS".
    service_.pushLoginElsewhere("Tablet-iOS");
    const auto notice = next(*client, 311).stloginelsewherenotificationreq().sthdrs();
    EXPECT_EQ(notice.smobnu(), kId);
    EXPECT_EQ(notice.sclientid(), "Tablet-iOS");

    service_.pushSipEvent(180, false, "CALL-9", "RINGING");
    const auto event = next(*client, 191).stsipusereventreq();
    EXPECT_FALSE(event.sregisterevent());
    EXPECT_EQ(event.scallid(), "CALL-9");
    EXPECT_EQ(event.seventname(), "RINGING");

    service_.pushPendingNotifications();
    const auto pending = next(*client, 83).stuserpendingnotificationsreq().sthdrs();
    EXPECT_EQ(pending.smobnu(), kId);
    // The two pushes come from the service itself, and the later one must carry the higher
    // transaction id.
    EXPECT_GT(pending.ulltransid(), notice.ulltransid());

    // Another subsystem's kind, answered by a handler that sees the session.
    service_.setHandler(19, [](const ScriptedAccountService::Request& r) {
        // The handler runs under the service's lock, so it reads only the request it is given and
        // never calls service_. The login answer's phrase field merely carries the session's id
        // back to the test.
        quelnet::msg m;
        m.mutable_stloginres()->set_sreturnphrase(r.loginId.value_or("none"));
        return std::vector<WireFrame>{envelopeFrame(20, m)};
    });
    quelnet::msg ask;
    // The handler looks only at the session, so the envelope needs no request of its own.
    ask.set_uversion(1);
    EXPECT_EQ(exchange(*client, 19, ask, 20).stloginres().sreturnphrase(), kId);

    // Acknowledgements get no answer: the reset is the next thing the client sees.
    quelnet::msg ack;
    ack.mutable_stloginelsewherenotificationres()->set_ereturncode(quelnet::E_200_OK);
    ASSERT_TRUE(client->write(encodeWireFrame(312, serializeEnvelope(ack))));
    // Without this wait the reset could overtake the acknowledgement, and the test would no longer
    // show how the service treats a 312 it has received.
    ASSERT_TRUE(service_.loopback().waitForFrame(312));
    service_.resetConnection();
    EXPECT_FALSE(client->readFrame().has_value());
}

}  // namespace
}  // namespace yx::test
