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
