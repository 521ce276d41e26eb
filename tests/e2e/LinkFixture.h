#pragma once
// A real link to a real loopback service: a test CA in a temporary folder, the
// service presenting a certificate from it, and a YXNetwork that trusts the CA
// file and records what it reports. Everything runs on real threads; waits are
// bounded in real time.

#include "link/NetworkConnectionDelegate.h"
#include "link/YXNetworkConnection.h"
#include "support/Capture.h"
#include "support/LoopbackService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <yx/Log.h>
#include <yx/Platform.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {

inline std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Records every status report with the name of the thread it came on.
class RecordingConnectionDelegate final : public NetworkConnectionDelegate {
  public:
    struct Report {
        YXConnectionStatus status;
        std::string thread;
    };

    void networkConnection_statusChanged(YXNetwork&, YXConnectionStatus status) override {
        std::lock_guard lock(mu_);
        reports_.push_back({status, currentThreadName()});
    }

    std::vector<Report> reports() const {
        std::lock_guard lock(mu_);
        return reports_;
    }
    std::vector<YXConnectionStatus> statuses() const {
        std::vector<YXConnectionStatus> out;
        for (const auto& r : reports()) out.push_back(r.status);
        return out;
    }
    std::size_t count(YXConnectionStatus s) const {
        const auto all = statuses();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), s));
    }
    bool waitFor(YXConnectionStatus s, std::size_t times = 1) const {
        return waitUntil([&] { return count(s) >= times; });
    }

  private:
    mutable std::mutex mu_;
    std::vector<Report> reports_;
};

class LinkFixture : public ::testing::Test {
  protected:
    // Every console and log line so far that contains `text`.
    std::vector<std::string> outputContaining(std::string_view text) const {
        std::vector<std::string> hits;
        auto collect = [&](const CapturedLines& capture) {
            for (auto& line : capture.lines())
                if (line.find(text) != std::string::npos) hits.push_back(std::move(line));
        };
        collect(console_);
        collect(log_);
        return hits;
    }

    // `serverCa` signs the certificate the service presents; the link always
    // trusts ca_ only. answerHandshakes_ and openTimeout_ apply when set before.
    void startService(const TestCa& serverCa) {
        files_ = ca_.writeTo(dir_.path());
        service_ = std::make_unique<LoopbackService>(LoopbackService::Options{
            serverCa.issueServer(), 0, std::chrono::milliseconds(1), answerHandshakes_});
        LinkCollaborators collab;
        const std::uint16_t port = service_->port();
        const std::string caFile = files_.caCert.string();
        collab.endpoint = [port, caFile] {
            return platform::TlsEndpoint{"localhost", port, caFile};
        };
        collab.applicationName = [] { return std::string("Demo"); };
        collab.reachabilityStatus = [] { return YXNetworkStatusWiFi; };
        collab.streamFactory = std::make_shared<platform::TlsStreamFactory>(openTimeout_);
        network_ = std::make_shared<YXNetwork>(std::move(collab));
        network_->setDelegate(delegate_);
        network_->setReconnectHandler([probe = probe_](platform::Stream& failed) {
            std::lock_guard lock(probe->mu);
            ++probe->reconnects;
            probe->errors.push_back(failed.streamError());
        });
    }

    // Starts the link against a service certified by the trusted CA and waits
    // for it to connect.
    void connect() {
        startService(ca_);
        network_->start();
        ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusConnected));
        ASSERT_TRUE(service_->waitForConnections(1));
    }

    std::size_t reconnectRequests() const {
        std::lock_guard lock(probe_->mu);
        return probe_->reconnects;
    }
    // The errors of the streams named in the reconnect requests, in order.
    std::vector<platform::StreamError> reconnectErrors() const {
        std::lock_guard lock(probe_->mu);
        return probe_->errors;
    }

    void TearDown() override {
        releaseNetwork();
        service_.reset();
    }

    void releaseNetwork() {
        // NB: a stream event in progress holds the link; were the last release
        // to happen there, the network thread would end on its own, after this
        // test (and, at process exit, with its TLS state still allocated). So
        // the link is released once no event holds it. Should that bound pass,
        // hooks may still run late, which is why they hold only shared state.
        if (network_) waitUntil([&] { return network_.use_count() == 1; }, kEventBound);
        network_.reset();
    }

    // The SDK's console lines and log lines are kept, not printed: tests look
    // through them (for secrets, say) and the output stays readable. First in
    // line, so they outlast everything else the fixture holds.
    ConsoleCapture console_;
    LogCapture log_;
    TempDir dir_{"yx-e2e"};
    TestCa ca_;
    TestCaFiles files_;
    std::shared_ptr<RecordingConnectionDelegate> delegate_ =
        std::make_shared<RecordingConnectionDelegate>();
    bool answerHandshakes_ = true;
    platform::Duration openTimeout_ = platform::kDefaultOpenTimeout;
    std::unique_ptr<LoopbackService> service_;
    std::shared_ptr<YXNetwork> network_;
    // What the link's hooks record; shared with them so it outlives a late call.
    struct Probe {
        std::mutex mu;
        std::size_t reconnects = 0;
        std::vector<platform::StreamError> errors;
    };
    std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
};

// A list filled by a link hook on the stream thread and read by the test thread.
// Held by std::shared_ptr in the hook, for the reason given in TearDown above.
template <typename T>
class SharedLog {
  public:
    void add(T item) {
        std::lock_guard lock(mu_);
        items_.push_back(std::move(item));
    }
    std::vector<T> items() const {
        std::lock_guard lock(mu_);
        return items_;
    }
    std::size_t size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }

  private:
    mutable std::mutex mu_;
    std::vector<T> items_;
};

}  // namespace yx::test
