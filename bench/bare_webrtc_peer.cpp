// One bare webrtcbin peer in a process of its own, for the call benchmark's bare
// side: each SDK client runs in its own process, so each bare peer does too.
//
//   bare_webrtc_peer --turn=URI --tone=HZ [--video=WxH@FPS] [--offer] [--ring]
//
// It talks in JSON lines: it prints its description ({"type","sdp"}, the offer
// at once with --offer, else the answer to the offer it reads), its non-host
// candidates ({"mline","candidate"}), {"gathered":true} once it has gathered
// them all, {"firstAudio":ns} at its first decoded audio buffer (the monotonic
// clock, which every process on the machine shares) and {"inbound":true} once each
// kind of media it receives has reached its decoded side; it reads the far peer's
// description and candidates on stdin, and ends at the end of stdin.
// With --ring it answers as a called client does: the offer is set at once and
// {"ringing":true} printed, but the answer is made only once {"answer":true} comes.
// {"end":true} ends the call ({"ended":true} once it is gone) and {"call":true}
// starts the next, with a new offer at once with --offer.

#include "BarePeer.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
using yx::bench::BarePeer;

std::mutex gOut;

void emit(const json& line) {
    const std::string text = line.dump();
    std::lock_guard lock(gOut);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void emitDescription(GstWebRTCSessionDescription* d, const char* type) {
    gchar* text = gst_sdp_message_as_text(d->sdp);
    emit({{"type", type}, {"sdp", text}});
    g_free(text);
}

GstWebRTCSessionDescription* parseDescription(const std::string& text, GstWebRTCSDPType type) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK) return nullptr;
    return gst_webrtc_session_description_new(type, sdp);
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark may stop reading before this peer stops printing.
    std::signal(SIGPIPE, SIG_IGN);
    gst_init(nullptr, nullptr);
    std::string turn;
    double tone = 440;
    bool video = false, offerer = false, ring = false;
    yx::bench::BareVideo format;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--turn=")) {
            turn = arg.substr(7);
        } else if (arg.starts_with("--tone=")) {
            tone = std::stod(std::string(arg.substr(7)));
        } else if (arg.starts_with("--video=")) {
            video = std::sscanf(argv[i] + 8, "%dx%d@%d", &format.width, &format.height,
                                &format.fps) == 3;
            if (!video) return 2;
        } else if (arg == "--offer") {
            offerer = true;
        } else if (arg == "--ring") {
            ring = true;
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    // One call at a time, the first at once; {"end":true} ends it (printing
    // {"ended":true} once its pipeline is gone) and {"call":true} starts the next,
    // as a client's process holds one call after another. Between the two, lines
    // of the ended call are dropped.
    std::unique_ptr<BarePeer> peer;
    // The far peer's candidates wait for its description.
    bool described = false;
    std::vector<json> early;
    // With --ring: whether the far offer is set, and whether the answer was asked for.
    bool offered = false, answerAsked = false;
    auto begin = [&] {
        peer = std::make_unique<BarePeer>(turn, tone, video, format);
        peer->candidateOut = [](guint mline, const char* candidate) {
            emit({{"mline", mline}, {"candidate", candidate}});
        };
        peer->allInbound = [] { emit({{"inbound", true}}); };
        peer->firstAudioOut = [](std::int64_t ns) { emit({{"firstAudio", ns}}); };
        g_signal_connect(peer->webrtc, "notify::ice-gathering-state",
                         G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer) {
                             GstWebRTCICEGatheringState g = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
                             g_object_get(webrtc, "ice-gathering-state", &g, nullptr);
                             if (g == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                                 emit({{"gathered", true}});
                         }),
                         nullptr);
        described = offered = false;
        answerAsked = !ring;
        early.clear();
        if (offerer) {
            auto offer = peer->create("create-offer");
            peer->apply("set-local-description", offer);
            emitDescription(offer, "offer");
            gst_webrtc_session_description_free(offer);
        }
    };
    auto answer = [&] {
        auto local = peer->create("create-answer");
        peer->apply("set-local-description", local);
        emitDescription(local, "answer");
        gst_webrtc_session_description_free(local);
    };
    auto addCandidate = [&](const json& c) {
        g_signal_emit_by_name(peer->webrtc, "add-ice-candidate", c["mline"].get<guint>(),
                              c["candidate"].get<std::string>().c_str());
    };
    begin();
    std::string text;
    while (std::getline(std::cin, text)) {
        const json line = json::parse(text, nullptr, false);
        if (!line.is_object()) continue;
        if (line.contains("end")) {
            peer.reset();
            emit({{"ended", true}});
            continue;
        }
        if (line.contains("call")) {
            if (!peer) begin();
            continue;
        }
        if (!peer) continue;
        if (line.contains("candidate")) {
            if (described)
                addCandidate(line);
            else
                early.push_back(line);
            continue;
        }
        if (line.contains("answer")) {
            if (offered && !answerAsked) answer();
            answerAsked = true;
            continue;
        }
        if (!line.contains("sdp") || described) continue;
        const bool isOffer = line.value("type", "") == "offer";
        auto far =
            parseDescription(line["sdp"].get<std::string>(),
                             isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER);
        if (!far) return 1;
        peer->apply("set-remote-description", far);
        gst_webrtc_session_description_free(far);
        described = true;
        for (const json& c : early) addCandidate(c);
        early.clear();
        if (isOffer) {
            offered = true;
            if (answerAsked)
                answer();
            else
                emit({{"ringing", true}});
        }
    }
    peer.reset();
    return 0;
}
