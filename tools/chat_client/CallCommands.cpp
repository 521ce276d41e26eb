// The call commands of yx_chat_client. The driver holds one call at a time: the
// one it placed, or the newest incoming one. Call events print as
//   {"event":"call","what":...,"callId":...,"state":n,...}
// and "stats" prints the call's current figures as one such line.
//
// As every host must, the driver tells the SDK when a call's audio should start
// (audioSessionDidActivate): right after placing a call and after answering one,
// unless another call already has the audio going (the platform's session is
// active then).
//
// A call that comes in while the current one is up is announced as waiting
// ("waiting": true) and not adopted; "call" with "keep" places one beside the
// current call. Commands that act on a call take {"id"} to name such a call.

#include "Driver.h"

#include <YXCall.h>
#include <YXClient.h>
#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXKeys.h>
#include <YXVideoCallView.h>
#include <YXView.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include "calls/CallFigures.h"
#include "link/YXIDGenerator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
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

// What one call's media looked like at this side: the frames its two views
// were handed (on the engine's media thread) and the far end's decoded audio.
struct MediaProbe {
    static constexpr std::size_t kWindow = 24000;  // half a second at 48 kHz

    std::atomic<std::int64_t> remoteFrames{0};
    std::atomic<std::int64_t> localFrames{0};
    std::mutex mu;
    int remoteWidth = 0, remoteHeight = 0;  // of the last frame; guarded by mu
    int localWidth = 0, localHeight = 0;
    std::deque<std::int16_t> audio;  // the newest samples, at most kWindow
    std::int64_t audioSamples = 0;   // every sample received

    void addAudio(const std::vector<std::int16_t>& samples) {
        std::lock_guard lock(mu);
        audioSamples += static_cast<std::int64_t>(samples.size());
        audio.insert(audio.end(), samples.begin(), samples.end());
        if (audio.size() > kWindow) audio.erase(audio.begin(), audio.end() - kWindow);
    }
};

// Power at `hz` of 48 kHz samples (Goertzel), per sample.
double tonePower(const std::vector<std::int16_t>& samples, double hz) {
    const double w = 2 * M_PI * hz / 48000.0;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (const std::int16_t x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) /
           static_cast<double>(std::max<std::size_t>(1, samples.size()));
}

// The received audio: how much, its strongest frequency (100-2000 Hz in 10 Hz
// steps, once a tenth of a second is there) and the power at each asked frequency.
json audioJson(MediaProbe& probe, const json& tones) {
    std::vector<std::int16_t> window;
    json out;
    {
        std::lock_guard lock(probe.mu);
        window.assign(probe.audio.begin(), probe.audio.end());
        out["samples"] = probe.audioSamples;
    }
    out["window"] = window.size();
    out["dominantHz"] = nullptr;
    if (window.size() >= 4800) {
        double best = 0, bestHz = 0;
        for (int hz = 100; hz <= 2000; hz += 10) {
            const double p = tonePower(window, hz);
            if (p > best) {
                best = p;
                bestHz = hz;
            }
        }
        if (best > 0) out["dominantHz"] = bestHz;
    }
    json powers = json::object();
    if (tones.is_array())
        for (const auto& t : tones)
            if (t.is_number())
                powers[std::to_string(t.get<int>())] = tonePower(window, t.get<double>());
    out["power"] = powers;
    return out;
}

