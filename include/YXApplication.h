#pragma once
// YXApplication: the application's life cycle as the host reports it.
//
// Linux announces no foreground or background, so the host posts the six
// events itself, from any thread. Each event first sets the application state
// and is then posted on the main loop (yx::platform::RunLoop::main()) through
// the default notification centre, under the names below, with the
// application object as sender. Without a host the state stays Active, so the
// SDK's background branches never run.

#include <YXExport.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <atomic>

enum class YXApplicationEvent {
    DidFinishLaunching,
    DidBecomeActive,
    WillResignActive,
    DidEnterBackground,
    WillEnterForeground,
    WillTerminate,
};

enum class YXApplicationState {
    Active,
    Inactive,
    Background,
};

inline constexpr char YXApplicationDidFinishLaunchingNotification[] =
    "YXApplicationDidFinishLaunchingNotification";
inline constexpr char YXApplicationDidBecomeActiveNotification[] =
    "YXApplicationDidBecomeActiveNotification";
inline constexpr char YXApplicationWillResignActiveNotification[] =
    "YXApplicationWillResignActiveNotification";
inline constexpr char YXApplicationDidEnterBackgroundNotification[] =
    "YXApplicationDidEnterBackgroundNotification";
inline constexpr char YXApplicationWillEnterForegroundNotification[] =
    "YXApplicationWillEnterForegroundNotification";
inline constexpr char YXApplicationWillTerminateNotification[] =
    "YXApplicationWillTerminateNotification";

class YX_EXPORT YXApplication {
  public:
    // The process's application object: the default centre and the main loop.
    static YXApplication& sharedInstance();

    // An object posting through `center` on `loop` (both must outlive it).
    YXApplication(yx::platform::NotificationCenter& center, yx::platform::RunLoop& loop);
    YXApplication(const YXApplication&) = delete;
    YXApplication& operator=(const YXApplication&) = delete;

    // Any thread. Sets the state at once; observers run later on the loop.
    void post(YXApplicationEvent event);
    // Any thread.
    YXApplicationState state() const { return state_.load(); }

    // The notification name of an event.
    static const char* notificationName(YXApplicationEvent event);

  private:
    yx::platform::NotificationCenter& center_;
    yx::platform::RunLoop& loop_;
    std::atomic<YXApplicationState> state_{YXApplicationState::Active};
};
