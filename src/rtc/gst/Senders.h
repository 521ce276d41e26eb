#pragma once
// What addTrack hands out for a local track, and the feeder of local video.

#include <rtc/gst/FrameMeter.h>
#include <rtc/gst/GstInternal.h>
#include <rtc/gst/SendFeed.h>

#include <rtc/PeerConnection.h>

#include <memory>
#include <string>
#include <vector>

namespace yx::rtc {

class GstPeerConnection;

class GstDtmfSender final : public DtmfSender {
  public:
    explicit GstDtmfSender(std::weak_ptr<GstPeerConnection> pc) : pc_(std::move(pc)) {}
    bool canInsertDtmf() const override;
    [[nodiscard]] bool insertDtmf(const std::string& tones, int durationMs,
                                  int interToneGapMs) override;

  private:
    std::weak_ptr<GstPeerConnection> pc_;
};

class GstRtpSender final : public RtpSender {
  public:
    GstRtpSender(std::shared_ptr<MediaStreamTrack> track, std::vector<std::string> streamIds,
                 std::shared_ptr<DtmfSender> dtmf)
        : track_(std::move(track)), streamIds_(std::move(streamIds)), dtmf_(std::move(dtmf)) {}
    std::shared_ptr<MediaStreamTrack> track() const override { return track_; }
    std::shared_ptr<DtmfSender> dtmfSender() const override { return dtmf_; }
    std::vector<std::string> streamIds() const override { return streamIds_; }

  private:
    std::shared_ptr<MediaStreamTrack> track_;
    std::vector<std::string> streamIds_;
    std::shared_ptr<DtmfSender> dtmf_;
};

// Feeds a local video source's frames into a peer connection's video send chain,
// on the capture's own thread (a renderer of the source's senders()). Until the
// call's media connects, it keeps the newest frame.
class VideoFeeder final : public VideoRenderer {
  public:
    // `bin`: the send chain, whose unlinked sink pad is "sink".
    VideoFeeder(GstElement* bin, std::shared_ptr<MediaStreamTrack> track,
                std::shared_ptr<const platform::TimeSource> clock);
    void setSize(int width, int height) override;
    void renderFrame(const VideoFrame* frame) override;
    // The call's media connected: frames go from now on.
    void open() { feed_.open(); }
    // No frame goes after this.
    void close() { feed_.close(); }
    const FrameMeter& sent() const { return sent_; }

  private:
    SendFeed feed_;
    const std::shared_ptr<MediaStreamTrack> track_;
    FrameMeter sent_;
};

}  // namespace yx::rtc
