// The application's life cycle as the host reports it.

#include <YXApplication.h>

namespace {

using yx::platform::Notification;

}  // namespace

// Built on the first call. The language makes sure that when several threads call at once, only
// one runs the constructor and the others wait for it.
YXApplication& YXApplication::sharedInstance() {
    // Never destroyed, like the main loop it posts to.
    static YXApplication* app = new YXApplication(yx::platform::NotificationCenter::defaultCenter(),
                                                  yx::platform::RunLoop::main());
    return *app;
}

YXApplication::YXApplication(yx::platform::NotificationCenter& center, yx::platform::RunLoop& loop)
    : center_(center), loop_(loop) {}

// Maps an event to the name its observers are registered under; post() takes the name from here.
const char* YXApplication::notificationName(YXApplicationEvent event) {
    switch (event) {
        case YXApplicationEvent::DidFinishLaunching:
            return YXApplicationDidFinishLaunchingNotification;
        case YXApplicationEvent::DidBecomeActive:
            return YXApplicationDidBecomeActiveNotification;
        case YXApplicationEvent::WillResignActive:
            return YXApplicationWillResignActiveNotification;
        case YXApplicationEvent::DidEnterBackground:
            return YXApplicationDidEnterBackgroundNotification;
        case YXApplicationEvent::WillEnterForeground:
            return YXApplicationWillEnterForegroundNotification;
        case YXApplicationEvent::WillTerminate:
            return YXApplicationWillTerminateNotification;
    }
    return "";
}

// Stores the new state at once on the calling thread, then hands the notification to loop_. An
// observer may therefore read a later state than the one it is told of: if WillResignActive
// follows DidBecomeActive before the loop gets to run, the first notification already finds
// Inactive.
void YXApplication::post(YXApplicationEvent event) {
    switch (event) {
        case YXApplicationEvent::DidBecomeActive:
            state_.store(YXApplicationState::Active);
            break;
        case YXApplicationEvent::WillResignActive:
            state_.store(YXApplicationState::Inactive);
            break;
        case YXApplicationEvent::DidEnterBackground:
            state_.store(YXApplicationState::Background);
            break;
        // Launching, entering the foreground and terminating leave the state as it was.
        default:
            break;
    }
    Notification n{notificationName(event), this, {}};
    // The closure owns the notification, because n ends with this call.
    loop_.post([&center = center_, n = std::move(n)] { center.post(n); });
}
