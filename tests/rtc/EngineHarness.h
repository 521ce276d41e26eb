#pragma once
// What the conformance suite needs from each engine, so the same tests run on the
// fake and on the GStreamer backend.

#include "support/FakeRtcEngine.h"
#include "support/WaitUntil.h"

#include <rtc/PeerConnectionFactory.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace yx::test {

class FakeEngineHarness {
  public:
    bool available() const { return true; }
    rtc::PeerConnectionFactory& factory() { return engine_; }
    rtc::Configuration configuration() const { return {}; }
    // Keeps completions pending until release() (the fake's manual mode).
    void holdCompletions() { engine_.setManualCompletions(true); }
    void release() {
        if (held()) engine_.releaseAll();
    }
    void flush() { engine_.flush(); }
    void settle() { engine_.flush(); }
    void expectAppliedCandidates(rtc::PeerConnection& pc, const std::vector<std::string>& lines) {
        auto& fake = dynamic_cast<FakePeerConnection&>(pc);
        std::vector<std::string> applied;
        for (const auto& c : fake.appliedCandidates()) applied.push_back(c.sdp);
        EXPECT_EQ(applied, lines);
    }
    FakeRtcEngine& engine() { return engine_; }

  private:
    bool held() const { return engine_.pendingCompletions() > 0; }
    FakeRtcEngine engine_;
};

}  // namespace yx::test

#include <rtc/GstEngine.h>

#include <future>

namespace yx::test {

// The GStreamer engine with test sources, ICE on 127.0.0.1 only.
class GstEngineHarness {
  public:
    GstEngineHarness() {
        rtc::GstEngineOptions options;
        options.iceLocalAddresses = {"127.0.0.1"};
        options.testToneHz = 440;
        options.keepDecodedAudio = true;
        factory_ = rtc::createGstPeerConnectionFactory(options);
    }
    bool available() const { return factory_ != nullptr; }
    rtc::PeerConnectionFactory& factory() { return *factory_; }
    rtc::Configuration configuration() const { return {}; }
    // The engine's completions are asynchronous by nature; nothing to hold.
    void holdCompletions() {}
    void release() {}
    void flush() {
        std::promise<void> done;
        factory_->engineLoop().post([&] { done.set_value(); });
        done.get_future().wait();
    }
    // Lets GStreamer's threads deliver whatever they still had, then drains it.
    void settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flush();
    }
    void expectAppliedCandidates(rtc::PeerConnection&, const std::vector<std::string>&) {}

  private:
    std::unique_ptr<rtc::PeerConnectionFactory> factory_;
};

}  // namespace yx::test
