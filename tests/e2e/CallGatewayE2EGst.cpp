// Telephone calls end to end: one SDK client (tools/chat_client, its own process)
// calls a telephone number and is called from one through the relay, and the test
// plays the service's gateway. The relay answers the client's gateway requests
// and carries the gateway's own; the far end of the media is a peer connection
// of the test's on the real engine, so audio really flows, through coturn on
// 127.0.0.1.

#include "rtc/CallHarness.h"
#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/LoopbackEnvelope.h"
#include "support/RelayService.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TurnServer.h"
#include "support/WaitUntil.h"

#include <rtc/GstEngine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;
using GatewayRequest = RelayService::GatewayRequest;

constexpr char kTelephone[] = "+4930123456";  // what the user dials
constexpr char kCaller[] = "+4930555000";     // who calls the user's DID number
constexpr char kDid[] = "+4930999000";
constexpr char kMediaServer[] = "media-7";

std::uint64_t nowMillis() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// What a telephone gateway sends: PCMU first and no Opus. PCMU goes by its
// static number alone, as the engine writes it (no rtpmap line).
std::string pcmuOnly(std::string sdp) {
    sdp = preferAudioPayload(sdp, 0);
    for (const char* prefix : {"a=rtpmap:111 ", "a=fmtp:111 ", "a=rtcp-fb:111 ", "a=rtpmap:0 "})
        for (auto pos = sdp.find(prefix); pos != std::string::npos; pos = sdp.find(prefix))
            sdp.erase(pos, sdp.find('\n', pos) - pos + 1);
    const auto line = sdp.find("m=audio ");
    if (line != std::string::npos) {
        const auto end = sdp.find('\n', line);
        const auto opus = sdp.find(" 111", line);
        if (opus != std::string::npos && opus < end &&
            (sdp[opus + 4] == ' ' || sdp[opus + 4] == '\r' || sdp[opus + 4] == '\n'))
            sdp.erase(opus, 4);
    }
    return sdp;
}

// The candidate text that call signalling carries.
std::string candidateJson(const rtc::IceCandidate& c) {
    return Line{{"ice",
                 {{"candidate", c.sdp},
                  {"sdpMid", c.sdpMid.value_or("")},
                  {"sdpMLineIndex", c.sdpMLineIndex}}}}
        .dump();
}

// The codec of the audio this side receives most of.
std::string receiveCodec(const rtc::Stats& s) {
    std::string codec;
    std::uint64_t most = 0;
    for (const auto& st : s.streams)
        if (st.kind == rtc::MediaKind::Audio && st.inbound && st.packets > most) {
            most = st.packets;
            codec = st.codec;
        }
    return codec;
}

// The gateway's side of the media: its local candidates (never the host ones)
// go to `sink`, held back until released so that none reaches the client before
// the call they belong to.
class GatewaySide : public CallSide {
  public:
    void didGenerateIceCandidate(rtc::PeerConnection& pc, const rtc::IceCandidate& c) override {
        CallSide::didGenerateIceCandidate(pc, c);
        if (c.sdp.find("typ host") != std::string::npos) return;
        std::function<void(const rtc::IceCandidate&)> now;
        {
            std::lock_guard lock(mutex);
            if (!released) {
                held.push_back(c);
                return;
            }
            now = sink;
        }
        if (now) now(c);
    }
    // From now on candidates go to `to`, the held ones first.
    void release(std::function<void(const rtc::IceCandidate&)> to) {
        std::vector<rtc::IceCandidate> before;
        {
            std::lock_guard lock(mutex);
            sink = to;
            released = true;
            before.swap(held);
        }
        for (const auto& c : before) to(c);
    }

  private:
    bool released = false;
    std::vector<rtc::IceCandidate> held;
    std::function<void(const rtc::IceCandidate&)> sink;
};

