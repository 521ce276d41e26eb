#pragma once
// What a call works with: the SDK's own collaborators, which the composition
// root (or a test) gathers and hands to yx::calls::createCall. A host never
// builds one.

#include <YXCall.h>
#include <YXClient.h>
#include <YXSessionController.h>
#include <YXStoreTypes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/ClientStateSource.h"
#include "link/Acknowledgement.h"
#include "platform/Status.h"
#include "store/PeerAuthority.h"

class YXConfiguration;
class YXContact;
class YXDataStore;
class YXIDGenerator;
class YXUserDefaults;
namespace yx::platform {
class NotificationCenter;
class RunLoop;
}  // namespace yx::platform
namespace yx::rtc {
class PeerConnection;
class PeerConnectionFactory;
}  // namespace yx::rtc
namespace yx::store {
class WriteRetry;
}  // namespace yx::store

namespace yx {

// Pointers must outlive every call; a missing function reads as its neutral
// answer (client state 0, offset 0, foreground, no contact).
struct CallServices {
    std::function<void(const YXRequest&)> send;      // the link's sendAsyncRequest
    YXIDGenerator* registry = nullptr;               // the transaction registry
    YXDataStore* store = nullptr;                    // call rows; may be null
    YXSessionController* controller = nullptr;       // where calls register
    platform::NotificationCenter* center = nullptr;  // where notifications go
    platform::RunLoop* mainLoop = nullptr;           // the main queue: timers, deferred work
    // The engine every peer connection is made from; null: no peer connection.
    std::function<rtc::PeerConnectionFactory*()> engine;
    // The far end's decoded audio a peer connection of that engine kept since the
    // last take (YXCallEngineOptions::keepReceivedAudio); null: none is kept.
    std::function<std::vector<std::int16_t>(rtc::PeerConnection&)> takeDecodedAudio;
    const YXConfiguration* configuration = nullptr;  // codec preferences, TURN, brand PIN
    std::shared_ptr<YXUserDefaults> mediaSettings;   // null: the standard store

    ClientStateSource clientState;
    std::function<double()> timeOffset;        // seconds added to the device clock
    std::function<YXDate()> now;               // corrected clock; null: yx::adjustedDate
    std::function<bool()> inBackground;        // the application is in the background
    std::function<void()> logoutInBackground;  // client to state 0 "AppInBackGround", then logout
    std::function<void()> uploadPendingCallRecordings;
    std::function<std::shared_ptr<YXContact>(std::string_view number)> lookupContact;
    std::function<std::optional<std::string>()> loginId;
    std::function<std::optional<std::string>()> preferredPTime;  // the stored packet time
    std::function<std::string()> brandPin;
    std::function<std::optional<std::string>()> profileImageName;  // under <documents>/profile
    std::string documentsFolder;  // recordings go to <documents>/recordings
    // Makes the player of a tone ("ringtone", "call_waiting_tone", "ringbacktone",
    // "callprogress"), or the reason there is none.
    std::function<Result<std::unique_ptr<YXTonePlayer>>(const std::string& tone)> tonePlayer;
    // The link's sendAcknowledgement; null: acknowledgements go to `send`
    // (a test's fake link).
    AcknowledgementSender acknowledge;
    // Where an incoming call's row (ringing or missed) and an end's direction
    // that the store could not write are kept and stored again while the link
    // stays up (they end with the login); their acknowledgements wait for them.
    // Null: they wait for the service's next delivery.
    std::shared_ptr<store::WriteRetry> inboundRetry;
    // The form a far end's number is compared in with the call's peer: the
    // contacts' normalisation. Empty: numbers compare as written (a test's).
    store::HeldNumber heldNumber;
};

}  // namespace yx
