// One bare webrtcbin peer in a process of its own, for the call benchmark's bare
// side: each SDK client runs in its own process, so each bare peer does too.
//
//   bare_webrtc_peer --turn=URI --tone=HZ [--video=WxH@FPS] [--offer]
//
// It talks in JSON lines: it prints its description ({"type","sdp"}, the offer
// at once with --offer, else the answer to the offer it reads), its non-host
// candidates ({"mline","candidate"}) and {"inbound":true} once each kind of
// media it receives has reached its decoded side; it reads the far peer's description and
// candidates on stdin, and ends at the end of stdin.

#include "BarePeer.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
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
    bool video = false, offerer = false;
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
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    {
        BarePeer peer(turn, tone, video, format);
        peer.candidateOut = [](guint mline, const char* candidate) {
            emit({{"mline", mline}, {"candidate", candidate}});
        };
        peer.allInbound = [] { emit({{"inbound", true}}); };
        if (offerer) {
            auto offer = peer.create("create-offer");
            peer.apply("set-local-description", offer);
            emitDescription(offer, "offer");
            gst_webrtc_session_description_free(offer);
        }
        // The far peer's candidates wait for its description.
        bool described = false;
        std::vector<json> early;
        auto addCandidate = [&](const json& c) {
            g_signal_emit_by_name(peer.webrtc, "add-ice-candidate", c["mline"].get<guint>(),
                                  c["candidate"].get<std::string>().c_str());
        };
        std::string text;
        while (std::getline(std::cin, text)) {
            const json line = json::parse(text, nullptr, false);
            if (!line.is_object()) continue;
            if (line.contains("candidate")) {
                if (described)
                    addCandidate(line);
                else
                    early.push_back(line);
                continue;
            }
            if (!line.contains("sdp") || described) continue;
            const bool isOffer = line.value("type", "") == "offer";
            auto far =
                parseDescription(line["sdp"].get<std::string>(),
                                 isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER);
            if (!far) return 1;
            peer.apply("set-remote-description", far);
            gst_webrtc_session_description_free(far);
            described = true;
            for (const json& c : early) addCandidate(c);
            early.clear();
            if (isOffer) {
                auto answer = peer.create("create-answer");
                peer.apply("set-local-description", answer);
                emitDescription(answer, "answer");
                gst_webrtc_session_description_free(answer);
            }
        }
    }
    return 0;
}
