#pragma once
// The peer-connection factory: sources, tracks, camera capturers and peer
// connections; the video codec list; the shared audio session and the dispatcher.
//
// One factory owns one engine thread (`engineLoop()`), on which every completion
// and observer event of its peer connections runs. Any thread may call the
// factory. Destroying the factory closes whatever peer connections are still open
// and joins its threads; it must not be destroyed on its own engine thread.

#include <rtc/AudioSession.h>
#include <rtc/CameraCapturer.h>
#include <rtc/MediaTrack.h>
#include <rtc/PeerConnection.h>
#include <rtc/RtcTypes.h>

#include <yx/RunLoop.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yx::rtc {

enum class DispatchQueue { Main, AudioSession };

// The engine's dispatcher: Main posts to the SDK's main queue
// (platform::RunLoop::main()); AudioSession to the factory's audio-session thread
// ("yx-rtc-audio"), which runs tasks one at a time in order.
class Dispatcher {
  public:
    virtual ~Dispatcher() = default;
    virtual void dispatchAsyncOnType(DispatchQueue queue, std::function<void()> task) = 0;
    virtual bool isOnQueueForType(DispatchQueue queue) const = 0;
};

class PeerConnectionFactory {
  public:
    virtual ~PeerConnectionFactory() = default;

    virtual std::shared_ptr<AudioSource> audioSourceWithConstraints(
        const MediaConstraints& constraints) = 0;
    virtual std::shared_ptr<AudioTrack> audioTrackWithSource(
        const std::shared_ptr<AudioSource>& source, const std::string& trackId) = 0;
    virtual std::shared_ptr<VideoSource> videoSource() = 0;
    virtual std::shared_ptr<VideoTrack> videoTrackWithSource(
        const std::shared_ptr<VideoSource>& source, const std::string& trackId) = 0;
    // A capturer over the machine's cameras that feeds `source`.
    virtual std::shared_ptr<CameraCapturer> cameraCapturerWithSource(
        const std::shared_ptr<VideoSource>& source) = 0;

    // Null when the engine cannot make one (the reason is logged).
    virtual std::shared_ptr<PeerConnection> peerConnectionWithConfiguration(
        const Configuration& configuration, const MediaConstraints& constraints,
        std::weak_ptr<PeerConnectionObserver> observer) = 0;

    // The encoder side's video codecs, in preference order.
    virtual std::vector<VideoCodecInfo> supportedVideoCodecs() const = 0;

    virtual AudioSession& audioSession() = 0;
    virtual Dispatcher& dispatcher() = 0;
    virtual platform::RunLoop& engineLoop() = 0;
};

}  // namespace yx::rtc
