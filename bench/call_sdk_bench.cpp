// A call through the whole SDK beside the bare webrtcbin pair, in one run: two
// SDK clients, each in a driver process of its own (tools/chat_client), call each
// other through the relay, with media through coturn on 127.0.0.1 and a tone in
// place of a microphone; the bare pair uses the same sources and the same relay.
// The figures to read are the ratios, printed at the end of the run.
//
//   answer_to_first_audio: seconds from `answerCall` at the callee (the driver's
//     "answer" command) to the first inbound audio packet at the caller, as the
//     caller's driver sees it in its call's media counts; for the bare pair, from
//     the callee's making its answer (the caller having gathered its candidates,
//     as while a call rings) to the first inbound RTP packet (voice only, counted
//     where the SDK's engine counts: entering webrtcbin's rtpbin);
//   video call CPU: CPU seconds per client over a connected video call (the
//     driver process's user + system time; for the bare pair, the process's time
//     halved, both peers running in it). A driver without a camera sends no
//     video; the run then also sets it beside the bare pair's voice-only call.
//
// The video call lasts a few seconds unless asked for more:
//   call_sdk_bench --call-seconds=20 [benchmark flags]

#include "BareWebrtcPair.h"
#include "support/ChatClientProcess.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TurnServer.h"
#include "support/WaitUntil.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using yx::test::ChatClientProcess;
using Line = ChatClientProcess::Line;

constexpr char kA[] = "15550001";
constexpr char kB[] = "15550002";
constexpr std::int32_t kActiveWithSip = 6;

int gCallSeconds = 3;  // --call-seconds

// The means of the two sides, for the ratios printed at the end.
struct Figures {
    double sdkAnswerSeconds = 0, bareAnswerSeconds = 0;
    double sdkCpuPerClient = 0, bareCpuPerPeer = 0, bareVoiceCpuPerPeer = 0;
    bool sdkCarriedVideo = false;
} gFigures;

double mean(const std::vector<double>& v) {
    if (v.empty()) return 0;
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// User + system CPU seconds of another process, from /proc.
// The packets counted so far on a media's inbound streams, in the driver's figures.
std::int64_t packetsIn(const Line& media, const std::string& kind) {
    const auto it = media.find(kind + "In");
    return it == media.end() ? 0 : it->value("packets", std::int64_t{0});
}

std::optional<double> processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i < 14 && fields >> f; ++i) {
    }
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime)) return std::nullopt;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

ChatClientProcess::Match callEvent(std::string what) {
    return [what = std::move(what)](const Line& l) {
        return l.value("event", "") == "call" && l.value("what", "") == what;
    };
}

// The relay, coturn and two logged-in driver processes, started once per benchmark.
class SdkPair {
  public:
    SdkPair() {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }

    // Empty on success, else why not.
    std::string start() {
        if (!turn_.start()) return "no TURN server: " + turn_.error();
        relay_.setTurnServer(yx::test::RelayService::TurnInfo{"127.0.0.1", turn_.port(),
                                                              turn_.username(), turn_.password()});
        a_ = startClient(kA, "pw-a", "440");
        b_ = startClient(kB, "pw-b", "880");
        if (!a_ || !b_) return "a client did not log in";
        return {};
    }

    ChatClientProcess& a() { return *a_; }
    ChatClientProcess& b() { return *b_; }

    // A calls B, B's driver takes the incoming call; false when it did not ring.
    bool ring(bool video) {
        const std::size_t bFrom = b_->lineCount();
        const auto placed = a_->call({{"cmd", "call"}, {"to", kB}, {"video", video}});
        if (!placed || placed->value("code", -1) != 0) return false;
        return b_->waitFor(callEvent("incoming"), bFrom).has_value();
    }

    // A ends; both sides see the end (the next call needs both idle).
    bool hangUp() {
        const std::size_t aFrom = a_->lineCount();
        const std::size_t bFrom = b_->lineCount();
        if (!a_->call({{"cmd", "end"}})) return false;
        return a_->waitFor(callEvent("ended"), aFrom) && b_->waitFor(callEvent("ended"), bFrom);
    }

    // A call's media figures as the driver prints them ("audioIn", "videoIn" ...).
    std::optional<Line> media(ChatClientProcess& c) {
        const auto r = c.call({{"cmd", "media"}});
        if (!r || !(*r)["media"].is_object()) return std::nullopt;
        return (*r)["media"];
    }

