// The offer and the answer: how this side's offer is made, set and sent (a
// placed call), and how the answer to the far end's offer is made, while the
// call rings here or once the user answers, and sent with the candidates kept
// for it.

#include "calls/CallSession.h"

#include <YXConfiguration.h>

#include "calls/CallSessionInternal.h"
#include "calls/MediaSessionSetup.h"
#include "calls/RemoteMediaLimits.h"
#include "calls/SdpCodecPreference.h"
#include "proto/MessageKinds.h"

#include <cinttypes>

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;

namespace {

// Takes the candidate lines out of a far end's offer: like its trickled ones,
// they wait until the call is answered. Each keeps its section's index and mid.
std::vector<rtc::IceCandidate> takeCandidateLines(std::string& sdp) {
    std::vector<rtc::IceCandidate> taken;
    std::string kept;
    kept.reserve(sdp.size());
    int section = 0;
    bool inSection = false;
    std::size_t sectionFirst = 0;  // the section's first candidate in `taken`
    std::optional<std::string> mid;
    for (std::size_t start = 0; start < sdp.size();) {
        const std::size_t lf = sdp.find('\n', start);
        const std::size_t next = lf == std::string::npos ? sdp.size() : lf + 1;
        const std::string_view line(sdp.data() + start, next - start);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
        start = next;
        if (bare.starts_with("m=")) {
            if (inSection) ++section;
            inSection = true;
            sectionFirst = taken.size();
            mid.reset();
        } else if (bare.starts_with("a=mid:")) {
            mid = std::string(bare.substr(6));
            for (std::size_t i = sectionFirst; i < taken.size(); ++i) taken[i].sdpMid = mid;
        } else if (bare.starts_with("a=candidate:")) {
            taken.push_back({std::string(bare.substr(2)), section, mid});
            continue;
        }
        kept.append(line);
    }
    if (!taken.empty()) sdp = std::move(kept);
    return taken;
}

CodecPreferences preferencesOf(const YXConfiguration* configuration) {
    return configuration ? codecPreferences(*configuration) : CodecPreferences{};
}

}  // namespace

// Engine failures (no offer, no answer, no local description) end the call
// with 500 and send nothing: a half-made call would only ring out.
void CallSession::makeOffer() {
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (!pc) return;
    const std::int64_t type = callType_.load();
    pc->offerForConstraints(
        offerConstraintsForCallType(static_cast<int>(type)),
        [weak = weakSession(), pc, type](Result<rtc::SessionDescription> sdp) {
            auto self = weak.lockWhileConnection(pc.get());
            if (!self) return;
            YX_LOG("%s Error : %s sdp : %s", "offerForConstraints",
                   sdp.ok() ? "(null)" : sdp.message().c_str(), sdp.ok() ? "<sdp>" : "(null)");
            if (!sdp.ok()) {
                self->endCallWith(500, "", false);
                return;
            }
            const bool telephone = type == YXCallTypePSTNCall;
            self->setLocalOffer(
                pc,
                updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                    *sdp, false, telephone, type == YXCallTypeVideoCall,
                    preferencesOf(self->services_->configuration), self->preferredPTime()));
        });
}

// The second step of makeOffer: sets the offer made, then sends it (engine thread).
void CallSession::setLocalOffer(const std::shared_ptr<rtc::PeerConnection>& pc,
                                const rtc::SessionDescription& local) {
    pc->setLocalDescription(local, [weak = weakSession(), pc, sdp = local.sdp](Status error) {
        auto self = weak.lockWhileConnection(pc.get());
        if (!self) return;
        if (!error.ok()) {
            YX_LOG("%s Error : %s", "setLocalDescription", error.message().c_str());
            self->endCallWith(500, "", false);
            return;
        }
        self->sendOffer(sdp);
    });
}

