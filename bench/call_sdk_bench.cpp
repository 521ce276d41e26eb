// A call through the whole SDK beside the bare webrtcbin pair, in one run: two
// SDK clients, each in a driver process of its own (tools/chat_client), call each
// other through the relay, with media through coturn on 127.0.0.1 and a tone in
// place of a microphone; the bare pair uses the same sources and the same relay.
// The figures are printed side by side at the end of the run, with their ratios.
//
//   answer to first audio: seconds from the answer to the first decoded far-end
//     audio at the caller, both sides measured alike. The call has rung for a
//     second (a person takes at least that long), the callee holding the offer and
//     the caller its candidates; then this process stamps the start and tells the
//     callee to answer through a pipe: for the SDK, the driver's "answer" command
//     (`answerCall`), for the bare pair, an "answer" line to the callee peer's
//     process (bare_webrtc_peer, which, like a driver, holds one call after
//     another: a process's first call costs more than the next). The answer and
//     the callee's candidates reach the caller's process through this one (the
//     SDK's through the relay service here, the bare pair's through its pipes),
//     and the caller's process stamps its first decoded audio on the monotonic
//     clock all processes share: the SDK's "CallReceivingAudioNotification" as the
//     driver gets it, the bare peer's first buffer at its sink. Neither side
//     polls: a statistics query every few milliseconds, as the SDK's figure once
//     came from, cost its call a tenth of that figure on two busy cores and came
//     one look late. Both bare peers in this process, the callee's answer handed
//     to the caller here as soon as the caller had gathered, was the bare figure
//     before; it is still printed for reference, but it is not like for like: two
//     clients never share a process, and their signalling always crosses a
//     process boundary (and there no ring);
//   video call CPU: CPU seconds per client over a connected video call (the
//     driver process's user + system time; for the bare pair, each peer's process
//     likewise: the bare peers run in a helper program each, bare_webrtc_peer, as
//     two clients run in two processes), each bare peer sending video of the
//     size and rate its SDK side (caller or callee) reported sending in the SDK
//     call just before. Both bare peers in this process, its time halved, was
//     the bare figure before; it is still printed for reference, but it is not
//     like for like: two clients never share a process, and there a wake-up that
//     hands media from one peer's thread to another's never switches memory maps.
//     The SDK's video figures come from its statistics: a run whose query fails,
//     or that shows no video going out, fails.
//     The machine's speed drifts over seconds, so one call of each side says
//     little: the figure comes from several rounds, each an SDK call and then a
//     bare call, so a slow or fast phase of the machine falls on both sides
//     alike. Each round's figures, ratio and video sizes are printed, and the
//     table gives the median of the rounds' ratios (and of each side's figures).
//     Each round ends with an SDK call and a bare call at the same moment, on the
//     same cores, measured over the same seconds: the machine's drift falls on
//     both alike within the round, not only over many rounds. The two calls share
//     the cores, as no client's calls do, so this figure stands beside the one
//     of calls in turn rather than in place of it.
//
// Each video call lasts a few seconds, in five rounds, unless asked otherwise;
// the answer figures take every iteration of every repetition, so more samples
// come with --benchmark_repetitions:
//   call_sdk_bench --call-seconds=10 --cpu-rounds=7 [benchmark flags]

#include "BareWebrtcPair.h"
#include "support/ChatClientProcess.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TurnServer.h"
#include "support/WaitUntil.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using yx::test::ChatClientProcess;
using Line = ChatClientProcess::Line;

constexpr char kA[] = "15550001";
constexpr char kB[] = "15550002";
constexpr std::int32_t kActiveWithSip = 6;

int gCallSeconds = 3;  // --call-seconds
int gCpuRounds = 5;    // --cpu-rounds
// --driver-logs=DIR: each driver logs verbosely to DIR/<number>.log (for a hunt
// after a failed round; the logging costs the drivers CPU, so not for figures).
std::string gDriverLogs;
// How long a call rings before it is answered: a person takes at least this long.
constexpr auto kRingTime = 1s;

// Every measured call starts once the previous call's clean-up is over (the SDK's
// engine works for a closed call a while after it ends; the bare peers' clean-up
// is their pipeline's, over before the next starts), so that no side is charged for
// the call before: a round started within that time took the previous SDK call's
// heap trim into its own figures. Both sides wait alike.
void awaitPreviousCallsCleanUp() {
    std::this_thread::sleep_for(yx::rtc::kClosedCallWork + 250ms);
}

