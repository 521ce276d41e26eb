// Media sources, tracks, streams and video frames shared by every engine.

#include <rtc/MediaTrack.h>

#include <algorithm>

namespace yx::rtc {

// Lays out I420 frames in one block of memory and fans frames out to renderers. A broadcaster
// keeps its renderers, each with the size last recorded for it, under its mutex; a delivery copies
// that list and then calls the renderers. A track with a source attaches renderers to that source,
// while one without uses its own broadcaster, fed by its deliverFrame.
VideoFrame VideoFrame::makeI420(int width, int height, std::int64_t timestampUs) {
    VideoFrame f;
    f.width = width;
    f.height = height;
    f.strideY = width;
    f.strideU = f.strideV = (width + 1) / 2;
    const std::size_t ySize = static_cast<std::size_t>(width) * height;
    // Odd sizes round up: 5x3 gives 15 bytes of Y and 3 * 2 = 6 per chroma plane, so U starts at
    // 15, V at 21 and the block is 27 bytes.
    const std::size_t cSize = static_cast<std::size_t>(f.strideU) * ((height + 1) / 2);
    f.offsetU = ySize;
    f.offsetV = ySize + cSize;
    f.timestampUs = timestampUs;
    auto memory = std::make_shared<std::vector<std::uint8_t>>(ySize + 2 * cSize, 0);
    // Points at the pixels but shares ownership of the vector, which lives until the last copy of
    // the frame goes.
    f.buffer = std::shared_ptr<const std::uint8_t>(memory, memory->data());
    return f;
}

void VideoBroadcaster::addRenderer(const std::shared_ptr<VideoRenderer>& renderer) {
    if (!renderer) return;
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.renderer == renderer) return;
    }
    // The 0x0 size makes the first real frame count as a resize, so setSize comes before it.
    entries_.push_back({renderer, 0, 0});
}

void VideoBroadcaster::removeRenderer(const std::shared_ptr<VideoRenderer>& renderer) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.renderer == renderer; });
}

std::size_t VideoBroadcaster::rendererCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void VideoBroadcaster::deliverFrame(const VideoFrame& frame) {
    // Renderers are host code: call them with no lock held.
    std::vector<std::pair<std::shared_ptr<VideoRenderer>, bool>> targets;
    {
        std::lock_guard lock(mutex_);
        targets.reserve(entries_.size());
        for (auto& e : entries_) {
            const bool resized = e.width != frame.width || e.height != frame.height;
            e.width = frame.width;
            e.height = frame.height;
            // The copied pointer keeps a renderer alive through the calls below; one removed
            // meanwhile still gets this frame.
            targets.emplace_back(e.renderer, resized);
        }
    }
    for (auto& [renderer, resized] : targets) {
        if (resized) renderer->setSize(frame.width, frame.height);
        renderer->renderFrame(&frame);
    }
}

void VideoTrack::addRenderer(const std::shared_ptr<VideoRenderer>& renderer) {
    if (source_) {
        source_->addRenderer(renderer);
    } else {
        remote_.addRenderer(renderer);
    }
}

void VideoTrack::removeRenderer(const std::shared_ptr<VideoRenderer>& renderer) {
    if (source_) {
        source_->removeRenderer(renderer);
    } else {
        remote_.removeRenderer(renderer);
    }
}

void VideoTrack::deliverFrame(const VideoFrame& frame) {
    if (isEnabled()) remote_.deliverFrame(frame);
}

}  // namespace yx::rtc