class CallGatewayE2ETest : public RelayFixture {
  protected:
    CallGatewayE2ETest() : RelayFixture("yx-gateway-e2e") {
        relay_.account().addAccount(kA, "pw-a");
    }

    void SetUp() override {
        if (!turn_.start()) YX_SKIP() << "no TURN server: " << turn_.error();
        engine_ = rtc::createGstPeerConnectionFactory(testEngineOptions(880));
        if (!engine_) YX_SKIP() << "no GStreamer engine";
        relay_.setTurnServer(
            RelayService::TurnInfo{"127.0.0.1", turn_.port(), turn_.username(), turn_.password()});
        // The client's candidates reach the gateway's peer connection as they come.
        relay_.playGateway([this](const GatewayRequest& r) { takeCandidates(r); });
    }

    void TearDown() override {
        relay_.playGateway();  // the observer reads members that go before the relay
        if (gateway_->pc) gateway_->pc->close();
        RelayFixture::TearDown();
    }

    std::unique_ptr<ChatClientProcess> start() {
        return startCallClient(callClientOptions(kA, "pw-a", "440"));
    }

    // The gateway's peer connection, with its 880 Hz tone.
    void prepareGateway() {
        rtc::Configuration c;
        c.iceServers = {{{turn_.url()}, turn_.username(), turn_.password()}};
        c.iceTransportPolicy = rtc::IceTransportPolicy::NoHost;
        c.tcpCandidatePolicy = rtc::TcpCandidatePolicy::Disabled;
        auto pc = engine_->peerConnectionWithConfiguration(c, {}, gateway_);
        ASSERT_TRUE(pc);
        gateway_->audio =
            engine_->audioTrackWithSource(engine_->audioSourceWithConstraints({}), "ARDAMSa0");
        pc->addTrack(gateway_->audio, {"ARDAMS"});
        std::vector<rtc::IceCandidate> early;
        {
            std::lock_guard lock(mutex_);
            gateway_->pc = pc;
            early.swap(early_);
        }
        for (const auto& candidate : early) pc->addIceCandidate(candidate);
    }

    static rtc::MediaConstraints audioOnly() {
        return {
            std::map<std::string, std::string>{{rtc::kOfferToReceiveAudio, rtc::kConstraintTrue},
                                               {rtc::kOfferToReceiveVideo, rtc::kConstraintFalse}},
            std::nullopt};
    }

    // Runs on the relay's thread: applies the candidates of 185 and 243.
    void takeCandidates(const GatewayRequest& r) {
        const google::protobuf::RepeatedPtrField<std::string>* json = nullptr;
        if (r.kind == quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RQT)
            json = &r.envelope.stsendicecandidatesincallreq().sjsonicecandidates();
        else if (r.kind == quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RQT)
            json = &r.envelope.stsendicecandidatesinincomingcallreq().sjsonicecandidates();
        if (!json) return;
        for (const std::string& text : *json) {
            const Line parsed = Line::parse(text, nullptr, false);
            if (!parsed.is_object() || !parsed.contains("ice")) continue;
            const Line& ice = parsed["ice"];
            rtc::IceCandidate c{ice.value("candidate", ""), ice.value("sdpMLineIndex", 0),
                                std::nullopt};
            if (ice.contains("sdpMid") && ice["sdpMid"].is_string() &&
                !ice["sdpMid"].get<std::string>().empty())
                c.sdpMid = ice["sdpMid"].get<std::string>();
            std::shared_ptr<rtc::PeerConnection> pc;
            {
                std::lock_guard lock(mutex_);
                pc = gateway_->pc;
                if (!pc) early_.push_back(c);
            }
            if (pc) pc->addIceCandidate(c);
        }
    }

    // The nth gateway request of `kind` (from 1), once there is one.
    std::optional<GatewayRequest> gatewayRequest(std::int32_t kind, std::size_t nth = 1) {
        std::optional<GatewayRequest> found;
        waitUntil(
            [&] {
                std::size_t seen = 0;
                for (const auto& r : relay_.gatewayRequests())
                    if (r.kind == kind && ++seen == nth) found = r;
                return found.has_value();
            },
            10s);
        return found;
    }

