// The call's media figures, read from its peer connection's statistics.

#include <YXCall.h>

#include <rtc/PeerConnection.h>

namespace rtc = yx::rtc;

void YXCall::mediaCountsWithCompletion(
    std::function<void(const YXCallMediaCounts& counts)> completion) const {
    if (!completion) return;
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    // With no peer connection the completion still runs, at once and in the caller's thread, with
    // default counts.
    if (!pc) {
        completion(YXCallMediaCounts{});
        return;
    }
    pc->statistics([completion = std::move(completion)](const rtc::Stats& stats) {
        YXCallMediaCounts counts;
        // Streams of one kind and direction add up: two inbound audio streams of 100 and 50
        // packets add 150. Any kind but Audio counts as video, and bytes are summed for inbound
        // streams only.
        for (const rtc::StreamStats& s : stats.streams) {
            const bool audio = s.kind == rtc::MediaKind::Audio;
            if (s.inbound) {
                (audio ? counts.audioPacketsReceived : counts.videoPacketsReceived) += s.packets;
                (audio ? counts.audioBytesReceived : counts.videoBytesReceived) += s.bytes;
            } else {
                (audio ? counts.audioPacketsSent : counts.videoPacketsSent) += s.packets;
            }
        }
        completion(counts);
    });
}
