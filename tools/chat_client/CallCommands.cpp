// The call commands of yx_chat_client. The driver holds one call at a time: the
// one it placed, or the newest incoming one. Call events print as
//   {"event":"call","what":...,"callId":...,"state":n,...}
// and "stats" prints the call's current figures as one such line.
//
// As every host must, the driver tells the SDK when a call's audio should start
// (audioSessionDidActivate): right after placing a call and after answering one.

#include "Driver.h"

#include <YXCall.h>
#include <YXClient.h>
#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXKeys.h>
#include <YXView.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace chat_client {

namespace {

json callLine(const std::string& what, const YXCall& call) {
    return {{"event", "call"},
            {"what", what},
            {"callId", call.getCallID()},
            {"number", call.getRemoteNumber()},
            {"state", call.getCallState()},
            {"type", call.getCallType()},
            {"hold", call.getHoldState()}};
}

class CallEvents final : public YXCallDelegate {
  public:
    void callDidProgress(YXCall& c) override { emit(callLine("progress", c)); }
    void callDidStartRinging_inAnotherCall(YXCall& c, bool inAnotherCall) override {
        json line = callLine("ringing", c);
        line["inAnotherCall"] = inAnotherCall;
        emit(line);
    }
    void callDidConnect(YXCall& c) override { emit(callLine("connected", c)); }
    void callDidHold(YXCall& c) override { emit(callLine("hold", c)); }
    void callDidUnhold(YXCall& c) override { emit(callLine("unhold", c)); }
    void callDidRemoteUnhold(YXCall& c) override { emit(callLine("remoteUnhold", c)); }
    void callDidSentDTMF_digit(YXCall& c, const std::string& digit) override {
        json line = callLine("dtmf", c);
        line["digit"] = digit;
        emit(line);
    }
    void callDidLostConnectivity(YXCall& c) override { emit(callLine("lost", c)); }
    void callDidGainConnectivity(YXCall& c) override { emit(callLine("gained", c)); }
    void callDidEnd_reason(YXCall& c, const yx::Dictionary& reason) override {
        json line = callLine("ended", c);
        line["endStatus"] = yx::getInt64(reason, kQZCallEndStatus).value_or(-1);
        line["endReason"] = yx::getString(reason, kQZCallEndReason).value_or("");
        line["duration"] = c.getCallDuration();
        emit(line);
    }
};

struct Calls {
    std::mutex mu;
    std::shared_ptr<YXCall> current;
    std::shared_ptr<CallEvents> events = std::make_shared<CallEvents>();
    std::shared_ptr<YXView> view = std::make_shared<YXView>(YXRect{{0, 0}, {320, 240}});