    std::size_t framesOf(std::int32_t kind) const {
        const auto frames = relay_.framesFrom(kA);
        return static_cast<std::size_t>(std::count_if(
            frames.begin(), frames.end(), [&](const auto& f) { return f.kind == kind; }));
    }

    bool nothingOwed() const {
        return relay_.unacknowledgedPushes(kA).empty() && relay_.queuedPushes(kA).empty();
    }

    static quelnet::msg envelope() {
        quelnet::msg e;
        e.set_uversion(1);
        return e;
    }
    static void header(quelnet::commHdrs* h, const std::string& from) {
        h->set_smobnu(from);
        h->set_sclientid("gateway");
        h->set_ulltransid(0);  // the relay numbers its pushes
    }

    // The gateway's media for one call and its candidates as `kind` pushes.
    void sendGatewayCandidates(std::int32_t kind, const std::string& callId,
                               const std::string& from) {
        gateway_->release([this, kind, callId, from](const rtc::IceCandidate& c) {
            quelnet::msg e = envelope();
            // The two kinds carry the same fields; the incoming call's also names
            // its media server.
            auto fill = [&](auto* m) {
                header(m->mutable_sthdrs(), from);
                m->set_sdstnumber(kA);
                m->set_scallid(callId);
                m->set_sdirection(quelnet::E_FROM_SERVER);
                m->add_sicecandidates(c.sdp);
                m->add_sjsonicecandidates(candidateJson(c));
                return m;
            };
            if (kind == quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RQT)
                fill(e.mutable_stsendicecandidatesincallreq());
            else
                fill(e.mutable_stsendicecandidatesinincomingcallreq())
                    ->set_smediaserverid(kMediaServer);
            relay_.gatewayPush(kA, kind, std::move(e));
        });
    }

    // Audio from the gateway reaches the client in PCMU too, although the
    // gateway names PCMU by its static number alone.
    static void expectGatewayAudioAtClient(ChatClientProcess& a) {
        Line media;
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto r = a.call({{"cmd", "media"}});
                if (!r) return false;
                media = (*r).value("media", Line::object());
                return media.contains("audioIn") &&
                       media["audioIn"].value("packets", std::int64_t{0}) > 25;
            },
            20s, 100ms))
            << media.dump();
        if (media.contains("audioIn")) {
            EXPECT_EQ(media["audioIn"].value("codec", ""), "PCMU");
        }
    }

    // Audio from the client reached the gateway in PCMU, the client's 440 Hz tone.
    void expectClientAudioInPcmu() {
        rtc::PeerConnection& pc = *gateway_->pc;
        // The gateway's own sending starts apart from what it receives: under
        // load its first packets can follow the client's 25th.
        ASSERT_TRUE(waitUntil(
            [&] {
                const rtc::Stats s = statsOf(pc);
                return packets(s, rtc::MediaKind::Audio, true) > 25 &&
                       packets(s, rtc::MediaKind::Audio, false) > 0;
            },
            20s))
            << "no audio from the client, or none sent to it";
        const rtc::Stats stats = statsOf(pc);
        EXPECT_EQ(receiveCodec(stats), "PCMU");
        EXPECT_EQ(sendCodec(stats, rtc::MediaKind::Audio), "PCMU");
        std::vector<std::int16_t> heard;
        waitUntil(
            [&] {
                const auto more = rtc::takeDecodedAudio(pc);
                heard.insert(heard.end(), more.begin(), more.end());
                return heard.size() >= 48000 / 2;
            },
            5s);
        int loudest = 0;
        for (auto x : heard) loudest = std::max(loudest, std::abs(int{x}));
        EXPECT_GT(tonePower(heard, 440), 10 * tonePower(heard, 880))
            << "not the client's tone: " << heard.size() << " samples, peak " << loudest;
    }

    // The call row's times: the talk time is kept.
    void expectRowWithDuration(ChatClientProcess& a, const std::string& id) {
        const auto result = a.call({{"cmd", "callrow"}, {"id", id}});
        ASSERT_TRUE(result);
        const Line& row = (*result)["row"];
        ASSERT_TRUE(row.is_object()) << result->dump();
        ASSERT_TRUE(row["startTime"].is_number() && row["endTime"].is_number()) << row.dump();
        EXPECT_GT(row["endTime"].get<std::int64_t>(), row["startTime"].get<std::int64_t>());
    }

    TurnServer turn_;
    std::unique_ptr<rtc::PeerConnectionFactory> engine_;
    std::shared_ptr<GatewaySide> gateway_ = std::make_shared<GatewaySide>();
    std::mutex mutex_;                      // guards gateway_->pc and early_
    std::vector<rtc::IceCandidate> early_;  // client candidates before the gateway's media
};

