// The wire helpers keep lazily built shared state (the kind table, the redacting
// printers); first use from several threads at once must build it once and
// share it safely.

#include <gtest/gtest.h>

#include "proto/Wire.h"

#include "quelnet_client_message.pb.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace wire = yx::wire;

TEST(WireConcurrency, FirstUseFromManyThreadsAgrees) {
    quelnet::msg envelope;
    envelope.set_uversion(wire::kEnvelopeVersion);
    envelope.mutable_stloginreq()->set_spasshash("SECRET-hash");
    envelope.mutable_stloginreq()->mutable_sthdrs()->set_smobnu("+15550100");
    std::string bytes;
    ASSERT_TRUE(wire::serializePartial(envelope, &bytes));

    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                const std::string text = wire::redactedShortDebugString(envelope);
                if (text.find("SECRET") != std::string::npos ||
                    text.find("+15550100") == std::string::npos)
                    ++failures;
                quelnet::msg back;  // each thread parses into its own message
                if (!wire::parsePartial(bytes.data(), bytes.size(), &back).parsed) ++failures;
                if (!wire::hasKindMessage(back, quelnet::E_LOGIN_RQT)) ++failures;
                if (wire::envelopeField(quelnet::E_LOGIN_RQT + i % 2) == nullptr) ++failures;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