  private:
    std::unique_ptr<ChatClientProcess> startClient(const std::string& number,
                                                   const std::string& password,
                                                   const std::string& tone) {
        ChatClientProcess::Options o{YX_CHAT_CLIENT, relay_.port(), files_.caCert,
                                     number,         password,      dir_.path() / number};
        o.extraArguments = {"--call-ice-address", "127.0.0.1", "--call-test-tone", tone};
        auto client = std::make_unique<ChatClientProcess>(std::move(o));
        if (!client->waitFor(ChatClientProcess::state(kActiveWithSip))) return nullptr;
        // A call placed before the TURN server's answer would have no path.
        const bool turnKnown = yx::test::waitUntil(
            [&] {
                const auto frames = relay_.framesFrom(number);
                return std::any_of(frames.begin(), frames.end(), [](const auto& f) {
                    return f.kind == quelnet::E_GET_STUN_TURN_RQT;
                });
            },
            10s);
        return turnKnown ? std::move(client) : nullptr;
    }

    yx::test::TempDir dir_{"yx-call-bench"};
    yx::test::TestCa ca_;
    yx::test::ServerIdentity identity_ = ca_.issueServer();
    yx::test::TestCaFiles files_ = ca_.writeTo(dir_.path(), identity_);
    yx::test::RelayService relay_{{identity_}};
    yx::test::TurnServer turn_;
    std::unique_ptr<ChatClientProcess> a_, b_;
};

// --- through the SDK ---

void BM_AnswerToFirstAudio_SDK(benchmark::State& state) {
    SdkPair pair;
    if (const std::string why = pair.start(); !why.empty()) return state.SkipWithError(why.c_str());
    std::vector<double> seconds;
    for (auto _ : state) {
        if (!pair.ring(false)) return state.SkipWithError("B was not called");
        const std::size_t aFrom = pair.a().lineCount();
        if (!pair.a().call({{"cmd", "watchAudio"}, {"timeoutMs", 10000}}))
            return state.SkipWithError("no watch");
        // The drivers share the machine's monotonic clock with this process.
        const auto start = Clock::now();
        const auto answered = pair.b().call({{"cmd", "answer"}});
        if (!answered || answered->value("code", -1) != 0)
            return state.SkipWithError("B could not answer");
        const auto first = pair.a().waitFor(
            [](const Line& l) { return l.value("event", "") == "firstAudio"; }, aFrom, 15s);
        if (!first || !(*first)["at"].is_number()) return state.SkipWithError("no audio at A");
        const Clock::time_point at{std::chrono::nanoseconds((*first)["at"].get<std::int64_t>())};
        const double s = std::chrono::duration<double>(at - start).count();
        seconds.push_back(s);
        state.SetIterationTime(s);
        if (!pair.hangUp()) return state.SkipWithError("the call did not end on both sides");
    }
    gFigures.sdkAnswerSeconds = mean(seconds);
}
BENCHMARK(BM_AnswerToFirstAudio_SDK)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_VideoCallCpu_SDK(benchmark::State& state) {
    SdkPair pair;
    if (const std::string why = pair.start(); !why.empty()) return state.SkipWithError(why.c_str());
    for (auto _ : state) {
        if (!pair.ring(true)) return state.SkipWithError("B was not called");
        const auto answered = pair.b().call({{"cmd", "answer"}, {"video", true}});
        if (!answered || answered->value("code", -1) != 0)
            return state.SkipWithError("B could not answer");
        const bool flowing = yx::test::waitUntil(
            [&] {
                const auto a = pair.media(pair.a());
                const auto b = pair.media(pair.b());
                return a && b && packetsIn(*a, "audio") > 0 && packetsIn(*b, "audio") > 0;
            },
            20s, 20ms);
        if (!flowing) return state.SkipWithError("no media both ways");
        const auto a0 = processCpuSeconds(pair.a().pid());
        const auto b0 = processCpuSeconds(pair.b().pid());
        const auto videoBefore = pair.media(pair.a());
        std::this_thread::sleep_for(std::chrono::seconds(gCallSeconds));
        const auto a1 = processCpuSeconds(pair.a().pid());
        const auto b1 = processCpuSeconds(pair.b().pid());
        const auto videoAfter = pair.media(pair.a());
        if (!a0 || !b0 || !a1 || !b1) return state.SkipWithError("no CPU figures");
        state.counters["cpu_seconds_caller"] = *a1 - *a0;
        state.counters["cpu_seconds_callee"] = *b1 - *b0;
        // Whether video flowed at all: a host without a camera sends none.
        if (videoBefore && videoAfter) {
            const auto packets = packetsIn(*videoAfter, "video") - packetsIn(*videoBefore, "video");
            state.counters["video_packets_in_at_caller"] = static_cast<double>(packets);
            gFigures.sdkCarriedVideo = packets > 0;
        }
        gFigures.sdkCpuPerClient = ((*a1 - *a0) + (*b1 - *b0)) / 2;
        if (!pair.hangUp()) return state.SkipWithError("the call did not end on both sides");
    }
}
BENCHMARK(BM_VideoCallCpu_SDK)->Iterations(1)->Unit(benchmark::kSecond);

