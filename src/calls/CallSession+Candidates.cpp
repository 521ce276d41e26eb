// The far end's candidates as signalling brings them: taken from a request,
// kept while the call rings here, handed to the engine once answered; and what
// the engine is never handed (a description or candidate beyond a call's size).

#include <YXCall.h>

#include "calls/CallSessionInternal.h"
#include "calls/IceCandidateJson.h"
#include "calls/RemoteMediaLimits.h"
#include "dispatch/CallKinds.h"
#include "link/YXIDGenerator.h"

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;

namespace {

// The far end's candidates a request carries (the JSON list, else the plain
// one); `refused` names the size of an element too large to be a candidate.
struct CandidateBatch {
    std::vector<rtc::IceCandidate> candidates;
    std::optional<std::size_t> refused;
};

CandidateBatch candidatesOf(const YXResponse& r) {
    CandidateBatch batch;
    const yx::Value* json = yx::find(r, kQZJSONICECandidates);
    const yx::List* jsonList = json ? json->listPtr() : nullptr;
    if (jsonList && !jsonList->empty()) {
        for (const yx::Value& element : *jsonList) {
            std::string_view text;
            if (const std::string* s = element.stringPtr())
                text = *s;
            else if (const yx::Bytes* bytes = element.bytesPtr())
                text =
                    std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            else {
                YX_LOG("::VUDEVE:: ICE candidate element is not text: skipped ::VUDEVE::");
                continue;
            }
            // The JSON around a candidate is small: a far larger element is no candidate.
            if (text.size() > 4 * kMaxCandidateBytes) return {{}, text.size()};
            if (auto candidate = parseIceCandidateJson(text))
                batch.candidates.push_back(std::move(*candidate));
        }
    } else {
        const yx::Value* plain = yx::find(r, kQZICECandidates);
        const yx::List* plainList = plain ? plain->listPtr() : nullptr;
        if (!plainList) return batch;
        for (const yx::Value& element : *plainList) {
            if (const std::string* line = element.stringPtr())
                batch.candidates.push_back(rtc::IceCandidate{*line, 0, std::string("audio")});
        }
    }
    for (const rtc::IceCandidate& c : batch.candidates) {
        if (c.sdp.size() > kMaxCandidateBytes ||
            (c.sdpMid && c.sdpMid->size() > kMaxCandidateBytes))
            return {{}, c.sdp.size()};
    }
    return batch;
}

}  // namespace

void CallSession::onReceivingICECandidates(const YXResponse& r) {
    const std::int64_t kind = yx::getInt64(r, kQZMessageType).value_or(0);
    YXRequest ack =
        ackFor(r, kind == kinds::kSendIceCandidatesInCallRqt ? kinds::kSendIceCandidatesInCallRsp
                  : kind == kinds::kSendIceCandidatesInIncomingCallRqt
                      ? kinds::kSendIceCandidatesInIncomingCallRsp
                      : kinds::kSendIceCandidatesInDirectAvCallRsp);
    {
        std::lock_guard lock(mutex_);
        fields_->iceCandidateRequestDictionary = r;
        const std::string number = facts_.remoteNumber.value_or("");
        ack[kQZRemoteNumber] =
            yx::Value(kind == kinds::kSendIceCandidatesInCallRqt ? withoutPlus(number) : number);
        ack[kQZStreamID] = yx::Value(fields_->callID.value_or(""));
    }
    sendAck(std::move(ack));

    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (!pc) return;
    CandidateBatch batch = candidatesOf(r);
    if (batch.refused) return refuseCandidate(*batch.refused);
    addRemoteCandidates(pc, std::move(batch.candidates));
}

// While the call rings here nothing goes toward the far end: its candidates
// would start checks that tell it this side's addresses (and that it is
// online) before anyone answered. They wait for the answer.
void CallSession::addRemoteCandidates(const std::shared_ptr<rtc::PeerConnection>& pc,
                                      std::vector<rtc::IceCandidate> candidates) {
    std::vector<rtc::IceCandidate> now;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        if (!fields_->holdsConnection(pc.get())) return;
        const bool ringing = callState_.load() == YXCallStateIncomingCall;
        for (rtc::IceCandidate& c : candidates) {
            if (fields_->remoteCandidates >= kMaxRemoteCandidates) {
                ++dropped;
                continue;
            }
            ++fields_->remoteCandidates;
            (ringing ? fields_->remoteWhileRinging : now).push_back(std::move(c));
        }
    }
    if (dropped)
        YX_LOG("::VUDEVE:: %zu remote ICE candidates dropped: the call took %zu ::VUDEVE::",
               dropped, kMaxRemoteCandidates);
    for (const rtc::IceCandidate& c : now) pc->addIceCandidate(c);
}

// ---- what the engine is not handed

// A description beyond what a call uses ends the call before the engine builds
// anything for it; true when it did.
bool CallSession::refuseRemoteSdp(const std::string& sdp) {
    const char* why = refusedRemoteSdp(sdp);
    if (!why) return false;
    YX_LOG("::VUDEVE:: Remote SDP refused (%zu bytes): %s ::VUDEVE::", sdp.size(), why);
    endCallWith(488, kNotAcceptable, true);
    return true;
}

void CallSession::refuseCandidate(std::size_t bytes) {
    YX_LOG("::VUDEVE:: Remote ICE candidate refused: %zu bytes ::VUDEVE::", bytes);
    endCallWith(488, kNotAcceptable, true);
}

// The dispatch took the request out with its answer: nothing is left to do.
void CallSession::onICECandidateResponse(const YXResponse&) {}

void CallSession::onICECandidatesRequest(const YXResponse& r) {
    YX_LOG("::VUDEVE:: ICE candidates request ignored: %s", yx::describe(r).c_str());
}