// One round of the video-call CPU comparison: an SDK call, then a bare call, then
// the two at the same moment.
struct CpuRound {
    double sdkCaller = 0, sdkCallee = 0;  // each driver process
    double barePerPeer = 0;               // each bare peer in its own process
    double bareOneProcess = 0;            // both bare peers in this process, halved
    // An SDK call and a bare call connected at the same time, on the same cores,
    // measured over the same seconds: per client and per peer.
    double sdkTogether = 0, bareTogether = 0;
    // The video the SDK's caller and callee sent (from their statistics), which the
    // bare pair's two peers send too.
    yx::bench::BareVideo video[2];

    double sdkPerClient() const { return (sdkCaller + sdkCallee) / 2; }
    double ratio() const { return sdkPerClient() / barePerPeer; }
    double ratioTogether() const { return sdkTogether / bareTogether; }
};

// The figures of the two sides, for the table printed at the end.
struct Figures {
    // Each iteration of each repetition: the SDK, the bare peers each in a process
    // of its own, and both bare peers in this process (for reference).
    std::vector<double> sdkAnswers, bareAnswers, bareOneProcessAnswers;
    std::vector<CpuRound> cpuRounds;  // each completed round
    int cpuRoundsWanted = 0;          // gCpuRounds for each repetition begun
} gFigures;

double mean(const std::vector<double>& v) {
    if (v.empty()) return 0;
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The medians over the rounds of each figure and of the rounds' ratios (the
// ratios' median is not the ratio of the sides' medians).
struct CpuMedians {
    double sdkCaller = 0, sdkCallee = 0, sdk = 0, bare = 0, ratio = 0;
    double bareOneProcess = 0, ratioOneProcess = 0;
    double sdkTogether = 0, bareTogether = 0, ratioTogether = 0;
};
CpuMedians cpuMedians(const std::vector<CpuRound>& rounds) {
    std::vector<double> caller, callee, sdk, bare, ratios, one, oneRatios;
    std::vector<double> sdkTogether, bareTogether, togetherRatios;
    for (const CpuRound& r : rounds) {
        caller.push_back(r.sdkCaller);
        callee.push_back(r.sdkCallee);
        sdk.push_back(r.sdkPerClient());
        bare.push_back(r.barePerPeer);
        ratios.push_back(r.ratio());
        one.push_back(r.bareOneProcess);
        oneRatios.push_back(r.sdkPerClient() / r.bareOneProcess);
        sdkTogether.push_back(r.sdkTogether);
        bareTogether.push_back(r.bareTogether);
        togetherRatios.push_back(r.ratioTogether());
    }
    return {median(caller),       median(callee),        median(sdk),       median(bare),
            median(ratios),       median(one),           median(oneRatios), median(sdkTogether),
            median(bareTogether), median(togetherRatios)};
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
    const yx::test::TurnServer& turn() const { return turn_; }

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
        if (!gDriverLogs.empty()) {
            o.verbose = true;
            o.launcher = {"sh", "-c", "exec \"$@\" 2>>\"" + gDriverLogs + "/" + number + ".log\"",
                          "sh"};
        }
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
        awaitPreviousCallsCleanUp();
    }
    // Every repetition's iterations count (--benchmark_repetitions).
    gFigures.sdkAnswers.insert(gFigures.sdkAnswers.end(), seconds.begin(), seconds.end());
}
BENCHMARK(BM_AnswerToFirstAudio_SDK)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One bare peer in a process of its own (bare_webrtc_peer). Its description and
// candidates go to its far peer's input through this process, as the SDK's
// signalling goes through the relay service in this process; what it tells of
// itself (its gathering done, its ringing, its first audio, its media coming)
// stays here.
class BarePeerProcess {
  public:
    enum class Role {
        kOffers,   // offers at once
        kAnswers,  // answers the offer at once
        kRings,    // takes the offer and rings: answers on answer()
    };