TEST_F(CallGatewayE2ETest,
       ATelephoneCallRingsConnectsInPcmuSignalsDtmfAndHoldAndIsEndedByTheGateway) {
    auto a = start();
    const auto placed = a->call({{"cmd", "pstn"}, {"to", kTelephone}});
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->value("code", -1), 0);
    const std::string id = placed->value("callId", "");

    // 15: the offer, to the number without its plus; answered 16, which the
    // client reports as progress.
    const auto start15 = gatewayRequest(quelnet::E_CALL_START_RQT);
    ASSERT_TRUE(start15);
    const auto& req = start15->envelope.stcallstartreq();
    EXPECT_EQ(req.sdstmobnu(), "4930123456");
    EXPECT_EQ(req.scallid(), id);
    EXPECT_EQ(req.stcalltype(), quelnet::E_VOICECALL);
    EXPECT_EQ(req.stosname(), quelnet::E_IOS);
    EXPECT_FALSE(req.has_bisrecording());
    ASSERT_TRUE(a->waitFor(callEvent("progress")));

    // The gateway's media answers the offer, PCMU first and without Opus.
    prepareGateway();
    ASSERT_TRUE(applyDescription(*gateway_->pc, {rtc::SdpType::Offer, req.ssdp()}, false).ok());
    auto answer = makeDescription(*gateway_->pc, false, audioOnly());
    ASSERT_TRUE(answer);
    answer->sdp = pcmuOnly(answer->sdp);
    ASSERT_TRUE(applyDescription(*gateway_->pc, *answer, true).ok());
    const std::string gatewaySdp = answer->sdp;
    sendGatewayCandidates(quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RQT, id, kTelephone);

    // 191 180: the far end rings.
    {
        quelnet::msg e = envelope();
        auto* m = e.mutable_stsipusereventreq();
        header(m->mutable_sthdrs(), kTelephone);
        m->set_seventname("INVITE");
        m->set_seventcode(180);
        m->set_sregisterevent(false);
        m->set_scallid(id);
        relay_.gatewayPush(kA, quelnet::E_SIP_USER_EVENT_RQT, std::move(e), false);
    }
    const auto ringing = a->waitFor(callEvent("ringing"));
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->value("state", -1), 2);

    // 193 (early media) then 187 (answered), each with the gateway's SDP.
    const auto pushSdp = [&](std::int32_t kind) {
        quelnet::msg e = envelope();
        auto fill = [&](auto* m) {
            header(m->mutable_sthdrs(), kTelephone);
            m->set_sdstmobnu(kA);
            m->set_scallid(id);
            m->set_ssdp(gatewaySdp);
            m->set_ret(quelnet::E_200_OK);
        };
        if (kind == quelnet::E_CALL_ANSWER_RQT)
            fill(e.mutable_stcallanswerreq());
        else
            fill(e.mutable_stcallsessioninprogresssdpreq());
        relay_.gatewayPush(kA, kind, std::move(e));
    };
    // The early media (the far end's ringback, say) is heard before the answer.
    pushSdp(quelnet::E_CALL_SESSION_IN_PROGRESS_SDP_RQT);
    EXPECT_TRUE(waitUntil([&] {
        return framesOf(quelnet::E_CALL_SESSION_IN_PROGRESS_SDP_RSP) == 1;
    })) << "193 was not acknowledged";
    expectGatewayAudioAtClient(*a);
    EXPECT_TRUE(a->matching(callEvent("connected")).empty()) << "connected before the answer";

    pushSdp(quelnet::E_CALL_ANSWER_RQT);
    const auto connected = a->waitFor(callEvent("connected"), 0, 20s);
    ASSERT_TRUE(connected) << "the telephone call never connected";
    EXPECT_EQ(connected->value("type", -1), 2);
    EXPECT_TRUE(waitUntil([&] { return framesOf(quelnet::E_CALL_ANSWER_RSP) == 1; }))
        << "187 was not acknowledged";
    expectClientAudioInPcmu();
    expectGatewayAudioAtClient(*a);

    // 229: one signalled digit; its answer 230 reaches the delegate.
    ASSERT_TRUE(a->call({{"cmd", "dtmf"}, {"digit", "7"}}));
    const auto dtmf = gatewayRequest(quelnet::E_SEND_DTMF_TONE_IN_CALL_RQT);
    ASSERT_TRUE(dtmf);
    EXPECT_EQ(dtmf->envelope.stsenddtmftoneincallreq().sdtmfdigit(), "7");
    EXPECT_EQ(dtmf->envelope.stsenddtmftoneincallreq().scallid(), id);
    const auto sent = a->waitFor(callEvent("dtmf"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value("digit", ""), "7");

    // 239/240 both ways: the user's hold and release, then the gateway's.
    for (const bool hold : {true, false}) {
        const std::size_t from = a->lineCount();
        const auto r = a->call({{"cmd", hold ? "hold" : "unhold"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value("code", -1), 0);
        const auto request = gatewayRequest(quelnet::E_CALL_HOLD_UNHOLD_RQT, hold ? 1 : 2);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->envelope.stcallholdunholdreq().soption(), hold);
        EXPECT_EQ(request->envelope.stcallholdunholdreq().scallid(), id);
        const auto event = a->waitFor(callEvent(hold ? "hold" : "unhold"), from);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->value("state", -1), hold ? 6 : 5);
    }
    for (const bool hold : {true, false}) {
        const std::size_t from = a->lineCount();
        quelnet::msg e = envelope();
        auto* m = e.mutable_stcallholdunholdreq();
        header(m->mutable_sthdrs(), kTelephone);
        m->set_sdstnumber(kA);
        m->set_scallid(id);
        m->set_soption(hold);
        relay_.gatewayPush(kA, quelnet::E_CALL_HOLD_UNHOLD_RQT, std::move(e));
        ASSERT_TRUE(a->waitFor(callEvent(hold ? "hold" : "unhold"), from));
    }

    // 205: the far end hangs up; 206 back, the end reaches the delegate.
    {
        quelnet::msg e = envelope();
        auto* m = e.mutable_stcallendedreq();
        header(m->mutable_sthdrs(), kTelephone);
        m->set_sdstmobnu(kA);
        m->set_scallid(id);
        m->set_sendstatus(200);
        m->set_sendreason("Normal Clearing");
        relay_.gatewayPush(kA, quelnet::E_CALL_ENDED_RQT, std::move(e));
    }
    const auto ended = a->waitFor(callEvent("ended"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->value("endStatus", -1), 200);
    EXPECT_TRUE(a->waitFor(ChatClientProcess::notification("EndCallNotification")));
    EXPECT_TRUE(waitUntil([&] { return nothingOwed(); })) << "a gateway push was not acknowledged";
    EXPECT_EQ(framesOf(quelnet::E_CALL_END_RQT), 0u) << "the client ended a call already ended";
    expectRowWithDuration(*a, id);
}

TEST_F(CallGatewayE2ETest, ARefusedStartEndsTheCallAt500) {
    auto a = start();
    relay_.setReturnCode(quelnet::E_CALL_START_RSP, quelnet::E_403_FORBIDDEN);
    const auto placed = a->call({{"cmd", "pstn"}, {"to", kTelephone}});
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->value("code", -1), 0);
    const auto ended = a->waitFor(callEvent("ended"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->value("endStatus", -1), 500);
    EXPECT_EQ(a->matching(callEvent("progress")).size(), 0u);
    // The gateway hears the end (17, answered 18) of the call it refused.
    const auto end = gatewayRequest(quelnet::E_CALL_END_RQT);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->envelope.stcallendreq().scallid(), placed->value("callId", "?"));
    EXPECT_EQ(end->envelope.stcallendreq().sdstmobnu(), "4930123456");
}