// The offer leaves unless the call ended meanwhile; the no-answer timer starts.
void CallSession::sendOffer(const std::string& sdp) {
    const std::int64_t state = callState_.load();
    if (state == YXCallStateIdle || state == YXCallStateEnded) return;
    if (callType_.load() == YXCallTypePSTNCall) {
        YXRequest request{
            {kQZMessageType, yx::Value(kinds::kCallStartRqt)},
            {kQZRemoteNumber, yx::Value(remoteNumberWithoutPlus())},
            {kQZCallType, yx::Value(kWireVoice)},
            {kQZStreamID, yx::Value(getCallID())},
            {kQZSDPOffer, yx::Value(sdp)},
        };
        if (services_->brandPin) request[kQZBrandPin] = yx::Value(services_->brandPin());
        const std::uint64_t id = registerAndSend(std::move(request));
        YX_LOG("Transact ID for PSTN Call: %" PRIu64, id);
    } else {
        sendSDPOffer(sdp);
    }
    startNoAnswerTimer();
}

void CallSession::sendSDPOffer(const std::string& sdp) {
    YX_LOG("%s", "sendSDPOffer");
    const std::int64_t type = callType_.load();
    if (type != YXCallTypeVoiceCall && type != YXCallTypeVideoCall) {
        YX_LOG("Unhandled call type");
        return;
    }
    YXRequest request{
        {kQZMessageType, yx::Value(kinds::kDirectAudioVideoCallStartRqt)},
        {kQZRemoteNumber, yx::Value(getRemoteNumber())},
        {kQZStreamID, yx::Value(getCallID())},
        {kQZCallType, yx::Value(wireCallType(type))},
        {kQZTimestamp, yx::Value(millisSince1970(now()))},
        {kQZSDPOffer, yx::Value(sdp)},
        {kQZCallRecordingFlag, yx::Value(recording_.load())},
    };
    registerAndSend(std::move(request));
}

void CallSession::createOfferAndSendAnswerSDP() {
    if (!sendPreparedAnswer()) {
        std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
        if (!pc) return;
        makeLocalAnswer(pc, [](CallSession& self, std::optional<std::string> sdp) {
            if (sdp)
                self.sendAnswerSDP(*sdp);
            else
                self.endCallWith(500, "", false);
        });
    }
    // Answered: the far end's candidates kept while ringing go to the engine now
    // (the state left 3 first, so none is kept after this).
    std::shared_ptr<rtc::PeerConnection> pc;
    std::vector<rtc::IceCandidate> kept;
    {
        std::lock_guard lock(mutex_);
        pc = fields_->peerConnection;
        kept = std::exchange(fields_->remoteWhileRinging, {});
    }
    if (pc)
        for (const rtc::IceCandidate& c : kept) pc->addIceCandidate(c);
}

// Makes the answer to the far end's offer with our codec order and packet time,
// sets it as the local description, and gives `done` its text (none on a failure,
// which is logged). `done` runs on the engine thread, only while `pc` is the call's.
void CallSession::makeLocalAnswer(
    const std::shared_ptr<rtc::PeerConnection>& pc,
    std::function<void(CallSession&, std::optional<std::string>)> done) {
    makeAnswer(pc, [pc, done = std::move(done)](CallSession& self, std::optional<std::string> sdp) {
        if (!sdp) return done(self, std::nullopt);
        self.setLocalAnswer(pc, *sdp, done);
    });
}

// The first half of makeLocalAnswer: the answer's text, not yet set.
void CallSession::makeAnswer(const std::shared_ptr<rtc::PeerConnection>& pc,
                             std::function<void(CallSession&, std::optional<std::string>)> done) {
    pc->answerForConstraints(
        offerConstraintsForCallType(static_cast<int>(callType_.load())),
        [weak = weakSession(), pc, done = std::move(done)](Result<rtc::SessionDescription> sdp) {
            auto self = weak.lockWhileConnection(pc.get());
            if (!self) return;
            if (!sdp.ok()) {
                YX_LOG("::VUDEVE:: No answer from the engine: %s ::VUDEVE::",
                       sdp.message().c_str());
                return done(*self, std::nullopt);
            }
            const rtc::SessionDescription local =
                updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                    *sdp, true, false, false, preferencesOf(self->services_->configuration),
                    self->preferredPTime());
            done(*self, local.sdp);
        });
}

// The second half: sets the answer made as the local description, which starts
// the engine gathering.
void CallSession::setLocalAnswer(
    const std::shared_ptr<rtc::PeerConnection>& pc, const std::string& sdp,
    std::function<void(CallSession&, std::optional<std::string>)> done) {
    const rtc::SessionDescription local{rtc::SdpType::Answer, sdp};
    pc->setLocalDescription(
        local, [weak = weakSession(), pc, sdp, done = std::move(done)](Status e) {
            auto self = weak.lockWhileConnection(pc.get());
            if (!self) return;
            if (!e.ok()) YX_LOG("%s Error : %s", "setLocalDescription", e.message().c_str());
            done(*self, e.ok() ? std::optional<std::string>(sdp) : std::nullopt);
        });
}

