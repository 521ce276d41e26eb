#pragma once
// A call's world: a real store in a temporary folder, a registry and a session
// controller, the fake engine, a main queue on a manual clock pumped by hand, the
// requests the link was given, the notifications posted and a delegate that
// writes down what it hears.

#include <YXCall.h>
#include <YXKeys.h>
#include <YXSessionController.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/CallFactory.h"
#include "calls/CallFigures.h"
#include "calls/CallServices.h"
#include "config/MemoryDefaults.h"
#include "dispatch/YXLinkDelegates.h"
#include "link/YXIDGenerator.h"
#include "store/StoreFixture.h"
#include "support/FakeRtcEngine.h"
#include "support/WireDispatch.h"

namespace yx::test {

// Writes down every delegate call as text ("end 480 No Answer", "ringing 1", ...).
class RecordingCallDelegate : public YXCallDelegate {
  public:
    void callDidProgress(YXCall&) override { add("progress"); }
    void callDidStartRinging_inAnotherCall(YXCall&, bool busy) override {
        add(std::string("ringing ") + (busy ? "1" : "0"));
    }
    void callDidConnect(YXCall&) override { add("connect"); }
    void callDidHold(YXCall&) override { add("hold"); }
    void callDidUnhold(YXCall&) override { add("unhold"); }
    void callDidRemoteUnhold(YXCall&) override { add("remoteUnhold"); }
    void callDidSentDTMF_digit(YXCall&, const std::string& digit) override { add("dtmf " + digit); }
    void callDidLostConnectivity(YXCall&) override { add("lost"); }
    void callDidGainConnectivity(YXCall&) override { add("gain"); }
    void callDidEnd_reason(YXCall& call, const yx::Dictionary& reason) override {
        add("end " + std::to_string(yx::getInt64(reason, kQZCallEndStatus).value_or(-1)) + " " +
            yx::getString(reason, kQZCallEndReason).value_or("?"));
        if (onEnd) onEnd(call);
    }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    std::function<void(YXCall&)> onEnd;

  private:
    void add(std::string e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

class CallFixture : public yx::store::test::StoreFixture {
  protected:
    static constexpr const char* kPeer = "+15550100";

    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        services.send = [this](const YXRequest& r) {
            std::lock_guard lock(sentMutex);
            sent.push_back(r);
        };
        services.registry = &registry;
        services.store = store.get();
        services.controller = &controller;
        services.center = &center;
        services.mainLoop = &mainLoop;
        services.engine = [this]() -> yx::rtc::PeerConnectionFactory* {
            return withEngine ? &engine : nullptr;
        };
        services.clientState = [this] { return static_cast<YXClientState>(clientState.load()); };
        services.now = [this] { return epoch + (loopClock->now() - loopStart); };
        services.inBackground = [this] { return inBackground.load(); };
        services.logoutInBackground = [this] { ++logouts; };
        services.uploadPendingCallRecordings = [this] { ++uploads; };
        services.loginId = [] { return std::optional<std::string>("+15550001"); };
        services.brandPin = [] { return std::string("BRAND"); };
        services.documentsFolder = documents().string();
        services.mediaSettings = mediaSettings;
        controller.setIncomingCallFactory([this] {
            auto call = yx::calls::createCall(services);
            call->setDelegate(delegate);
            made.push_back(call);
            return call;
        });
        for (const char* name : {kYXIncomingCallNotification, kYXEndCallNotification,
                                 kYXMissedCallNotification, kYXCallReceivingAudioNotification}) {
            observers.emplace_back(center, center.addObserver(name, [this](const auto& n) {
                std::lock_guard lock(postedMutex);
                posted.push_back(n);
            }));
        }
    }

    // A completion still queued on the engine could reach a call after the
    // registry it sends through is gone: let the chains of engine completions
    // and main-queue follow-ups run out first. The engine's main-queue
    // dispatches go to the process's main queue, which nothing else runs here:
    // they hold the engine, so they run before it goes.
    void TearDown() override {
        for (int i = 0; i < 10; ++i) {
            engine.flush();
            pump();
            for (int j = 0; j < 1000 && yx::platform::RunLoop::main().runOnce(); ++j) {
            }
        }
        StoreFixture::TearDown();
    }

    void pump() {
        for (int i = 0; i < 1000 && mainLoop.runOnce(); ++i) {
        }
    }
    // Lets the engine's completions run, then the main queue's follow-ups.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            engine.flush();
            pump();
        }
    }
    void advance(std::chrono::milliseconds d) {
        loopClock->advance(d);
        pump();
    }

    std::vector<YXRequest> takeSent() {
        std::lock_guard lock(sentMutex);
        return std::exchange(sent, {});
    }
    std::vector<std::int64_t> sentKinds() {
        std::vector<std::int64_t> kinds;
        for (const auto& r : takeSent())
            kinds.push_back(yx::getInt64(r, kQZMessageType).value_or(-1));
        return kinds;
    }
    std::vector<yx::platform::Notification> takePosted() {
        std::lock_guard lock(postedMutex);
        return std::exchange(posted, {});
    }
    std::vector<std::string> postedNames() {
        std::vector<std::string> names;
        for (const auto& n : takePosted()) names.push_back(n.name);
        return names;
    }

    std::shared_ptr<YXCall> newCall() {
        auto call = yx::calls::createCall(services);
        call->setDelegate(delegate);
        return call;
    }

    // An outgoing voice call whose offer went out (state 1).
    std::shared_ptr<YXCall> placedVoiceCall() {
        auto call = newCall();
        EXPECT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
        settle();
        takeSent();
        return call;
    }

