#pragma once
// A call's peer connection and local media: the fixed ICE and media policy, the
// offer/answer constraints by call type, the local tracks with their fixed ids,
// and the link between the platform's audio session and the engine's.
//
// The call object forwards its set-up operations here. Any thread; nothing is
// kept between calls.

#include "YXVideoCallView.h"
#include "calls/ARDCaptureController.h"

#include <rtc/PeerConnectionFactory.h>

#include <memory>
#include <optional>
#include <string>

class YXConfiguration;

namespace yx::calls {

inline constexpr const char* kMediaStreamId = "ARDAMS";
inline constexpr const char* kAudioTrackId = "ARDAMSa0";
inline constexpr const char* kVideoTrackId = "ARDAMSv0";

// Call types as the call object numbers them.
inline constexpr int kCallTypeVoice = 1;
inline constexpr int kCallTypeTelephone = 2;
inline constexpr int kCallTypeVideo = 3;

// What the service sent for STUN/TURN (absent before its answer arrives).
struct TurnServerSettings {
    std::optional<std::string> url;  // "turn:host:port?transport=..."
    std::optional<std::string> username;
    std::optional<std::string> password;
};
[[nodiscard]] TurnServerSettings turnServerSettings(const YXConfiguration& configuration);

// The TURN entry; none without a URL or with an empty one (logged once per call).
[[nodiscard]] std::optional<rtc::IceServer> defaultTURNServer(const TurnServerSettings& turn);
// Never used by the call flows: calls get no STUN server.
[[nodiscard]] rtc::IceServer defaultSTUNServer(const std::optional<std::string>& stunUrl);
// No host candidates, continual gathering, no TCP candidates, fast accelerate on.
[[nodiscard]] rtc::Configuration peerConnectionConfiguration(
    const std::optional<rtc::IceServer>& turn);

[[nodiscard]] rtc::MediaConstraints defaultPeerConnectionConstraints();
// For creating offers and answers: voice receives audio only, video both, type 4
// both, type 5 neither; telephone calls and unknown types get no constraints.
[[nodiscard]] rtc::MediaConstraints offerConstraintsForCallType(int callType);
[[nodiscard]] rtc::MediaConstraints defaultMediaAudioConstraints();
[[nodiscard]] rtc::MediaConstraints defaultMediaStreamConstraints();

struct CallMedia {
    std::shared_ptr<rtc::PeerConnection> peerConnection;      // null when the engine made none
    std::shared_ptr<rtc::VideoTrack> localVideoTrack;         // video calls
    std::shared_ptr<ARDCaptureController> captureController;  // video calls with a view
};

struct PeerConnectionSetup {
    TurnServerSettings turn;
    int callType = kCallTypeVoice;
    std::weak_ptr<rtc::PeerConnectionObserver> observer;
    std::shared_ptr<YXVideoCallView> videoView;       // the call's view; may be null
    std::shared_ptr<YXUserDefaults> settingsStorage;  // media settings; null: the standard store
};

// Creates the peer connection and adds the local tracks by call type: types 1
// and 2 audio; 3, 4 and 5 audio then video. With a video view the camera starts
// and shows in the view's preview; without one the video track is still added.
// Afterwards the engine logs from info up.
[[nodiscard]] CallMedia createPeerConnection(rtc::PeerConnectionFactory& factory,
                                             const PeerConnectionSetup& setup);
void createAudioSender(rtc::PeerConnectionFactory& factory, rtc::PeerConnection& peerConnection);
// The camera track "ARDAMSv0"; with a view, also the capture controller (started).
[[nodiscard]] std::shared_ptr<rtc::VideoTrack> createLocalVideoTrack(
    rtc::PeerConnectionFactory& factory, const std::shared_ptr<YXVideoCallView>& videoView,
    const std::shared_ptr<YXUserDefaults>& settingsStorage,
    std::shared_ptr<ARDCaptureController>* captureController);

// The platform activated / deactivated its audio session for a call. Activation
// enables the engine's audio later on the main queue; deactivation leaves it as
// it is. The factory must outlive the queued work (it lives for the process).
void audioSessionDidActivate(rtc::PeerConnectionFactory& factory);
void audioSessionDidDeactivate(rtc::PeerConnectionFactory& factory);

// What a call does with the shared audio session's events.
class CallAudioSessionEvents : public rtc::AudioSessionDelegate {
  public:
    explicit CallAudioSessionEvents(rtc::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
    void audioSessionDidStopPlayOrRecord(rtc::AudioSession& session) override;
    void audioSessionDidChangeRoute(rtc::AudioSession& session, long reason,
                                    const std::string& previousRoute) override;
    void audioSessionDidDetectPlayoutGlitch(rtc::AudioSession& session,
                                            std::int64_t totalGlitches) override;

  private:
    rtc::Dispatcher& dispatcher_;
};

}  // namespace yx::calls