// Ring time, once the caller's offer is set (`offerSet`): the answer is made now,
// so that answering only sets and sends it. Nothing leaves before the host
// answers (sendPreparedAnswer), toward the service or toward the far end: its
// candidates wait for the answer too (onReceivingICECandidates).
// The engine gathers only once the answer is set, at the answer: a relay
// candidate gathered while ringing reaches the caller at once, and the caller's
// first checks then come to this side's relay before this side's own checks have
// opened it to the caller (TURN drops them, and the path waits for a
// retransmission half a second later).
void CallSession::prepareAnswer(const std::shared_ptr<rtc::PeerConnection>& pc, bool offerSet) {
    // Engine thread. A failure now is told when the host answers, as it would be.
    const auto finish = [](CallSession& self, std::optional<std::string> sdp) {
        bool send = false;
        {
            std::lock_guard lock(self.mutex_);
            EarlyAnswer& early = self.fields_->earlyAnswer;
            if (early.state != EarlyAnswer::State::Making) return;
            early.state = sdp ? EarlyAnswer::State::Ready : EarlyAnswer::State::Failed;
            if (sdp) early.sdp = std::move(*sdp);
            send = early.requested;
        }
        if (send) self.sendPreparedAnswer();
    };
    if (!offerSet) return finish(*this, std::nullopt);
    makeAnswer(pc, finish);
}

// The host answered: sets the answer made while ringing, then sends it and the
// candidates gathered meanwhile. False when no answer was made while ringing (it
// is made now).
bool CallSession::sendPreparedAnswer() {
    std::string sdp;
    std::shared_ptr<rtc::PeerConnection> pc;
    {
        std::lock_guard lock(mutex_);
        EarlyAnswer& early = fields_->earlyAnswer;
        switch (early.state) {
            case EarlyAnswer::State::None:
                return false;
            case EarlyAnswer::State::Making:
                early.requested = true;  // set and sent once made
                return true;
            case EarlyAnswer::State::Sent:
                return true;
            case EarlyAnswer::State::Failed:
                break;
            case EarlyAnswer::State::Ready:
                if (std::exchange(early.setting, true)) return true;
                sdp = early.sdp;
                pc = fields_->peerConnection;
                break;
        }
    }
    if (sdp.empty()) {
        // As an answer made now would have: engine failures end the call.
        endCallWith(500, "", false);
        return true;
    }
    if (!pc) return true;  // torn down meanwhile
    // Candidates gathered until the answer has left wait for it (onLocalCandidate).
    setLocalAnswer(pc, sdp, [](CallSession& self, std::optional<std::string> set) {
        if (!set) {
            self.endCallWith(500, "", false);
            return;
        }
        std::vector<rtc::IceCandidate> local;
        {
            std::lock_guard lock(self.mutex_);
            EarlyAnswer& early = self.fields_->earlyAnswer;
            if (early.state != EarlyAnswer::State::Ready) return;
            early.state = EarlyAnswer::State::Sent;
            early.sdp.clear();
            local = std::exchange(early.local, {});
        }
        self.sendAnswerSDP(*set);
        for (const auto& c : local) self.sendICECandidate(c.sdp, c.sdpMLineIndex, c.sdpMid);
    });
    return true;
}

void CallSession::sendAnswerSDP(const std::string& sdp) {
    const std::int64_t stamp = millisSince1970(now());
    const std::int64_t type = callType_.load();
    YXRequest request;
    if (type == YXCallTypeVoiceCall || type == YXCallTypeVideoCall) {
        request = {{kQZMessageType, yx::Value(kinds::kDirectAudioVideoCallAnswerRqt)},
                   {kQZRemoteNumber, yx::Value(getRemoteNumber())},
                   {kQZCallType, yx::Value(wireCallType(type))},
                   {kQZStreamID, yx::Value(getCallID())},
                   {kQZTimestamp, yx::Value(stamp)},
                   {kQZSDPAnswer, yx::Value(sdp)}};
    } else if (type == YXCallTypePSTNCall) {
        request = {{kQZMessageType, yx::Value(kinds::kIncomingCallAnswerRqt)},
                   {kQZRemoteNumber, yx::Value(getRemoteNumber())},
                   {kQZCallType, yx::Value(kWireTelephone)},
                   {kQZStreamID, yx::Value(getCallID())},
                   {kQZTimestamp, yx::Value(stamp)},
                   {kQZSDPAnswer, yx::Value(sdp)}};
        if (auto media = mediaServerID()) request[kQZMediaServerID] = yx::Value(*media);
    } else {
        YX_LOG("Unhandled call type");
        return;
    }
    registerAndSend(std::move(request));
}