    // The fields of a message of `kind` for `call`, as its receiver reads them
    // (yx::test::throughDispatch makes the frame). The gateway's answers to our
    // telephone call requests carry no call id on the wire.
    YXResponse message(std::int64_t kind, const YXCall& call, yx::Dictionary extra = {},
                       std::uint64_t tx = 4242) {
        YXResponse r{{kQZMessageType, yx::Value(kind)}, {kQZTransactionId, yx::Value(tx)}};
        const bool carriesCallID =
            kind != 16 && kind != 18 && kind != 186 && kind != 230 && kind != 240;
        if (carriesCallID) r[kQZStreamID] = yx::Value(call.getCallID());
        // What the peer sends into a call names the peer as its sender.
        const bool fromThePeer =
            kind == 197 || kind == 199 || kind == 203 || kind == 295 || kind == 337 || kind == 339;
        if (fromThePeer) r[kQZRemoteNumber] = yx::Value(call.getRemoteNumber());
        for (auto& [k, v] : extra) r[k] = v;
        return r;
    }
    // The peer connection made last.
    std::shared_ptr<FakePeerConnection> lastPc() {
        return engine.peerConnection(engine.peerConnectionCount() - 1);
    }

    // Connects a call this side placed (its offer out): the far end answers an
    // app call (197), the gateway a telephone call (187); ICE connects (state 5).
    void connectPlacedCall(YXCall& call, bool telephone = false) {
        call.onCallResponse(yx::test::throughDispatch(
            registry,
            message(telephone ? 187 : 197, call,
                    {{KQZSDPRemoteAnswer, yx::Value(FakeRtcEngine::defaultAnswerSdp(false))}})));
        settle();
        lastPc()->emitIceConnectionState(yx::rtc::IceConnectionState::Connected);
        settle();
        EXPECT_EQ(call.getCallState(), YXCallStateConnected);
    }

    // The incoming start of a call (kind 195 or 241) as the link hands it over.
    YXResponse startMessage(const std::string& callID, std::int64_t kind = 195,
                            std::int64_t wireType = 1, std::optional<bool> active = true,
                            std::optional<std::int64_t> ageSeconds = 0) {
        YXResponse r{{kQZMessageType, yx::Value(kind)},
                     {kQZTransactionId, yx::Value(std::uint64_t{900})},
                     {kQZStreamID, yx::Value(callID)},
                     {kQZRemoteNumber, yx::Value(kPeer)},
                     {kQZCallType, yx::Value(wireType)},
                     {kQZSDPRemoteOffer, yx::Value(FakeRtcEngine::defaultOfferSdp(wireType == 2))}};
        if (active) r[kQZCallActive] = yx::Value(*active);
        if (ageSeconds) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                (epoch - std::chrono::seconds(*ageSeconds)).time_since_epoch())
                                .count();
            r[kQZTimestamp] = yx::Value(std::int64_t{ms});
        }
        if (kind == 241) r[kQZMediaServerID] = yx::Value("media-1");
        return r;
    }

    // A record as the wire carries it, through the real decoder and the answer
    // door to the controller (the link's call receiver).
    void deliver(const yx::test::WireRecord& record) {
        struct ToController final : NetworkCallDelegate {
            explicit ToController(YXSessionController& c) : controller(c) {}
            void onCallResponse(yx::dispatch::Answer r) override { controller.onCallResponse(r); }
            YXSessionController& controller;
        };
        const auto receiver = std::make_shared<ToController>(controller);
        yx::dispatch::Receivers r;
        r.call = receiver;
        r.registry = &registry;
        yx::test::deliverThroughDispatch(r, record);
    }

    // An incoming call delivered through the controller; the new call object.
    std::shared_ptr<YXCall> incomingCall(const YXResponse& start) {
        const std::size_t before = made.size();
        controller.onCallResponse(yx::test::throughDispatch(registry, start));
        settle();
        return made.size() > before ? made.back() : nullptr;
    }

    // The call's row: direction|recordType|status|startTime|endTime|didNumber
    std::string callRow(const std::string& callID) {
        yx::store::test::RawDb raw(dbPath());
        auto r = raw.row(
            "select direction, recordType, status, startTime, endTime, destinationDIDNumber from "
            "history "
            "where messageID = ?",
            callID);
        std::string out;
        for (const auto& c : r) out += (out.empty() ? "" : "|") + c.value_or("<null>");
        return out;
    }

    const YXDate epoch = YXDate(std::chrono::seconds(1760000000));
    std::shared_ptr<yx::platform::ManualTimeSource> loopClock =
        std::make_shared<yx::platform::ManualTimeSource>();
    const yx::platform::TimePoint loopStart = loopClock->now();
    yx::platform::RunLoop mainLoop{"call-main", loopClock};
    FakeRtcEngine engine;  // outlives the controller, whose calls close their peer connections
    YXIDGenerator registry{mainLoop};
    std::mutex sentMutex;
    std::vector<YXRequest> sent;
    YXSessionController controller{registry, [this](const YXRequest& r) {
                                       std::lock_guard lock(sentMutex);
                                       sent.push_back(r);
                                   }};
    bool withEngine = true;
    std::unique_ptr<YXDataStore> store;
    std::shared_ptr<yx::MemoryDefaults> mediaSettings = std::make_shared<yx::MemoryDefaults>();
    yx::CallServices services;
    std::atomic<std::int32_t> clientState{6};
    std::atomic<bool> inBackground{false};
    std::atomic<int> logouts{0};
    std::atomic<int> uploads{0};
    std::shared_ptr<RecordingCallDelegate> delegate = std::make_shared<RecordingCallDelegate>();
    std::mutex postedMutex;
    std::vector<yx::platform::Notification> posted;
    std::vector<yx::platform::ScopedObserver> observers;
    std::vector<std::shared_ptr<YXCall>> made;  // every call the controller's factory made
};

}  // namespace yx::test
