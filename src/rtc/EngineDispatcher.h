#pragma once
// The dispatcher every engine uses: the main queue and one audio-session thread.

#include <rtc/PeerConnectionFactory.h>

#include <yx/RunLoop.h>

namespace yx::rtc {

class EngineDispatcher final : public Dispatcher {
  public:
    EngineDispatcher();
    void dispatchAsyncOnType(DispatchQueue queue, std::function<void()> task) override;
    bool isOnQueueForType(DispatchQueue queue) const override;

  private:
    platform::LoopThread audio_{"yx-rtc-audio"};
};

}  // namespace yx::rtc