// ---- the far end's offer

// Sets the caller's offer on `pc`; the candidates it names wait for the answer as
// trickled ones do. An app call (`prepare`) makes its answer while it rings
// (prepareAnswer), and this side's candidates wait for it from now on.
void CallSession::setRemoteOffer(const std::shared_ptr<rtc::PeerConnection>& pc,
                                 std::string offerText, bool prepare) {
    std::vector<rtc::IceCandidate> named = takeCandidateLines(offerText);
    if (named.size() > kMaxRemoteCandidates) {
        YX_LOG("::VUDEVE:: %zu candidates of the offer dropped ::VUDEVE::",
               named.size() - kMaxRemoteCandidates);
        named.resize(kMaxRemoteCandidates);
    }
    rtc::SessionDescription offer =
        updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
            rtc::SessionDescription{rtc::SdpType::Offer, offerText}, true, false, false,
            preferencesOf(services_->configuration), preferredPTime());
    {
        std::lock_guard lock(mutex_);
        fields_->remoteCandidates += named.size();
        for (rtc::IceCandidate& c : named) fields_->remoteWhileRinging.push_back(std::move(c));
        if (prepare) {
            fields_->earlyAnswer = EarlyAnswer{};  // nothing of an earlier call's answer
            fields_->earlyAnswer.state = EarlyAnswer::State::Making;
        }
    }
    pc->setRemoteDescription(offer, [weak = weakSession(), pc, prepare](Status error) {
        auto self = weak.lockWhileConnection(pc.get());
        if (!self) {
            YX_LOG("::VUDEVE:: NO VALID CALL SESSION ::VUDEVE::");
            return;
        }
        const std::string callID = self->getCallID();
        if (self->services_->center)
            self->postOnMainQueue({kYXIncomingCallNotification,
                                   &self->face_,
                                   {{kQZCallSession, yx::Value(callID)},
                                    {kQZCallType, yx::Value(self->callType_.load())}}});
        if (prepare) self->prepareAnswer(pc, error.ok());
    });
}

// ---- a new offer for the gateway's final answer

// Makes and sets a new local offer on `pc` (as makeOffer does, nothing sent),
// then runs `next`; a failure acknowledges `ack` with an internal error.
void CallSession::reofferThen(const std::shared_ptr<rtc::PeerConnection>& pc,
                              std::function<void()> next, YXRequest ack) {
    const auto fail = [weak = weakSession(), ack](const char* step) {
        YX_LOG("::VUDEVE:: New offer for the final answer failed at %s ::VUDEVE::", step);
        auto self = weak.lock();
        if (!self) return;
        YXRequest refused = ack;
        refused[kQZReturnCode] = yx::Value(std::int32_t{retcodes::k500InternalErr});
        self->onMain([refused](CallSession& call) { call.sendAck(refused); });
    };
    pc->offerForConstraints(
        offerConstraintsForCallType(static_cast<int>(callType_.load())),
        [weak = weakSession(), pc, next = std::move(next),
         fail](Result<rtc::SessionDescription> sdp) mutable {
            auto self = weak.lockWhileConnection(pc.get());
            if (!self) return;
            if (!sdp.ok()) return fail("offer");
            rtc::SessionDescription local =
                updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                    *sdp, false, self->callType_.load() == YXCallTypePSTNCall,
                    self->callType_.load() == YXCallTypeVideoCall,
                    preferencesOf(self->services_->configuration), self->preferredPTime());
            pc->setLocalDescription(local, [next = std::move(next), fail](Status e) mutable {
                if (!e.ok()) return fail("local description");
                next();
            });
        });
}
