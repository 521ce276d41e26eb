// A call through the whole SDK beside the bare webrtcbin pair, in one run: two
// SDK clients, each in a driver process of its own (tools/chat_client), call each
// other through the relay, with media through coturn on 127.0.0.1 and a tone in
// place of a microphone; the bare pair uses the same sources and the same relay.
// The figures are printed side by side at the end of the run, with their ratios.
//
//   answer to first audio: seconds from `answerCall` at the callee (the driver's
//     "answer" command, after the call has rung for a second, as a person takes
//     at least that long) to the first inbound audio packet at the caller, as the
//     caller's driver sees it in its call's media counts; for the bare pair, from
//     the callee's making its answer (the caller having gathered its candidates,
//     as while a call rings) to the first inbound RTP packet (voice only, counted
//     where the SDK's engine counts: entering webrtcbin's rtpbin);
//   video call CPU: CPU seconds per client over a connected video call (the
//     driver process's user + system time; for the bare pair, the process's time
//     halved, both peers running in it), each bare peer sending video of the
//     size and rate its SDK side (caller or callee) reported sending. The SDK's video figures come
//     from its statistics: a run whose query fails, or that shows no video
//     going out, fails.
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
#include <cmath>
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
// How long a call rings before it is answered: a person takes at least this long.
constexpr auto kRingTime = 1s;

// The means of the two sides, for the table printed at the end.
struct Figures {
    double sdkAnswerSeconds = 0, bareAnswerSeconds = 0;  // means
    std::vector<double> sdkAnswers, bareAnswers;         // each iteration
    double sdkCpuPerClient = 0, bareCpuPerPeer = 0;
    // The video the SDK's caller and callee sent (from their statistics), which the
    // bare pair's two peers send too.
    std::optional<yx::bench::BareVideo> sdkVideo[2];
    yx::bench::BareVideo bareVideo[2];
} gFigures;

double mean(const std::vector<double>& v) {
    if (v.empty()) return 0;
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// The packets counted so far on a media's inbound streams, in the driver's figures.
std::int64_t packetsIn(const Line& media, const std::string& kind) {
    const auto it = media.find(kind + "In");
    return it == media.end() ? 0 : it->value("packets", std::int64_t{0});
}

// User + system CPU seconds of another process, from /proc.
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
        std::this_thread::sleep_for(kRingTime);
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
    gFigures.sdkAnswers = seconds;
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
                return a && b && packetsIn(*a, "audio") > 0 && packetsIn(*b, "audio") > 0 &&
                       packetsIn(*a, "video") > 0 && packetsIn(*b, "video") > 0;
            },
            20s, 20ms);
        if (!flowing) return state.SkipWithError("no audio and video both ways");
        const auto a0 = processCpuSeconds(pair.a().pid());
        const auto b0 = processCpuSeconds(pair.b().pid());
        std::this_thread::sleep_for(std::chrono::seconds(gCallSeconds));
        const auto a1 = processCpuSeconds(pair.a().pid());
        const auto b1 = processCpuSeconds(pair.b().pid());
        if (!a0 || !b0 || !a1 || !b1) return state.SkipWithError("no CPU figures");
        // What each side sends by now, from its statistics: the bare pair's peers
        // send the same.
        for (auto [client, side] : {std::pair{&pair.a(), 0}, std::pair{&pair.b(), 1}}) {
            const char* name = side == 0 ? "caller" : "callee";
            const auto sent = pair.media(*client);
            if (!sent)
                return state.SkipWithError(
                    (std::string("the ") + name + "'s statistics query failed").c_str());
            const Line out = sent->value("videoOut", Line::object());
            if (out.value("width", 0) <= 0 || out.value("fps", 0) <= 0)
                return state.SkipWithError(
                    (std::string("the ") + name +
                     "'s statistics show no video going out: " + sent->dump())
                        .c_str());
            gFigures.sdkVideo[side] = yx::bench::BareVideo{
                out.value("width", 0), out.value("height", 0), out.value("fps", 0)};
        }
        state.counters["cpu_seconds_caller"] = *a1 - *a0;
        state.counters["cpu_seconds_callee"] = *b1 - *b0;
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
    gFigures.bareAnswers = seconds;
}
BENCHMARK(BM_AnswerToFirstAudio_Bare)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Each peer sends video of the size and rate its SDK side sent (the SDK benchmark
// runs first), or 640x480 at 30 frames a second when it did not run.
void BM_VideoCallCpu_Bare(benchmark::State& state) {
    if (!yx::rtc::createGstPeerConnectionFactory()) return state.SkipWithError("no GStreamer");
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    for (int side : {0, 1})
        gFigures.bareVideo[side] = gFigures.sdkVideo[side].value_or(yx::bench::BareVideo{});
    for (auto _ : state) {
        yx::bench::BarePeer a(yx::bench::bareTurnUri(turn), 440, true, gFigures.bareVideo[0]),
            b(yx::bench::bareTurnUri(turn), 880, true, gFigures.bareVideo[1]);
        yx::bench::connectBarePair(a, b);
        if (!yx::test::waitUntil([&] { return a.inbound.load() > 0 && b.inbound.load() > 0; },
                                 10s)) {
            return state.SkipWithError("no media");
        }
        const double before = yx::bench::cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(gCallSeconds));
        const double perPeer = (yx::bench::cpuSeconds() - before) / 2;
        state.counters["cpu_seconds_per_peer"] = perPeer;
        gFigures.bareCpuPerPeer = perPeer;
    }
}
BENCHMARK(BM_VideoCallCpu_Bare)->Iterations(1)->Unit(benchmark::kSecond);