    BarePeerProcess() = default;
    BarePeerProcess(const BarePeerProcess&) = delete;
    BarePeerProcess& operator=(const BarePeerProcess&) = delete;
    // Ends the peer: the end of its input, then SIGKILL by pid if it lingers.
    ~BarePeerProcess() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            int status = 0;
            const bool gone =
                yx::test::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5s);
            if (!gone) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (reader_.joinable()) reader_.join();
        if (out_ >= 0) ::close(out_);
    }

    // Starts the peer, sending audio and, when given, video; its lines go to
    // `far`, which must be started first when this one offers.
    bool start(BarePeerProcess& far, const std::string& turnUri, int tone,
               const std::optional<yx::bench::BareVideo>& video, Role role) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return false;
        }
        std::vector<std::string> args{YX_BARE_PEER, "--turn=" + turnUri,
                                      "--tone=" + std::to_string(tone)};
        if (video)
            args.push_back("--video=" + std::to_string(video->width) + "x" +
                           std::to_string(video->height) + "@" + std::to_string(video->fps));
        if (role == Role::kOffers) args.emplace_back("--offer");
        if (role == Role::kRings) args.emplace_back("--ring");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        far_ = &far;
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        {
            std::lock_guard lock(writeMutex_);
            in_ = toChild[1];
        }
        out_ = fromChild[0];
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        reader_ = std::thread([this] { readLines(); });
        return true;
    }

    // A ringing peer (Role::kRings) makes its answer.
    void answer() { write(R"({"answer":true})"); }
    // Ends the peer's call and waits until it is gone; false if it did not go.
    bool endCall() {
        write(R"({"end":true})");
        return yx::test::waitUntil([&] { return ended_.load(); }, 10s);
    }
    // Starts the peer's next call, once both peers' calls have ended (so that no
    // line of the one before reaches it): the callee first, as the caller offers
    // at once.
    void nextCall() {
        ended_ = false;
        write(R"({"call":true})");
    }

    pid_t pid() const { return pid_; }
    bool receiving() const { return inbound_.load(); }
    bool gathered() const { return gathered_.load(); }
    bool ringing() const { return ringing_.load(); }
    // The moment of the first decoded audio buffer (steady clock, ns; 0: not yet).
    std::int64_t firstAudioNs() const { return firstAudioNs_.load(); }

  private:
    void write(const std::string& line) {
        std::lock_guard lock(writeMutex_);
        if (in_ < 0) return;
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void readLines() {
        std::string pending;
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(out_, chunk, sizeof chunk)) > 0) {
            pending.append(chunk, static_cast<std::size_t>(n));
            std::size_t end = 0;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                const Line l = Line::parse(line, nullptr, false);
                if (!l.is_object()) continue;
                if (l.contains("ended")) {  // what follows is the next call's
                    inbound_ = gathered_ = ringing_ = false;
                    firstAudioNs_ = 0;
                    ended_ = true;
                } else if (l.contains("inbound")) {
                    inbound_ = true;
                } else if (l.contains("gathered")) {
                    gathered_ = true;
                } else if (l.contains("ringing")) {
                    ringing_ = true;
                } else if (l.contains("firstAudio")) {
                    firstAudioNs_ = l.value("firstAudio", std::int64_t{0});
                } else {
                    far_->write(line);
                }
            }
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    BarePeerProcess* far_ = nullptr;
    std::mutex writeMutex_;
    std::atomic<bool> inbound_{false}, gathered_{false}, ringing_{false}, ended_{false};
    std::atomic<std::int64_t> firstAudioNs_{0};
    std::thread reader_;
};

// --- the bare pair ---