// --- the bare pair ---

void BM_AnswerToFirstAudio_Bare(benchmark::State& state) {
    if (!yx::rtc::createGstPeerConnectionFactory())
        return state.SkipWithError("no GStreamer");  // initialises it
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    std::vector<double> seconds;
    for (auto _ : state) {
        yx::bench::BarePeer a(yx::bench::bareTurnUri(turn), 440, false),
            b(yx::bench::bareTurnUri(turn), 880, false);
        a.far = &b;
        b.far = &a;
        auto offer = a.create("create-offer");
        a.apply("set-local-description", offer);
        b.apply("set-remote-description", offer);
        // As while a call rings: the caller has gathered its candidates (its
        // relay allocation included) before the callee answers.
        const bool gathered = yx::test::waitUntil(
            [&] {
                GstWebRTCICEGatheringState g = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
                g_object_get(a.webrtc, "ice-gathering-state", &g, nullptr);
                return g == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
            },
            10s, 5ms);
        if (!gathered) return state.SkipWithError("the caller did not gather");
        // The callee answers: its answer is made and applied on both sides.
        const auto start = Clock::now();
        auto answer = b.create("create-answer");
        b.apply("set-local-description", answer);
        a.apply("set-remote-description", answer);
        const bool ok = yx::test::waitUntil([&] { return a.inboundRtp.load() > 0; }, 10s, 1ms);
        gst_webrtc_session_description_free(offer);
        gst_webrtc_session_description_free(answer);
        if (!ok) return state.SkipWithError("no audio");
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        seconds.push_back(s);
        state.SetIterationTime(s);
    }
    gFigures.bareAnswerSeconds = mean(seconds);
}
BENCHMARK(BM_AnswerToFirstAudio_Bare)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// state.range(0): 1 with video, 0 voice only (the comparison for an SDK call
// that carried no video: a host without a camera sends none).
void BM_CallCpu_Bare(benchmark::State& state) {
    if (!yx::rtc::createGstPeerConnectionFactory()) return state.SkipWithError("no GStreamer");
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    const bool video = state.range(0) != 0;
    for (auto _ : state) {
        yx::bench::BarePeer a(yx::bench::bareTurnUri(turn), 440, video),
            b(yx::bench::bareTurnUri(turn), 880, video);
        yx::bench::connectBarePair(a, b);
        if (!yx::test::waitUntil([&] { return a.inbound.load() > 0 && b.inbound.load() > 0; },
                                 10s)) {
            return state.SkipWithError("no media");
        }
        const double before = yx::bench::cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(gCallSeconds));
        const double perPeer = (yx::bench::cpuSeconds() - before) / 2;
        state.counters["cpu_seconds_per_peer"] = perPeer;
        (video ? gFigures.bareCpuPerPeer : gFigures.bareVoiceCpuPerPeer) = perPeer;
    }
}
BENCHMARK(BM_CallCpu_Bare)
    ->ArgName("video")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void printRatio(const char* what, double sdk, double bare) {
    if (sdk > 0 && bare > 0)
        std::printf("%-40s SDK / bare = %.2f  (%.4f / %.4f)\n", what, sdk / bare, sdk, bare);
    else
        std::printf("%-40s no ratio (a side was skipped or filtered out)\n", what);
}

}  // namespace

int main(int argc, char** argv) {
    // Our own flag first; the rest is Google Benchmark's.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        constexpr char kFlag[] = "--call-seconds=";
        if (i > 0 && std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
            gCallSeconds = std::max(1, std::atoi(argv[i] + sizeof kFlag - 1));
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nvideo call of %d s; ratios:\n", gCallSeconds);
    printRatio("answerCall to first inbound audio", gFigures.sdkAnswerSeconds,
               gFigures.bareAnswerSeconds);
    if (gFigures.sdkCarriedVideo || gFigures.sdkCpuPerClient == 0) {
        printRatio("video call CPU per client", gFigures.sdkCpuPerClient, gFigures.bareCpuPerPeer);
    } else {
        std::printf(
            "the SDK's video call carried no video (no camera): its CPU is set beside\n"
            "the bare pair's voice call, and beside its video call for reference\n");
        printRatio("call CPU per client, bare voice-only", gFigures.sdkCpuPerClient,
                   gFigures.bareVoiceCpuPerPeer);
        printRatio("call CPU per client, bare with video", gFigures.sdkCpuPerClient,
                   gFigures.bareCpuPerPeer);
    }
    return 0;
}