json rectJson(YXRect r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

// The call's views: frames and sizes seen, where the layout put them, and the
// overlay video mute puts over the preview.
json videoJson(const YXCall& call, MediaProbe& probe) {
    json out{{"remoteFrames", probe.remoteFrames.load()},
             {"localFrames", probe.localFrames.load()}};
    {
        std::lock_guard lock(probe.mu);
        out["remoteFrameSize"] = {probe.remoteWidth, probe.remoteHeight};
        out["localFrameSize"] = {probe.localWidth, probe.localHeight};
    }
    const auto views = call.videoCallViews();
    if (!views) return out;
    out["view"] = rectJson(views->frame());
    out["remoteVideoSize"] = {views->remoteVideoSize().width, views->remoteVideoSize().height};
    out["remoteView"] = rectJson(views->remoteVideoView()->frame());
    out["localView"] = rectJson(views->localVideoView()->frame());
    out["previewFullScreen"] = views->isPreviewFullScreen();
    json overlay{{"shown", false}};
    if (const auto cover = call.localVideoBackGroundView()) {
        overlay["shown"] = cover->superview() == views->localVideoView();
        json images = json::array();
        for (const auto& sub : cover->subviews())
            if (const auto image = std::dynamic_pointer_cast<YXImageView>(sub))
                images.push_back(image->imagePath());
        overlay["images"] = images;
    }
    out["overlay"] = overlay;
    return out;
}

// Sums the engine's stream reports by media and direction.
json mediaJson(const std::vector<ARDStatsReport>& reports) {
    json out = json::object();
    for (const ARDStatsReport& r : reports) {
        const auto value = [&r](const char* key) -> std::string {
            const auto it = r.values.find(key);
            return it == r.values.end() ? std::string() : it->second;
        };
        const auto number = [&value](const char* key) -> std::int64_t {
            const std::string v = value(key);
            return v.empty() ? 0 : std::stoll(v);
        };
        if (r.type == "ssrc") {
            const bool inbound = r.reportId.ends_with("_recv");
            const std::string name = value("mediaType") + (inbound ? "In" : "Out");
            json& entry = out[name];
            if (entry.is_null()) entry = {{"packets", 0}, {"bytes", 0}, {"codec", ""}};
            entry["packets"] = entry["packets"].get<std::int64_t>() +
                               number(inbound ? "packetsReceived" : "packetsSent");
            entry["bytes"] = entry["bytes"].get<std::int64_t>() +
                             number(inbound ? "bytesReceived" : "bytesSent");
            if (!value("googCodecName").empty()) entry["codec"] = value("googCodecName");
            // The media's own figures, where the engine gives them.
            const std::string at = inbound ? "Received" : "Sent";
            if (!value(("googFrameWidth" + at).c_str()).empty()) {
                entry["width"] = number(("googFrameWidth" + at).c_str());
                entry["height"] = number(("googFrameHeight" + at).c_str());
                entry["fps"] = number(("googFrameRate" + at).c_str());
            }
            const char* level = inbound ? "audioOutputLevel" : "audioInputLevel";
            if (!value(level).empty()) entry["level"] = number(level);
        } else if (r.type == "googCandidatePair") {
            out["localCandidate"] = value("googLocalCandidateType");
            out["remoteCandidate"] = value("googRemoteCandidateType");
        } else if (r.type == "telephoneEvents") {
            json events = json::array();
            std::string list = value("events");
            for (std::size_t at = 0; at < list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                events.push_back(std::stoi(list.substr(at, comma - at)));
                at = comma + 1;
            }
            out["telephoneEvents"] = events;
        }
    }
    return out;
}

struct Calls {
    std::mutex mu;
    std::shared_ptr<YXCall> current;
    std::shared_ptr<CallEvents> events = std::make_shared<CallEvents>();
    std::shared_ptr<YXView> view = std::make_shared<YXView>(YXRect{{0, 0}, {320, 240}});
    std::shared_ptr<MediaProbe> probe = std::make_shared<MediaProbe>();  // the current call's

    std::shared_ptr<YXCall> call() {
        std::lock_guard lock(mu);
        if (!current) throw std::runtime_error("no call");
        return current;
    }
    void adopt(std::shared_ptr<YXCall> call) {
        call->setDelegate(events);
        std::lock_guard lock(mu);
        current = std::move(call);
        probe = std::make_shared<MediaProbe>();
    }
    std::shared_ptr<MediaProbe> currentProbe() {
        std::lock_guard lock(mu);
        return probe;
    }
};

Calls& calls() {
    static auto* c = new Calls();  // lives as long as the process
    return *c;
}

// Counts what the call's views are handed; the views exist once a video call
// is placed or answered.
void watchVideo(const YXCall& call) {
    const auto views = call.videoCallViews();
    if (!views) return;
    std::weak_ptr<MediaProbe> weak = calls().currentProbe();
    views->remoteVideoView()->setFrameHandler([weak](const YXVideoFrame* f) {
        const auto probe = weak.lock();
        if (!probe || !f) return;
        ++probe->remoteFrames;
        std::lock_guard lock(probe->mu);
        probe->remoteWidth = f->width;
        probe->remoteHeight = f->height;
    });
    views->localVideoView()->setFrameHandler([weak](const YXVideoFrame* f) {
        const auto probe = weak.lock();
        if (!probe || !f) return;
        ++probe->localFrames;
        std::lock_guard lock(probe->mu);
        probe->localWidth = f->width;
        probe->localHeight = f->height;
    });
}

// The container a video call's views go into: {"view": [width, height]} or the
// driver's own 320x240 one.
std::shared_ptr<YXView> containerFor(const json& args) {
    if (!args.contains("view")) return calls().view;
    const json& size = args.at("view");
    return std::make_shared<YXView>(
        YXRect{{0, 0}, {size.at(0).get<double>(), size.at(1).get<double>()}});
}

// The call a command acts on: the one {"id"} names (while the SDK holds it),
// else the current one.
std::shared_ptr<YXCall> callFor(const json& args) {
    if (!args.contains("id")) return calls().call();
    const std::string id = args.at("id").get<std::string>();
    auto call = YXCall::callWithID(id);
    if (!call) throw std::runtime_error("no call " + id);
    return call;
}

void returned(const std::string& cmd, std::int64_t code, std::shared_ptr<YXCall> call = nullptr) {
    if (!call) {
        std::lock_guard lock(calls().mu);
        call = calls().current;
    }
    json line{{"event", "result"}, {"cmd", cmd}, {"code", code}};
    if (call) {
        line["callId"] = call->getCallID();
        line["state"] = call->getCallState();
    }
    emit(line);
}

// {"cmd":"pending"}: the kinds of the requests the transaction registry still
// holds, in id order ("kinds"), so a test can see what a call left behind.
void addPendingCommand(std::map<std::string, Command>& c) {
    c["pending"] = [](const json&) {
        json kinds = json::array();
        for (const std::int32_t kind : YXIDGenerator::sharedInstance().pendingKinds())
            kinds.push_back(kind);
        emit({{"event", "result"}, {"cmd", "pending"}, {"kinds", kinds}});
    };
}

// Telephone calls through the service's gateway: placing one, and what the
// call and its row hold of the gateway's side (the DID number, the media server).
void addTelephoneCallCommands(std::map<std::string, Command>& c) {
    // {"to"}: a telephone number.
    c["pstn"] = [](const json& args) {
        auto call = YXCall::init();
        calls().adopt(call);
        const YXReturnCode code = call->startPSTNCallToNumber(args.at("to").get<std::string>());
        if (code == 0) call->audioSessionDidActivate();
        returned("pstn", code);
    };
    c["callinfo"] = [](const json&) {
        auto call = calls().call();
        const auto text = [](const std::optional<std::string>& v) -> json {
            return v ? json(*v) : json(nullptr);
        };
        const std::string id = call->getCallID();
        json line{{"event", "result"}, {"cmd", "callinfo"}, {"callId", id}};
        line["incomingTelephone"] = call->isIncomingPSTNCall();
        line["did"] = text(yx::getString(call->getOtherCallInfo(), kQZDidNumber));
        line["mediaServer"] = text(call->mediaServerID());
        line["rowDid"] = text(YXDataStore::sharedInstance().getDestinationToNumber(id));
        emit(line);
    };
}

// The notification names the call by its id; the SDK hands out the call while
// it is registered (its object is only an identity, possibly gone by now).
void adoptIncomingCall(const yx::platform::Notification& n) {
    const auto id = yx::getString(n.userInfo, kQZCallSession);
    auto call = YXCall::callWithID(id.value_or(""));
    if (!call) return;  // it ended before the notification came
    const auto current = [] {
        std::lock_guard lock(calls().mu);
        return calls().current;
    }();
    if (current && current != call && current->isActive()) {
        call->setDelegate(calls().events);
        json line = callLine("incoming", *call);
        line["waiting"] = true;
        emit(line);
        return;
    }
    calls().adopt(call);
    emit(callLine("incoming", *call));
}

// The current call's media figures as "stats" prints them ("audioIn", "videoOut"
// ...), waited for (bounded) on the command's thread; null when none came.
json mediaOf(const std::shared_ptr<YXCall>& call) {
    auto box = std::make_shared<std::pair<std::mutex, std::optional<json>>>();
    auto done = std::make_shared<std::condition_variable>();
    call->statistics([box, done](std::vector<ARDStatsReport> reports) {
        {
            std::lock_guard lock(box->first);
            box->second = mediaJson(reports);
        }
        done->notify_all();
    });
    std::unique_lock lock(box->first);
    done->wait_for(lock, std::chrono::seconds(2), [&] { return box->second.has_value(); });
    return box->second.value_or(json(nullptr));
}

// The armed watchAudio: the next "CallReceivingAudioNotification" of its call
// prints the moment it came; the timeout prints none.
struct AudioWatch {
    std::mutex mu;
    std::condition_variable fired;
    std::uint64_t armed = 0;  // the armed watch's number; 0: none
    std::uint64_t last = 0;
    std::string callID;
};
AudioWatch& audioWatch() {
    static AudioWatch w;
    return w;
}

// The SDK tells of a call's first decoded far-end audio: the first audio a user hears.
void onReceivingAudio(const yx::platform::Notification& n) {
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    auto& w = audioWatch();
    {
        std::lock_guard lock(w.mu);
        if (!w.armed || yx::getString(n.userInfo, kQZCallSession).value_or("") != w.callID) return;
        w.armed = 0;
    }
    w.fired.notify_all();
    emit({{"event", "firstAudio"}, {"at", at}});
}

// media: the current call's media figures as one result line.
// uploadRecordings: starts the upload of the recordings that wait for one.
// watchAudio {"timeoutMs"}: prints {"event":"firstAudio","at":ns} when the SDK
// tells that the current call's first decoded far-end audio has come (the
// monotonic clock, which every process on the machine shares), or "at":null at
// the timeout. Nothing polls: the call is measured as a host sees it.
void addCallMediaCommands(std::map<std::string, Command>& c) {
    c["media"] = [](const json&) {
        emit({{"event", "result"}, {"cmd", "media"}, {"media", mediaOf(calls().call())}});
    };
    // Uploads every recording whose row waits (5), as the SDK does after each call.
    c["uploadRecordings"] = [](const json&) {
        YXClient::sharedInstance().uploadPendingCallRecordings();
        emit({{"event", "result"}, {"cmd", "uploadRecordings"}});
    };
    c["watchAudio"] = [](const json& args) {
        const auto timeout = std::chrono::milliseconds(args.value("timeoutMs", 10000));
        auto& w = audioWatch();
        std::uint64_t mine = 0;
        {
            std::lock_guard lock(w.mu);
            mine = w.armed = ++w.last;
            w.callID = calls().call()->getCallID();
        }
        std::thread([mine, timeout] {
            auto& w = audioWatch();
            std::unique_lock lock(w.mu);
            if (w.fired.wait_for(lock, timeout, [&] { return w.armed != mine; })) return;
            w.armed = 0;
            lock.unlock();
            emit({{"event", "firstAudio"}, {"at", nullptr}});
        }).detach();
        returned("watchAudio", 0);
    };
}

}  // namespace