// Each bare peer in a process of its own, as each SDK client is, holding one
// call after another as the SDK's driver processes do (a process's first call
// runs code and touches memory no later call does). Each call rings as the SDK's
// does (the callee has the offer, the caller its candidates, and a person takes
// kRingTime to answer), then an "answer" line on the callee's input makes its
// answer, which goes to the caller through this process as the SDK's goes through
// the relay service here. The caller stamps its first decoded audio.
void BM_AnswerToFirstAudio_Bare(benchmark::State& state) {
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    const std::string uri = yx::bench::bareTurnUri(turn);
    using Role = BarePeerProcess::Role;
    BarePeerProcess a, b;
    // The callee first: the caller's offer goes to it at once.
    if (!b.start(a, uri, 880, std::nullopt, Role::kRings) ||
        !a.start(b, uri, 440, std::nullopt, Role::kOffers))
        return state.SkipWithError("a bare peer did not start");
    bool first = true;
    std::vector<double> seconds;
    for (auto _ : state) {
        if (!first) {
            b.nextCall();
            a.nextCall();
        }
        first = false;
        if (!yx::test::waitUntil([&] { return b.ringing(); }, 10s))
            return state.SkipWithError("the callee did not take the offer");
        std::this_thread::sleep_for(kRingTime);
        // A call rings long enough for the caller's candidates (its relay
        // allocation included); a slow machine may need longer.
        if (!yx::test::waitUntil([&] { return a.gathered(); }, 10s))
            return state.SkipWithError("the caller did not gather");
        // The peers share the machine's monotonic clock with this process.
        const auto start = Clock::now();
        b.answer();
        if (!yx::test::waitUntil([&] { return a.firstAudioNs() != 0; }, 10s))
            return state.SkipWithError("no audio");
        const Clock::time_point at{std::chrono::nanoseconds(a.firstAudioNs())};
        const double s = std::chrono::duration<double>(at - start).count();
        seconds.push_back(s);
        state.SetIterationTime(s);
        if (!a.endCall() || !b.endCall()) return state.SkipWithError("a bare call did not end");
        awaitPreviousCallsCleanUp();
    }
    // Every repetition's iterations count (--benchmark_repetitions).
    gFigures.bareAnswers.insert(gFigures.bareAnswers.end(), seconds.begin(), seconds.end());
}
BENCHMARK(BM_AnswerToFirstAudio_Bare)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Both bare peers in this process, the figure this benchmark compared with before
// the bare peers had processes of their own, printed for reference: the answer and
// the candidates are handed from one peer to the other here, through no channel,
// and the callee answers as soon as the caller has gathered (no ring).
void BM_AnswerToFirstAudio_BareOneProcess(benchmark::State& state) {
    if (!yx::rtc::createGstPeerConnectionFactory())
        return state.SkipWithError("no GStreamer");  // initialises it
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    std::vector<double> seconds;
    for (auto _ : state) {
        awaitPreviousCallsCleanUp();  // the previous iteration's peers went at its end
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
        // The stamp is the sink's; this only learns that it is there.
        const bool ok = yx::test::waitUntil([&] { return a.firstAudioNs.load() != 0; }, 10s);
        gst_webrtc_session_description_free(offer);
        gst_webrtc_session_description_free(answer);
        if (!ok) return state.SkipWithError("no audio");
        const Clock::time_point at{std::chrono::nanoseconds(a.firstAudioNs.load())};
        const double s = std::chrono::duration<double>(at - start).count();
        seconds.push_back(s);
        state.SetIterationTime(s);
    }
    // Every repetition's iterations count (--benchmark_repetitions).
    gFigures.bareOneProcessAnswers.insert(gFigures.bareOneProcessAnswers.end(), seconds.begin(),
                                          seconds.end());
}
BENCHMARK(BM_AnswerToFirstAudio_BareOneProcess)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// --- video call CPU ---

// The CPU seconds each of these processes spends over gCallSeconds from now, in
// their order; nullopt when a figure could not be read.
std::optional<std::vector<double>> cpuOverCall(std::initializer_list<pid_t> pids) {
    std::vector<double> spent;
    for (pid_t pid : pids) {
        const auto before = processCpuSeconds(pid);
        if (!before) return std::nullopt;
        spent.push_back(-*before);
    }
    std::this_thread::sleep_for(std::chrono::seconds(gCallSeconds));
    auto it = spent.begin();
    for (pid_t pid : pids) {
        const auto after = processCpuSeconds(pid);
        if (!after) return std::nullopt;
        *it++ += *after;
    }
    return spent;
}

// A video call through the SDK, from A to B, until audio and video flow both ways.
// Empty on success, else why not.
std::string connectSdkVideoCall(SdkPair& pair) {
    if (!pair.ring(true)) return "B was not called";
    const auto answered = pair.b().call({{"cmd", "answer"}, {"video", true}});
    if (!answered || answered->value("code", -1) != 0) return "B could not answer";
    const bool flowing = yx::test::waitUntil(
        [&] {
            const auto a = pair.media(pair.a());
            const auto b = pair.media(pair.b());
            return a && b && packetsIn(*a, "audio") > 0 && packetsIn(*b, "audio") > 0 &&
                   packetsIn(*a, "video") > 0 && packetsIn(*b, "video") > 0;
        },
        20s, 20ms);
    return flowing ? std::string{} : "no audio and video both ways";
}