    std::shared_ptr<YXCall> call() {
        std::lock_guard lock(mu);
        if (!current) throw std::runtime_error("no call");
        return current;
    }
    void adopt(std::shared_ptr<YXCall> call) {
        call->setDelegate(events);
        std::lock_guard lock(mu);
        current = std::move(call);
    }
};

Calls& calls() {
    static auto* c = new Calls();  // lives as long as the process
    return *c;
}

void returned(const std::string& cmd, std::int64_t code) {
    const auto call = [] {
        std::lock_guard lock(calls().mu);
        return calls().current;
    }();
    json line{{"event", "result"}, {"cmd", cmd}, {"code", code}};
    if (call) {
        line["callId"] = call->getCallID();
        line["state"] = call->getCallState();
    }
    emit(line);
}

// The notification names the call by its id; the SDK hands out the call while
// it is registered (its object is only an identity, possibly gone by now).
void adoptIncomingCall(const yx::platform::Notification& n) {
    const auto id = yx::getString(n.userInfo, kQZCallSession);
    auto call = YXCall::callWithID(id.value_or(""));
    if (!call) return;  // it ended before the notification came
    calls().adopt(call);
    emit(callLine("incoming", *call));
}

json countsJson(const YXCallMediaCounts& m) {
    return {{"audioPacketsReceived", m.audioPacketsReceived},
            {"audioBytesReceived", m.audioBytesReceived},
            {"audioPacketsSent", m.audioPacketsSent},
            {"videoPacketsReceived", m.videoPacketsReceived},
            {"videoBytesReceived", m.videoBytesReceived},
            {"videoPacketsSent", m.videoPacketsSent}};
}

// The current call's media counts, waited for (bounded) on the command's thread.
std::optional<YXCallMediaCounts> mediaCountsOf(const std::shared_ptr<YXCall>& call) {
    auto box = std::make_shared<std::pair<std::mutex, std::optional<YXCallMediaCounts>>>();
    auto done = std::make_shared<std::condition_variable>();
    call->mediaCountsWithCompletion([box, done](const YXCallMediaCounts& m) {
        {
            std::lock_guard lock(box->first);
            box->second = m;
        }
        done->notify_all();
    });
    std::unique_lock lock(box->first);
    done->wait_for(lock, std::chrono::seconds(2), [&] { return box->second.has_value(); });
    return box->second;
}

// media: the current call's counts as one result line.
// uploadRecordings: starts the upload of the recordings that wait for one.
// watchAudio {"timeoutMs"}: from now on, looks every millisecond for the first
// inbound audio packet and prints {"event":"firstAudio","at":ns} (the monotonic
// clock, which every process on the machine shares), or "at":null at the timeout.
void addCallMediaCommands(std::map<std::string, Command>& c) {
    c["media"] = [](const json&) {
        const auto counts = mediaCountsOf(calls().call());
        json line{{"event", "result"}, {"cmd", "media"}};
        line["counts"] = counts ? countsJson(*counts) : json(nullptr);
        emit(line);
    };
    // Uploads every recording whose row waits (5), as the SDK does after each call.
    c["uploadRecordings"] = [](const json&) {
        YXClient::sharedInstance().uploadPendingCallRecordings();
        emit({{"event", "result"}, {"cmd", "uploadRecordings"}});
    };
    c["watchAudio"] = [](const json& args) {
        auto call = calls().call();
        const auto timeout = std::chrono::milliseconds(args.value("timeoutMs", 10000));
        std::thread([call, timeout] {
            const auto until = std::chrono::steady_clock::now() + timeout;
            json line{{"event", "firstAudio"}, {"at", nullptr}};
            while (std::chrono::steady_clock::now() < until) {
                const auto counts = mediaCountsOf(call);
                if (counts && counts->audioPacketsReceived > 0) {
                    line["at"] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            emit(line);
        }).detach();
        returned("watchAudio", 0);
    };
}

}  // namespace

void addCallCommands(std::map<std::string, Command>& c) {
    auto& center = yx::platform::NotificationCenter::defaultCenter();
    center.addObserver(kYXIncomingCallNotification, adoptIncomingCall);

    // {"to", "video": bool}
    c["call"] = [](const json& args) {
        auto call = YXCall::init();
        calls().adopt(call);
        const std::string to = args.at("to").get<std::string>();
        const YXReturnCode code =
            args.value("video", false)
                ? call->startVideoCallToNumber_videoView(to, calls().view)
                : call->startCallToNumber_enableRecording(to, args.value("record", false));
        if (code == 0) call->audioSessionDidActivate();
        returned("call", code);
    };
    // {"video": bool}
    c["answer"] = [](const json& args) {
        auto call = calls().call();
        const YXReturnCode code =
            args.value("video", false) ? call->answerVideoCall(calls().view) : call->answerCall();
        if (code == 0) call->audioSessionDidActivate();
        returned("answer", code);
    };
    // {"code", "reason"}: refuses the ringing call with a status of its own.
    c["decline"] = [](const json& args) {
        returned("decline", calls().call()->endCall_reason(args.at("code").get<std::int64_t>(),
                                                           args.value("reason", "Declined")));
    };
    // {"busy": bool}: tells the caller this side rings (in another call when busy).
    c["ring"] = [](const json& args) {
        returned("ring", calls().call()->indicateRinging(args.value("busy", false)));
    };
    c["hold"] = [](const json&) { returned("hold", calls().call()->holdCall()); };
    c["unhold"] = [](const json&) { returned("unhold", calls().call()->unholdCall()); };
    // {"tones", "duration", "gap"}: in-stream tones; {"digit"}: the signalled digit.
    c["dtmf"] = [](const json& args) {
        auto call = calls().call();
        if (args.contains("tones")) {
            call->sendDTMFDigit_duration_interToneGap(args.at("tones").get<std::string>(),
                                                      args.value("duration", 0.1),
                                                      args.value("gap", 0.07));
            returned("dtmf", 0);
        } else {
            returned("dtmf", call->sendDTMFDigit(args.at("digit").get<std::string>()));
        }
    };
    // {"media": 0 video | 1 audio, "on": bool}: "on" mutes.
    c["mute"] = [](const json& args) {
        auto call = calls().call();
        const std::int64_t media = args.value("media", 1);
        returned("mute", args.value("on", true) ? call->mute(media) : call->unmute(media));
    };
    // {"on": bool}
    c["record"] = [](const json& args) {
        auto call = calls().call();
        if (args.value("on", true))
            call->startCallRecording();
        else
            call->stopCallRecording();
        returned("record", 0);
    };
    c["end"] = [](const json& args) {
        returned("end", calls().call()->endCall(args.value("reason", "User Ended")));
    };
    // {"id"}: the call's row: status, direction, and its times in milliseconds
    // (null when unset), so that a test can read the connected duration.
    c["callrow"] = [](const json& args) {
        const std::string id = args.at("id").get<std::string>();
        const auto row = YXDataStore::sharedInstance().getHistoryRecordByID(id);
        json line{{"event", "result"}, {"cmd", "callrow"}, {"id", id}};
        if (!row) {
            line["row"] = nullptr;
        } else {
            const auto millis = [](const std::optional<YXDate>& t) -> json {
                if (!t) return nullptr;
                return std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch())
                    .count();
            };
            line["row"] = {{"status", row->status()},
                           {"direction", row->direction()},
                           {"recordType", row->recordType()},
                           {"startTime", millis(row->startTime())},
                           {"endTime", millis(row->endTime())}};
        }
        emit(line);
    };
    c["stats"] = [](const json&) {
        auto call = calls().call();
        json line = callLine("stats", *call);
        line["muted"] = call->isMuted();
        line["recording"] = call->isRecording();
        line["duration"] = call->getCallDuration();
        line["activeCall"] = call->isActiveCallExists();
        emit(line);
        emit({{"event", "result"}, {"cmd", "stats"}});
    };
    addCallMediaCommands(c);
}

}  // namespace chat_client