// One row of the closing table: the two figures and their ratio.
void printRow(const char* what, double sdk, double bare, const char* unit) {
    if (sdk > 0 && bare > 0)
        std::printf("%-34s %9.3f %s %9.3f %s %8.2f\n", what, sdk, unit, bare, unit, sdk / bare);
    else
        std::printf("%-34s %9s %s %9s %s %8s (a side was skipped or filtered out)\n", what,
                    sdk > 0 ? std::to_string(sdk).c_str() : "-", unit,
                    bare > 0 ? std::to_string(bare).c_str() : "-", unit, "-");
}

// Each iteration's figure in milliseconds, sorted: one slow outlier on a busy
// machine moves the mean a long way.
std::string samplesText(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::string text;
    for (double x : v) text += (text.empty() ? "" : " ") + std::to_string(std::lround(x * 1000));
    return text.empty() ? "-" : text;
}

std::string videoText(const std::optional<yx::bench::BareVideo>& v) {
    if (!v) return "-";
    return std::to_string(v->width) + "x" + std::to_string(v->height) + "@" +
           std::to_string(v->fps);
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
    std::printf("\n%-34s %11s %11s %8s\n", "", "SDK", "bare", "SDK/bare");
    printRow("answer to first inbound audio", gFigures.sdkAnswerSeconds, gFigures.bareAnswerSeconds,
             "s");
    std::printf("%-34s SDK %s ms; bare %s ms\n", "  each iteration, sorted",
                samplesText(gFigures.sdkAnswers).c_str(),
                samplesText(gFigures.bareAnswers).c_str());
    printRow("video call CPU per client", gFigures.sdkCpuPerClient, gFigures.bareCpuPerPeer, "s");
    for (int side : {0, 1})
        std::printf(
            "%-34s %11s %11s\n",
            side == 0 ? "video sent by the caller (w x h @ fps)"
                      : "video sent by the callee (w x h @ fps)",
            videoText(gFigures.sdkVideo[side]).c_str(),
            gFigures.bareCpuPerPeer > 0 ? videoText(gFigures.bareVideo[side]).c_str() : "-");
    std::printf("(video call of %d s; CPU in seconds per client over it)\n", gCallSeconds);
    return 0;
}