// A video call between two bare peers, each in a process of its own and each
// sending the video its SDK side sent in the round, until audio and video flow
// both ways. Empty on success, else why not.
std::string connectBareVideoCall(const yx::test::TurnServer& turn, const CpuRound& round,
                                 BarePeerProcess& a, BarePeerProcess& b) {
    const std::string uri = yx::bench::bareTurnUri(turn);
    // The answerer first: the offerer's offer goes to it at once.
    using Role = BarePeerProcess::Role;
    if (!b.start(a, uri, 880, round.video[1], Role::kAnswers) ||
        !a.start(b, uri, 440, round.video[0], Role::kOffers))
        return "a bare peer did not start";
    if (!yx::test::waitUntil([&] { return a.receiving() && b.receiving(); }, 10s))
        return "no audio and video both ways between the bare peers";
    return {};
}

// One video call through the SDK: fills the round's CPU figures for the caller's
// and callee's drivers over gCallSeconds of flowing media, and the video each
// sent. Empty on success, else why not.
std::string sdkVideoCall(SdkPair& pair, CpuRound& round) {
    if (const std::string why = connectSdkVideoCall(pair); !why.empty()) return why;
    const auto spent = cpuOverCall({pair.a().pid(), pair.b().pid()});
    if (!spent) return "no CPU figures";
    // What each side sends by now, from its statistics: the bare pair's peers
    // send the same.
    for (auto [client, side] : {std::pair{&pair.a(), 0}, std::pair{&pair.b(), 1}}) {
        const std::string name = side == 0 ? "caller" : "callee";
        const auto sent = pair.media(*client);
        if (!sent) return "the " + name + "'s statistics query failed";
        const Line out = sent->value("videoOut", Line::object());
        if (out.value("width", 0) <= 0 || out.value("fps", 0) <= 0)
            return "the " + name + "'s statistics show no video going out: " + sent->dump();
        round.video[side] = yx::bench::BareVideo{out.value("width", 0), out.value("height", 0),
                                                 out.value("fps", 0)};
    }
    round.sdkCaller = (*spent)[0];
    round.sdkCallee = (*spent)[1];
    if (!pair.hangUp()) return "the call did not end on both sides";
    return {};
}

// One video call between two bare peers, each in a process of its own: fills the
// round's CPU figure per peer. Like for like with the SDK's clients, each a driver
// process of its own, measured the same way (/proc). Empty on success, else why not.
std::string bareVideoCall(const yx::test::TurnServer& turn, CpuRound& round) {
    BarePeerProcess a, b;
    if (const std::string why = connectBareVideoCall(turn, round, a, b); !why.empty()) return why;
    const auto spent = cpuOverCall({a.pid(), b.pid()});
    if (!spent) return "no CPU figures of the bare peers";
    round.barePerPeer = ((*spent)[0] + (*spent)[1]) / 2;
    return {};
}

// An SDK call and a bare call (peers in processes of their own, sending the
// round's video) connected at the same time and measured over the same seconds:
// whatever the machine does in those seconds, a slower phase or another process
// waking, falls on both sides alike, which calls in turn can only even out over
// many rounds. The side connected first alternates from round to round. Fills the
// round's same-moment figures. Empty on success, else why not.
std::string videoCallsTogether(SdkPair& pair, const yx::test::TurnServer& turn, CpuRound& round,
                               bool bareFirst) {
    BarePeerProcess a, b;
    std::string why = bareFirst ? connectBareVideoCall(turn, round, a, b) : std::string{};
    const bool sdkUp = why.empty() && (why = connectSdkVideoCall(pair)).empty();
    if (sdkUp && !bareFirst) why = connectBareVideoCall(turn, round, a, b);
    if (why.empty()) {
        const auto spent = cpuOverCall({pair.a().pid(), pair.b().pid(), a.pid(), b.pid()});
        if (spent) {
            round.sdkTogether = ((*spent)[0] + (*spent)[1]) / 2;
            round.bareTogether = ((*spent)[2] + (*spent)[3]) / 2;
        } else {
            why = "no CPU figures";
        }
    }
    if (sdkUp && !pair.hangUp() && why.empty()) why = "the call did not end on both sides";
    return why.empty() ? why : "at the same moment: " + why;
}

