// The module's definitions of what the engine calls of the SDK that holds
// process state (RtcLog.cpp; RunLoop and LoopThread of yx/RunLoop.h): each one
// forwards to the SDK's own through the host. The module links nothing else of
// those files, so their state (the engine log's level and secrets, the main
// loop, each thread's current loop) exists only in the SDK. The module never
// makes a RunLoop itself: every loop it uses is the SDK's, reached through
// main() or a LoopThread.

#include <rtc/RtcLog.h>
#include <rtc/gst/module/HostLinks.h>

#include <yx/RunLoop.h>

#include <utility>

namespace yx::rtc {

namespace {
const CallModuleHost* gHost = nullptr;
}  // namespace

void setCallModuleHost(const CallModuleHost* host) {
    gHost = host;
}

LogSeverity minDebugLogLevel() {
    return gHost->minLogLevel();
}

void log(LogSeverity severity, std::string_view text) {
    gHost->log(severity, text.data(), text.size());
}

void addRedactedSecret(const std::string& secret) {
    gHost->addRedactedSecret(secret.data(), secret.size());
}

}  // namespace yx::rtc

namespace yx::platform {

using rtc::gHost;

RunLoop& RunLoop::main() {
    return *gHost->mainLoop();
}

void RunLoop::post(Task fn) {
    gHost->post(*this, std::move(fn));
}

TimerId RunLoop::addTimer(Duration delay, Task fn, Duration repeat) {
    return gHost->addTimer(*this, delay, std::move(fn), repeat);
}

void RunLoop::cancelTimer(TimerId id) {
    gHost->cancelTimer(*this, id);
}

bool RunLoop::isCurrent() const {
    return gHost->isCurrent(*this);
}

// Here a LoopThread is the SDK's thread of that name.
struct LoopThread::Impl {
    LoopThread* thread;
    ~Impl() { gHost->endLoopThread(thread); }
};

LoopThread::LoopThread(std::string name, std::shared_ptr<TimeSource> clock)
    : impl_(new Impl{gHost->startLoopThread(name.c_str(), std::move(clock))}) {}

LoopThread::~LoopThread() = default;

RunLoop& LoopThread::loop() {
    return *gHost->loopOf(*impl_->thread);
}

}  // namespace yx::platform
