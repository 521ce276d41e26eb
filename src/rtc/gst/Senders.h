#pragma once
// What addTrack hands out for a local track, and the feeder of local video.

#include <rtc/gst/FrameMeter.h>
#include <rtc/gst/GstInternal.h>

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

// Feeds a local video source's frames into a peer connection's appsrc.
class VideoFeeder final : public VideoRenderer {
  public:
    VideoFeeder(GstElement* appsrc, std::shared_ptr<MediaStreamTrack> track,
                std::shared_ptr<const platform::TimeSource> clock);
    ~VideoFeeder() override;
    void setSize(int width, int height) override;
    void renderFrame(const VideoFrame* frame) override;
    const FrameMeter& sent() const { return sent_; }

  private:
    GstElement* appsrc_;
    std::shared_ptr<MediaStreamTrack> track_;
    FrameMeter sent_;
};

}  // namespace yx::rtc
