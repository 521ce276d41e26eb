// The engines' dispatcher onto the main queue and the audio-session thread.

#include <rtc/EngineDispatcher.h>

namespace yx::rtc {

EngineDispatcher::EngineDispatcher() = default;

void EngineDispatcher::dispatchAsyncOnType(DispatchQueue queue, std::function<void()> task) {
    if (queue == DispatchQueue::Main) {
        platform::RunLoop::main().post(std::move(task));
    } else {
        audio_.loop().post(std::move(task));
    }
}

bool EngineDispatcher::isOnQueueForType(DispatchQueue queue) const {
    if (queue == DispatchQueue::Main) return platform::RunLoop::main().isCurrent();
    return const_cast<platform::LoopThread&>(audio_).loop().isCurrent();
}

}  // namespace yx::rtc
