// Compiled with nothing but the public include folder on the path, as a host
// compiles: the view headers need only the standard library and each other.

#include <YXCall.h>
#include <YXVideoCallView.h>
#include <YXView.h>

#include <ARDBitrateTracker.h>
#include <ARDStatsBuilder.h>
#include <ARDStatsView.h>
#include <ARDUtilities.h>
#include <YXLabel.h>

#include <memory>

[[maybe_unused]] static void hostDraws(const std::shared_ptr<YXVideoCallView>& view) {
    view->remoteVideoView()->setFrameHandler([](const YXVideoFrame* frame) { (void)frame; });
    for (const auto& sub : view->subviews()) (void)sub->frame();
}

// The call as a host drives it.
[[maybe_unused]] static void hostCalls(const std::shared_ptr<YXCall>& call) {
    if (call->startCallToNumber_enableRecording(std::string("+1555"), false) == YXReturnCodeSuccess)
        (void)call->endCall(std::nullopt);
}