TEST_F(CallGatewayE2ETest, ADidCallIsAnsweredThroughItsMediaServerEndedWithAStopTimeOrMissed) {
    auto a = start();
    const std::string id = "gw-call-1";

    // The gateway's offer, PCMU first.
    prepareGateway();
    auto offer = makeDescription(*gateway_->pc, true, audioOnly());
    ASSERT_TRUE(offer);
    offer->sdp = preferAudioPayload(offer->sdp, 0);
    ASSERT_TRUE(applyDescription(*gateway_->pc, *offer, true).ok());

    const auto pushStart = [&](const std::string& callId, bool withDid) {
        quelnet::msg e = envelope();
        auto* m = e.mutable_stincomingcallstartreq();
        header(m->mutable_sthdrs(), kCaller);
        m->set_sdstmobnu(kA);
        m->set_stcalltype(quelnet::E_PSTNCALL);
        m->set_scallid(callId);
        m->set_ssdp(pcmuOnly(offer->sdp));
        m->set_scallactive(true);
        m->set_sstarttime(nowMillis());
        m->set_smediaserverid(kMediaServer);
        m->set_bisrecording(false);
        if (withDid) m->set_sdidnumber(kDid);
        relay_.gatewayPush(kA, quelnet::E_INCOMING_CALL_START_RQT, std::move(e));
    };

    // 241 with the DID number the caller dialled: acknowledged with 242, a
    // telephone call rings, and the call and its row keep the DID number and the
    // media server.
    pushStart(id, true);
    const auto incoming = a->waitFor(callEvent("incoming"));
    ASSERT_TRUE(incoming) << "the DID call did not ring";
    EXPECT_EQ(incoming->value("callId", ""), id);
    EXPECT_EQ(incoming->value("number", ""), kCaller);
    EXPECT_EQ(incoming->value("type", -1), 2);
    EXPECT_TRUE(waitUntil([&] { return nothingOwed(); })) << "no 242";
    const auto acks = relay_.framesFrom(kA);
    const auto ack = std::find_if(acks.begin(), acks.end(), [](const auto& f) {
        return f.kind == quelnet::E_INCOMING_CALL_START_RSP;
    });
    ASSERT_NE(ack, acks.end());
    const auto ackEnvelope = parseEnvelope(*ack);
    ASSERT_TRUE(ackEnvelope);
    EXPECT_EQ(ackEnvelope->stincomingcallstartres().scallid(), id);
    EXPECT_EQ(ackEnvelope->stincomingcallstartres().sdstnumber(), kCaller);
    EXPECT_FALSE(ackEnvelope->stincomingcallstartres().has_sbrandpin());

    const auto info = a->call({{"cmd", "callinfo"}});
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->value("incomingTelephone", false));
    EXPECT_EQ(info->value("did", ""), kDid);
    EXPECT_EQ(info->value("mediaServer", ""), kMediaServer);
    EXPECT_EQ(info->value("rowDid", ""), kDid);

    // The gateway's candidates follow as 243 now that the call exists.
    sendGatewayCandidates(quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RQT, id, kCaller);

    // 245: the answer names the media server; the client's candidates (243) do too.
    const std::uint64_t beforeAnswer = nowMillis();
    const auto answered = a->call({{"cmd", "answer"}});
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->value("code", -1), 0);
    const auto answer = gatewayRequest(quelnet::E_INCOMING_CALL_ANSWER_RQT);
    ASSERT_TRUE(answer);
    const auto& req = answer->envelope.stincomingcallanswerreq();
    EXPECT_EQ(req.scallid(), id);
    EXPECT_EQ(req.smediaserverid(), kMediaServer);
    EXPECT_EQ(req.stcalltype(), quelnet::E_PSTNCALL);
    EXPECT_FALSE(req.bisrecording());
    EXPECT_GE(req.ullanswertime() + 1000, beforeAnswer);
    ASSERT_TRUE(applyDescription(*gateway_->pc, {rtc::SdpType::Answer, req.ssdp()}, false).ok());

    const auto connected = a->waitFor(callEvent("connected"), 0, 20s);
    ASSERT_TRUE(connected) << "the DID call never connected";
    const auto candidates = gatewayRequest(quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RQT);
    ASSERT_TRUE(candidates);
    EXPECT_EQ(candidates->envelope.stsendicecandidatesinincomingcallreq().smediaserverid(),
              kMediaServer);
    EXPECT_EQ(candidates->envelope.stsendicecandidatesinincomingcallreq().scallid(), id);
    expectClientAudioInPcmu();
    expectGatewayAudioAtClient(*a);

    // 247: the user hangs up; the stop time is the time of the end.
    const std::uint64_t beforeEnd = nowMillis();
    ASSERT_TRUE(a->call({{"cmd", "end"}}));
    const auto end = gatewayRequest(quelnet::E_INCOMING_CALL_END_RQT);
    ASSERT_TRUE(end);
    const std::uint64_t afterEnd = nowMillis();
    const auto& endReq = end->envelope.stincomingcallendreq();
    EXPECT_EQ(endReq.scallid(), id);
    EXPECT_EQ(endReq.smediaserverid(), kMediaServer);
    EXPECT_GE(endReq.sstoptime() + 1000, beforeEnd);
    EXPECT_LE(endReq.sstoptime(), afterEnd + 1000);
    ASSERT_TRUE(a->waitFor(callEvent("ended")));
    expectRowWithDuration(*a, id);

    // 249: a second call that the gateway ends before the user answers: 250
    // back, and it is a missed call.
    const std::size_t from = a->lineCount();
    pushStart("gw-call-2", false);
    ASSERT_TRUE(a->waitFor(callEvent("incoming"), from));
    {
        quelnet::msg e = envelope();
        auto* m = e.mutable_stincomingcallendedreq();
        header(m->mutable_sthdrs(), kCaller);
        m->set_sdstmobnu(kA);
        m->set_stcalltype(quelnet::E_PSTNCALL);
        m->set_scallid("gw-call-2");
        m->set_sendstatus(487);
        m->set_sendreason("Request Terminated");
        m->set_sstoptime(nowMillis());
        m->set_smediaserverid(kMediaServer);
        relay_.gatewayPush(kA, quelnet::E_INCOMING_CALL_ENDED_RQT, std::move(e));
    }
    const auto missed = a->waitFor(ChatClientProcess::notification("MissedCallNotification"), from);
    ASSERT_TRUE(missed);
    EXPECT_TRUE(waitUntil([&] { return nothingOwed(); })) << "no 250";
    EXPECT_EQ(framesOf(quelnet::E_INCOMING_CALL_ENDED_RSP), 1u);
}

}  // namespace
}  // namespace yx::test