// The same call between two bare peers in this process, its CPU halved: the
// figure this benchmark compared with before its bare peers had processes of their
// own. Printed beside the other for reference: the peers share one address space
// (a hand-off between their threads switches no memory map), as two clients never do.
std::string bareVideoCallOneProcess(const yx::test::TurnServer& turn, CpuRound& round) {
    yx::bench::BarePeer a(yx::bench::bareTurnUri(turn), 440, true, round.video[0]),
        b(yx::bench::bareTurnUri(turn), 880, true, round.video[1]);
    yx::bench::connectBarePair(a, b);
    if (!yx::test::waitUntil([&] { return a.receivingAll() && b.receivingAll(); }, 10s))
        return "no audio and video both ways between the bare peers in one process";
    const double before = yx::bench::cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(gCallSeconds));
    round.bareOneProcess = (yx::bench::cpuSeconds() - before) / 2;
    return {};
}

// gCpuRounds rounds of an SDK call, then a bare call with a process per peer, then
// one with both peers in this process (for reference), then an SDK call and a bare
// call at the same moment.
void BM_VideoCallCpu(benchmark::State& state) {
    if (!yx::rtc::createGstPeerConnectionFactory())
        return state.SkipWithError("no GStreamer");  // initialises it
    SdkPair pair;
    if (const std::string why = pair.start(); !why.empty()) return state.SkipWithError(why.c_str());
    // A client's first video call captures at the resolution stored so far (none
    // in a new store: the smallest), and the call stores the one later calls use:
    // one call first, unmeasured, so that every round sends what a user's calls
    // usually send.
    {
        CpuRound warmUp;
        if (const std::string why = sdkVideoCall(pair, warmUp); !why.empty())
            return state.SkipWithError(("first call: " + why).c_str());
    }
    for (auto _ : state) {
        gFigures.cpuRoundsWanted += gCpuRounds;
        for (int i = 1; i <= gCpuRounds; ++i) {
            CpuRound round;
            awaitPreviousCallsCleanUp();
            std::string why = sdkVideoCall(pair, round);
            if (why.empty()) {
                awaitPreviousCallsCleanUp();
                why = bareVideoCall(pair.turn(), round);
            }
            if (why.empty()) {
                awaitPreviousCallsCleanUp();
                why = bareVideoCallOneProcess(pair.turn(), round);
            }
            if (why.empty()) {
                awaitPreviousCallsCleanUp();
                why = videoCallsTogether(pair, pair.turn(), round, i % 2 == 0);
            }
            if (!why.empty())
                return state.SkipWithError(("round " + std::to_string(i) + ": " + why).c_str());
            gFigures.cpuRounds.push_back(round);
        }
    }
    // Medians over the rounds.
    const CpuMedians m = cpuMedians(gFigures.cpuRounds);
    state.counters["cpu_seconds_caller"] = m.sdkCaller;
    state.counters["cpu_seconds_callee"] = m.sdkCallee;
    state.counters["sdk_cpu_seconds_per_client"] = m.sdk;
    state.counters["bare_cpu_seconds_per_peer"] = m.bare;
    state.counters["ratio"] = m.ratio;
    state.counters["bare_one_process_cpu_seconds_per_peer"] = m.bareOneProcess;
    state.counters["same_moment_ratio"] = m.ratioTogether;
    // Every side gives its relay allocations back as its call closes: one left
    // over would refuse a later call whose socket gets the same port.
    awaitPreviousCallsCleanUp();
    const auto [made, released] = yx::test::TurnServer::allocations(pair.turn().logText());
    state.counters["relay_allocations"] = static_cast<double>(made.size());
    state.counters["relay_allocations_kept"] = static_cast<double>(
        std::ranges::count_if(made, [&](const std::string& s) { return !released.contains(s); }));
}
BENCHMARK(BM_VideoCallCpu)->Iterations(1)->Unit(benchmark::kSecond);

