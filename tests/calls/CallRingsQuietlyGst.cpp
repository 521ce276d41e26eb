// An incoming call on the real engine while it rings: the caller may name any
// address as its candidate, and nothing goes there until the user answers. Once
// answered, the call connects through the relay as usual.

#include "calls/CallTestFixture.h"
#include "rtc/CallHarness.h"
#include "support/SkipTest.h"
#include "support/TurnServer.h"
#include "support/WaitUntil.h"
#include "support/WireDispatch.h"

#include <YXConfiguration.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// A UDP port on 127.0.0.1 that counts what reaches it.
class UdpTrap {
  public:
    // Binds to port 0, so the kernel picks a free port and `getsockname` reads it back. If a step
    // fails, `port_` stays 0, which the test checks before using the trap.
    UdpTrap() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~UdpTrap() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // Datagrams that arrive within `window` (it returns at the first).
    int receivedWithin(std::chrono::milliseconds window, const std::function<void()>& meanwhile) {
        // Waits in slices of at most 50 ms so that `meanwhile` runs regularly. The deadline is
        // checked between slices, so the call can run a little past `window`. The result is 0 or
        // 1, as the loop stops at the first datagram.
        const auto end = std::chrono::steady_clock::now() + window;
        int n = 0;
        while (std::chrono::steady_clock::now() < end && n == 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[2048];
                // `MSG_DONTWAIT` keeps a wakeup without data from blocking the loop. An empty
                // datagram gives 0 and still counts.
                if (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
            }
            meanwhile();
        }
        return n;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Puts two real engines on one TURN server: the callee's is reached through `services.engine`, as
// the call under test asks for it, while the test drives the caller's directly. The test carries
// the signalling between them by hand.
class CallRingsQuietlyTest : public CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        if (!turn.start()) YX_SKIP() << "no TURN server: " << turn.error();
        gst = rtc::createGstPeerConnectionFactory(testEngineOptions(880));
        callerEngine = rtc::createGstPeerConnectionFactory(testEngineOptions(440));
        if (!gst || !callerEngine) YX_SKIP() << "GStreamer engine not available";
        services.engine = [this] { return gst.get(); };
        configuration.setTURNServerUrl(turn.url());
        configuration.setTURNServerUsername(turn.username());
        configuration.setTURNServerPassword(turn.password());
        services.configuration = &configuration;
    }

    void TearDown() override {
        // A test that stops early leaves `call` or `caller->pc` unset, hence the checks. Both
        // sides are shut down before the base fixture is taken down.
        if (call) call->endCall(std::nullopt);
        if (caller->pc) caller->pc->close();
        CallFixture::TearDown();
    }

    // Builds one 203 message holding all of `lines`. `call` must be set first, since the message
    // carries its id.
    YXResponse candidates(const std::vector<std::string>& lines) const {
        yx::List list;
        for (const auto& l : lines) list.push_back(yx::Value(l));
        return {{kQZMessageType, yx::Value(std::int64_t{203})},
                {kQZRemoteNumber, yx::Value("+15550100")},
                {kQZTransactionId, yx::Value(std::uint64_t{901})},
                {kQZStreamID, yx::Value(call->getCallID())},
                {kQZRemoteNumber, yx::Value(kPeer)},
                {kQZICECandidates, yx::Value(std::move(list))}};
    }

    // Hands the caller what the callee sent: its answer and its candidates.
    void forwardToCaller() {
        // Messages are handled in the order they were sent, so an answer sent ahead of candidates
        // is applied first. Kinds other than 197 and 203 are taken and dropped.
        for (const auto& r : takeSent()) {
            const auto kind = yx::getInt64(r, kQZMessageType);
            if (kind == 197) {
                answer = yx::getString(r, kQZSDPAnswer);
                if (answer) {
                    EXPECT_TRUE(
                        applyDescription(*caller->pc, {rtc::SdpType::Answer, *answer}, false).ok());
                }
            } else if (kind == 203) {
                // The offer asks for audio only, so each candidate goes to media section 0.
                for (const auto& v : *yx::find(r, kQZICECandidates)->listPtr())
                    caller->pc->addIceCandidate({*v.stringPtr(), 0, std::nullopt});
            }
        }
    }

    TurnServer turn;
    YXConfiguration configuration{documents() / "none.plist"};
    // Members are destroyed in reverse order, so `caller` and `call` give up their references
    // before the engines go.
    std::unique_ptr<rtc::PeerConnectionFactory> gst, callerEngine;
    std::shared_ptr<CallSide> caller = std::make_shared<CallSide>();
    std::shared_ptr<YXCall> call;
    std::optional<std::string> answer;
};

