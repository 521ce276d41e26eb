#pragma once
// The engine's one audio device: capture and playout pipelines.

#include <rtc/gst/GstInternal.h>

#include <memory>
#include <mutex>
#include <vector>

namespace yx::rtc {

// The factory's one audio device: a capture pipeline whose buffers go to every
// enabled audio input, and a playout pipeline fed by the calls' decoded audio.
// Runs only while some call sends audio and the audio session allows audio.
class AudioDevice {
  public:
    explicit AudioDevice(EngineCore& core);
    ~AudioDevice();

    void add(const std::shared_ptr<AudioInput>& input);
    void remove(const AudioInput* input);

    // Decoded far-end audio (S16LE, 48 kHz, mono). Any streaming thread. The
    // playout opens on the engine thread: opening a device logs (GStreamer's own
    // lines included), and nothing here may log under the lock.
    void play(GstBuffer* buffer);

    // Engine thread: starts or stops capture and playout to match what is wanted.
    void update();

  private:
    void requestUpdate();
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data);
    void startCapture();
    void stopCapture();
    // Engine thread.
    void startPlayout();
    void stopPlayout();

    EngineCore& core_;
    int hook_ = 0;
    std::mutex mutex_;
    std::vector<std::shared_ptr<AudioInput>> inputs_;
    GstElement* capture_ = nullptr;  // engine thread
    // Under mutex_; set and cleared on the engine thread.
    GstElement* playout_ = nullptr;
    GstElement* playoutSrc_ = nullptr;
    bool playoutWanted_ = false;  // far-end audio came: open the playout
    bool playoutFailed_ = false;
};

}  // namespace yx::rtc