// One row of the closing table: the two figures and their ratio (by default the
// one of these figures), and a note after them.
void printRow(const char* what, double sdk, double bare, const char* unit,
              std::optional<double> ratio = std::nullopt, const std::string& note = {}) {
    if (sdk > 0 && bare > 0)
        std::printf("%-38s %9.3f %s %9.3f %s %8.2f%s%s\n", what, sdk, unit, bare, unit,
                    ratio.value_or(sdk / bare), note.empty() ? "" : "  ", note.c_str());
    else
        std::printf("%-38s %9s %s %9s %s %8s (a side was skipped or filtered out)\n", what,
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

std::string videoText(const yx::bench::BareVideo& v) {
    return std::to_string(v.width) + "x" + std::to_string(v.height) + "@" + std::to_string(v.fps);
}

// The answer-to-first-audio rows: the mean, the median and each iteration of the
// SDK and of the bare peers each in a process of their own; then the same of the
// bare peers in one process, for reference (the baseline before).
void printAnswerToFirstAudio() {
    const auto& sdk = gFigures.sdkAnswers;
    const auto& bare = gFigures.bareAnswers;
    const auto& one = gFigures.bareOneProcessAnswers;
    printRow("answer to first inbound audio", mean(sdk), mean(bare), "s");
    // Either side now and then loses libnice's race between its first check and the
    // far end's TURN permission, and waits half a second for the retransmission:
    // the median shows the usual call beside the mean.
    printRow("answer to first inbound audio, median", median(sdk), median(bare), "s");
    std::printf("%-38s SDK %s ms; bare %s ms\n", "  each iteration, sorted",
                samplesText(sdk).c_str(), samplesText(bare).c_str());
    const std::string note = "(for reference: the peers sharing a process, no ring)";
    printRow("  bare peers in one process", mean(sdk), mean(one), "s", {}, note);
    printRow("  bare peers in one process, median", median(sdk), median(one), "s", {}, note);
    std::printf("%-38s bare %s ms\n", "  each iteration, sorted", samplesText(one).c_str());
}

// The video-call CPU rows: the medians over the rounds (of each side's figure,
// and of the rounds' ratios), then each round with the video the caller and the
// callee sent in it, and the video of the last round on both sides.
// The medians need every round of every repetition: a run cut short by a failed
// call shows none.
void printVideoCallCpu() {
    const auto& rounds = gFigures.cpuRounds;
    const CpuMedians m =
        !rounds.empty() && static_cast<int>(rounds.size()) == gFigures.cpuRoundsWanted
            ? cpuMedians(rounds)
            : CpuMedians{};
    printRow("video call CPU per client, median", m.sdk, m.bare, "s", m.ratio);
    printRow(
        "  min",
        rounds.empty() ? 0 : std::ranges::min(rounds, {}, &CpuRound::sdkPerClient).sdkPerClient(),
        rounds.empty() ? 0 : std::ranges::min(rounds, {}, &CpuRound::barePerPeer).barePerPeer, "s");
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const std::string what = "  round " + std::to_string(i + 1);
        const std::string video =
            "caller " + videoText(rounds[i].video[0]) + ", callee " + videoText(rounds[i].video[1]);
        printRow(what.c_str(), rounds[i].sdkPerClient(), rounds[i].barePerPeer, "s", {}, video);
    }
    printRow("video call CPU, same moment, median", m.sdkTogether, m.bareTogether, "s",
             m.ratioTogether, "(median of the rounds' ratios)");
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const std::string what = "  round " + std::to_string(i + 1);
        printRow(what.c_str(), rounds[i].sdkTogether, rounds[i].bareTogether, "s");
    }
    printRow("  bare peers in one process, median", m.sdk, m.bareOneProcess, "s", m.ratioOneProcess,
             "(for reference: halved, the peers sharing a process)");
    for (int side : {0, 1}) {
        const std::string video = rounds.empty() ? "-" : videoText(rounds.back().video[side]);
        std::printf("%-38s %11s %11s\n",
                    side == 0 ? "video sent by the caller (w x h @ fps)"
                              : "video sent by the callee (w x h @ fps)",
                    video.c_str(), video.c_str());
    }
    std::printf(
        "(%zu rounds of an SDK call, then a bare call, then both at the same moment, %d s "
        "each; CPU in seconds per client over a call)\n",
        rounds.size(), gCallSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    // Our own flags first (each at least 1); the rest is Google Benchmark's.
    const std::pair<std::string_view, int*> ours[] = {{"--call-seconds=", &gCallSeconds},
                                                      {"--cpu-rounds=", &gCpuRounds}};
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--driver-logs=")) {
            gDriverLogs = arg.substr(std::string_view("--driver-logs=").size());
            continue;
        }
        const auto flag = std::find_if(std::begin(ours), std::end(ours),
                                       [&](const auto& f) { return arg.starts_with(f.first); });
        if (flag == std::end(ours))
            args.push_back(argv[i]);
        else
            *flag->second = std::max(1, std::atoi(argv[i] + flag->first.size()));
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-38s %11s %11s %8s\n", "", "SDK", "bare", "SDK/bare");
    printAnswerToFirstAudio();
    printVideoCallCpu();
    return 0;
}
