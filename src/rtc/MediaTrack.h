#pragma once
// Media sources, tracks, streams and video frames of the engine interface.
//
// These are concrete classes shared by every engine: an engine makes them through
// its factory (or, for remote media, itself) and reads their enabled flags and
// frames. Any thread may call them.
//
// Video frames reach renderers on the engine's media thread (named "yx-rtc-media"
// by the GStreamer engine; the fake engine delivers on the thread that injects the
// frame). A renderer is told the frame size before the first frame and whenever it
// changes; a null frame means "render no frame" (clear the view).

#include <rtc/RtcTypes.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yx::rtc {

// One I420 frame: the Y plane, then U, then V, in one shared block of memory.
// Copies of a frame share that memory; an engine may lend its own decoded or
// captured memory this way, so a frame is read-only.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;
    std::int64_t timestampUs = 0;  // capture or presentation time, microseconds
    std::size_t offsetU = 0;       // byte offsets of the U and V planes in `buffer`
    std::size_t offsetV = 0;
    // The start of the Y plane; whatever owns the memory lives as long as this does.
    std::shared_ptr<const std::uint8_t> buffer;

    const std::uint8_t* dataY() const { return buffer.get(); }
    const std::uint8_t* dataU() const { return buffer.get() + offsetU; }
    const std::uint8_t* dataV() const { return buffer.get() + offsetV; }
    // Bytes from the start of the Y plane to the end of the V plane.
    std::size_t byteSize() const {
        return offsetV + static_cast<std::size_t>(strideV) * ((height + 1) / 2);
    }
    // A tightly packed frame (strides = width, width/2 rounded up) filled with zeros.
    static VideoFrame makeI420(int width, int height, std::int64_t timestampUs = 0);
};

class VideoRenderer {
  public:
    virtual ~VideoRenderer() = default;
    virtual void setSize(int width, int height) = 0;
    virtual void renderFrame(const VideoFrame* frame) = 0;  // null: no frame
};

// Hands frames to a set of renderers, telling each the size first.
class VideoBroadcaster {
  public:
    void addRenderer(const std::shared_ptr<VideoRenderer>& renderer);
    void removeRenderer(const std::shared_ptr<VideoRenderer>& renderer);
    std::size_t rendererCount() const;
    void deliverFrame(const VideoFrame& frame);

  private:
    struct Entry {
        std::shared_ptr<VideoRenderer> renderer;
        int width = 0;
        int height = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

class AudioSource {
  public:
    explicit AudioSource(MediaConstraints constraints) : constraints_(std::move(constraints)) {}
    const MediaConstraints& constraints() const { return constraints_; }

  private:
    MediaConstraints constraints_;
};

// Where a camera capturer (or a test source) puts its frames. The local preview
// is a renderer of the source itself, on the media thread (deliverFrame); the
// peer connections sending the source's track are renderers of its senders(), on
// the capture's own thread, which encodes there.
class VideoSource : public VideoBroadcaster {
  public:
    VideoBroadcaster& senders() { return senders_; }

  private:
    VideoBroadcaster senders_;
};

class MediaStreamTrack {
  public:
    MediaStreamTrack(MediaKind kind, std::string trackId)
        : kind_(kind), trackId_(std::move(trackId)) {}
    virtual ~MediaStreamTrack() = default;
    MediaKind kind() const { return kind_; }
    const std::string& trackId() const { return trackId_; }
    // A disabled local track sends nothing; a disabled remote track renders nothing.
    bool isEnabled() const { return enabled_.load(); }
    void setIsEnabled(bool enabled) { enabled_.store(enabled); }

  private:
    MediaKind kind_;
    std::string trackId_;
    std::atomic<bool> enabled_{true};
};

class AudioTrack : public MediaStreamTrack {
  public:
    AudioTrack(std::string trackId, std::shared_ptr<AudioSource> source)
        : MediaStreamTrack(MediaKind::Audio, std::move(trackId)), source_(std::move(source)) {}
    const std::shared_ptr<AudioSource>& source() const {
        return source_;
    }  // null for remote tracks

  private:
    std::shared_ptr<AudioSource> source_;
};

class VideoTrack : public MediaStreamTrack {
  public:
    VideoTrack(std::string trackId, std::shared_ptr<VideoSource> source)
        : MediaStreamTrack(MediaKind::Video, std::move(trackId)), source_(std::move(source)) {}
    const std::shared_ptr<VideoSource>& source() const {
        return source_;
    }  // null for remote tracks

    // A local track's renderers see its source's frames; a remote track's see what
    // the engine decodes (while the track is enabled).
    void addRenderer(const std::shared_ptr<VideoRenderer>& renderer);
    void removeRenderer(const std::shared_ptr<VideoRenderer>& renderer);
    // For engines: hands a decoded remote frame to the renderers.
    void deliverFrame(const VideoFrame& frame);

  private:
    std::shared_ptr<VideoSource> source_;
    VideoBroadcaster remote_;
};

class MediaStream {
  public:
    MediaStream(std::string streamId, std::vector<std::shared_ptr<AudioTrack>> audio,
                std::vector<std::shared_ptr<VideoTrack>> video)
        : streamId_(std::move(streamId)), audio_(std::move(audio)), video_(std::move(video)) {}
    const std::string& streamId() const { return streamId_; }
    const std::vector<std::shared_ptr<AudioTrack>>& audioTracks() const { return audio_; }
    const std::vector<std::shared_ptr<VideoTrack>>& videoTracks() const { return video_; }

  private:
    std::string streamId_;
    std::vector<std::shared_ptr<AudioTrack>> audio_;
    std::vector<std::shared_ptr<VideoTrack>> video_;
};

}  // namespace yx::rtc