// First the call rings for three seconds while the trap listens; then it is answered, and
// candidates pass both ways until the delegate reports the connection.
TEST_F(CallRingsQuietlyTest, NothingGoesToTheCallersAddressesUntilTheAnswer) {
    rtc::Configuration c;
    c.iceServers = {{{turn.url()}, turn.username(), turn.password()}};
    c.iceTransportPolicy = rtc::IceTransportPolicy::NoHost;
    caller->pc = callerEngine->peerConnectionWithConfiguration(c, {}, caller);
    caller->audio = callerEngine->audioTrackWithSource(callerEngine->audioSourceWithConstraints({}),
                                                       "ARDAMSa0");
    caller->pc->addTrack(caller->audio, {"ARDAMS"});
    const rtc::MediaConstraints audioOnly{
        std::map<std::string, std::string>{{rtc::kOfferToReceiveAudio, rtc::kConstraintTrue},
                                           {rtc::kOfferToReceiveVideo, rtc::kConstraintFalse}},
        std::nullopt};
    auto offer = makeDescription(*caller->pc, true, audioOnly);
    ASSERT_TRUE(offer);
    // Setting the local description starts gathering, so it has to come before the wait for a
    // candidate.
    ASSERT_TRUE(applyDescription(*caller->pc, *offer, true).ok());
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(caller->mutex);
        return !caller->signalled.empty();
    })) << "the caller has no relay candidate";

    UdpTrap trap;
    ASSERT_GT(trap.port(), 0);
    const std::string port = std::to_string(trap.port());
    // The offer names the trap too, in its audio section.
    std::string offered = offer->sdp;
    const std::size_t audio = offered.find("m=audio ");
    ASSERT_NE(audio, std::string::npos);
    // The line goes straight after the `m=audio` line, which places it in that section. If that
    // line's break is at offset 150, the insertion is at 152, past the two characters of the
    // break.
    offered.insert(offered.find("\r\n", audio) + 2,
                   "a=candidate:92 1 UDP 2130706431 127.0.0.1 " + port + " typ host\r\n");
    YXResponse start = startMessage("QUIET-1");
    start[kQZSDPRemoteOffer] = yx::Value(offered);
    // The count taken beforehand shows when the controller has made a new call, which is then the
    // last in `made`.
    const std::size_t before = made.size();
    controller.onCallResponse(yx::test::throughDispatch(registry, start));
    ASSERT_TRUE(waitUntil([&] {
        pump();
        return made.size() > before;
    }));
    call = made.back();
    ASSERT_EQ(call->getCallState(), YXCallStateIncomingCall);

    // The caller's real candidates and two that name the trap, directly and as a relay.
    std::vector<std::string> lines;
    {
        // Copied under the lock, as the caller may still be gathering. The size of this copy later
        // tells which candidates have already been passed on.
        std::lock_guard lock(caller->mutex);
        lines = caller->signalled;
    }
    lines.push_back("candidate:90 1 UDP 2130706431 127.0.0.1 " + port + " typ host");
    lines.push_back("candidate:91 1 UDP 16777215 127.0.0.1 " + port +
                    " typ relay raddr 127.0.0.1 rport 9");
    call->onCallResponse(yx::test::throughDispatch(registry, candidates(lines)));
    // Drops what has gone out so far, so the check after the window looks only at messages sent
    // during it.
    takeSent();
    // Pumping during the wait keeps the callee's work running, so silence at the trap does not
    // come merely from a stalled queue.
    EXPECT_EQ(trap.receivedWithin(3s, [&] { pump(); }), 0)
        << "the ringing callee sent to an address the caller named";
    // The callee must not give out its own candidates either while it rings.
    for (const auto& r : takeSent()) EXPECT_NE(yx::getInt64(r, kQZMessageType), 203);
    EXPECT_EQ(call->getCallState(), YXCallStateIncomingCall);

    // Clears the events of the ringing phase, so a "connect" seen below belongs to the answered
    // call.
    delegate->take();
    ASSERT_EQ(call->answerCall(), YXReturnCodeSuccess);
    std::size_t forwarded = 0;
    EXPECT_TRUE(waitUntil([&] {
        pump();
        forwardToCaller();
        {
            // Candidates the caller gathers later go to the callee too.
            std::lock_guard lock(caller->mutex);
            // `lines` ends with the two trap entries, so `lines.size() - 2` is the number of real
            // candidates already sent, and `forwarded` adds those sent since. With 3 at first,
            // `lines` has 5; when a fourth is signalled, 4 > 3 + 0, so the entry at index 3 is
            // sent and `forwarded` becomes 1. On the next pass 4 > 3 + 1 fails and nothing is sent
            // twice.
            if (caller->signalled.size() > lines.size() - 2 + forwarded) {
                std::vector<std::string> more(
                    caller->signalled.begin() + static_cast<long>(lines.size() - 2 + forwarded),
                    caller->signalled.end());
                forwarded += more.size();
                call->onCallResponse(yx::test::throughDispatch(registry, candidates(more)));
            }
        }
        // `take` empties the list, so each pass looks only at events that came since the last one.
        for (const auto& e : delegate->take())
            if (e == "connect") return true;
        return false;
    })) << "the answered call never connected";
    EXPECT_TRUE(answer);
    EXPECT_EQ(call->getCallState(), YXCallStateConnected);
}

}  // namespace
}  // namespace yx::test
