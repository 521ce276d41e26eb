#pragma once
// What the composition root built, for the entry points a host calls without
// handing services in: YXSms and YXChat's initFor…_withDelegate(key),
// YXStatus::init, YXChatMedia::forChat(chat), YXCall::init and callWithID,
// YXFTSession::init and YXCallRecordingUpload::init. The root fills one
// runtime and publishes it once; every area above the client reads it here,
// so no area keeps a global of its own. Forward declarations only: this folder
// sits below the areas whose services it names.

#include <memory>

namespace yx {

struct SmsServices;
struct ChatServices;
struct StatusServices;
struct ChatMediaServices;
struct CallServices;
namespace media {
struct TransferContext;
}

struct SdkRuntime {
    const SmsServices* sms = nullptr;
    const ChatServices* chat = nullptr;
    const StatusServices* status = nullptr;
    const ChatMediaServices* media = nullptr;  // null: the media layer's defaults
    const CallServices* calls = nullptr;
    // The one storage set-up of the process (its transfers mark call rows in the store).
    std::shared_ptr<media::TransferContext> transfers;
};

// The published runtime; null before the root has built the SDK. Once
// published it is complete and never changes. Any thread.
const SdkRuntime* sdkRuntime();

// Publishes `runtime` (null withdraws it: tests). It must live as long as
// anything may read it: for the root's, the life of the process.
void publishSdkRuntime(const SdkRuntime* runtime);

}  // namespace yx