void addCallCommands(std::map<std::string, Command>& c) {
    addTelephoneCallCommands(c);
    auto& center = yx::platform::NotificationCenter::defaultCenter();
    center.addObserver(kYXIncomingCallNotification, adoptIncomingCall);
    center.addObserver(kYXCallReceivingAudioNotification, onReceivingAudio);

    // {"to", "video": bool, "view": [width, height], "keep": bool}: "keep"
    // places the call beside the current one, which stays current.
    c["call"] = [](const json& args) {
        auto call = YXCall::init();
        const bool keep = args.value("keep", false);
        if (keep)
            call->setDelegate(calls().events);
        else
            calls().adopt(call);
        const bool another = call->isActiveCallExists();
        const std::string to = args.at("to").get<std::string>();
        const YXReturnCode code =
            args.value("video", false)
                ? call->startVideoCallToNumber_videoView(to, containerFor(args))
                : call->startCallToNumber_enableRecording(to, args.value("record", false));
        if (code == 0 && !another) call->audioSessionDidActivate();
        if (!keep) watchVideo(*call);
        returned("call", code, call);
    };
    // {"video": bool, "view": [width, height]}
    c["answer"] = [](const json& args) {
        auto call = calls().call();
        const YXReturnCode code = args.value("video", false)
                                      ? call->answerVideoCall(containerFor(args))
                                      : call->answerCall();
        if (code == 0) call->audioSessionDidActivate();
        watchVideo(*call);
        returned("answer", code);
    };
    // {"code", "reason"}: refuses the ringing call with a status of its own.
    c["decline"] = [](const json& args) {
        auto call = callFor(args);
        returned("decline",
                 call->endCall_reason(args.at("code").get<std::int64_t>(),
                                      args.value("reason", "Declined")),
                 call);
    };
    // {"busy": bool}: tells the caller this side rings (in another call when busy).
    c["ring"] = [](const json& args) {
        auto call = callFor(args);
        returned("ring", call->indicateRinging(args.value("busy", false)), call);
    };
    c["hold"] = [](const json& args) {
        auto call = callFor(args);
        returned("hold", call->holdCall(), call);
    };
    c["unhold"] = [](const json& args) {
        auto call = callFor(args);
        returned("unhold", call->unholdCall(), call);
    };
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
        auto call = callFor(args);
        returned("end", call->endCall(args.value("reason", "User Ended")), call);
    };
    // {"id"}: the call's row: status, direction, and its times in milliseconds
    // (null when unset), so that a test can read the connected duration.
    addPendingCommand(c);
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
    // {"tones": [Hz, ...]}: the call's state, and while it has media the engine's
    // figures ("media"), the received audio ("audio", with the power at each of
    // the tones) and the video views ("video").
    c["stats"] = [](const json& args) {
        auto call = calls().call();
        auto probe = calls().currentProbe();
        json line = callLine("stats", *call);
        line["muted"] = call->isMuted();
        line["recording"] = call->isRecording();
        line["duration"] = call->getCallDuration();
        line["activeCall"] = call->isActiveCallExists();
        probe->addAudio(call->takeReceivedAudio());
        line["audio"] = audioJson(*probe, args.value("tones", json::array()));
        line["video"] = videoJson(*call, *probe);
        call->statistics([line](std::vector<ARDStatsReport> reports) mutable {
            line["media"] = mediaJson(reports);
            emit(line);
            emit({{"event", "result"}, {"cmd", "stats"}});
        });
    };
    addCallMediaCommands(c);
}

void configureCallEngine(const std::string& iceAddress, const std::string& testToneHz) {
    YXCallEngineOptions options;
    if (!iceAddress.empty()) options.iceLocalAddresses = {iceAddress};
    if (!testToneHz.empty()) {
        options.testToneHz = std::stod(testToneHz);
        options.testPatternCamera = true;
        options.keepReceivedAudio = true;
    }
    YXCall::setEngineOptions(std::move(options));
}

}  // namespace chat_client
