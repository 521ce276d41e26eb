// yx_demo: the SDK against a local service, start to finish, in one process.
//
// It makes a throw-away CA, starts the loopback service with a certificate from
// it, writes a configuration file that names the service (host, port, trusted
// CA), and lets the SDK read it. Then the SDK's link connects over TLS, sends a
// login request and a chat request, and receives the service's answers and a
// message the service pushes. Both sides print what they saw; credentials show
// as "<redacted>". Exits 0 when every step happened, 1 otherwise, within a few
// seconds either way.
//
//   yx_demo [--verbose]     (--verbose also prints the SDK's own log lines)

#include "sdk/LinkAssembly.h"
#include "dispatch/YXLinkDelegates.h"
#include "link/NetworkConnectionDelegate.h"
#include "link/YXNetworkConnection.h"
#include "support/LoopbackEnvelope.h"
#include "support/LoopbackService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

#include <YXConfiguration.h>
#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "15550001";
constexpr char kPeer[] = "15559999";
constexpr auto kStepTimeout = 5s;

// Lines from several threads (the service's and the SDK's network thread) stay whole.
std::mutex printMutex;

void say(const char* side, const std::string& text) {
    std::lock_guard lock(printMutex);
    std::printf("[%s] %s\n", side, text.c_str());
    std::fflush(stdout);
}

std::string describeRecord(const YXResponse& record) {
    return yx::describe(record, yx::isSecretRequestKey);
}

// What the SDK hands its receivers, kept for the main thread to wait on.
class DemoReceivers final : public NetworkConnectionDelegate,
                            public SystemDelegate,
                            public NetworkChatDelegate {
  public:
    void networkConnection_statusChanged(YXNetwork&, YXConnectionStatus status) override {
        say("sdk", "connection status " + std::to_string(status));
        note(status == YXConnectionStatusConnected ? "connected" : "not connected");
    }

    void onLoginResponse(const YXResponse& r) override { received("onLoginResponse", r); }
    void onChatResponse(const YXResponse& r) override { received("onChatResponse", r); }

    // The demo expects none of these; they are printed should the service send them.
    void onLogoutResponse(const YXResponse& r) override { received("onLogoutResponse", r); }
    void onSignupResponse(const YXResponse& r) override { received("onSignupResponse", r); }
    void onActivationResponse(const YXResponse& r) override { received("onActivationResponse", r); }
    void onSIPUserEvent(const YXResponse& r) override { received("onSIPUserEvent", r); }
    void onSIPRegisterResponse(const YXResponse& r) override {
        received("onSIPRegisterResponse", r);
    }
    void onSIPBrandName(const YXResponse& r) override { received("onSIPBrandName", r); }
    void onSIPBrandUrls(const YXResponse& r) override { received("onSIPBrandUrls", r); }
    void onPendingNotification(const YXResponse& r) override {
        received("onPendingNotification", r);
    }
    void onSetProfileResponse(const YXResponse& r) override { received("onSetProfileResponse", r); }
    void onCallHistoryResponse(const YXResponse& r) override {
        received("onCallHistoryResponse", r);
    }
    void onChatHistoryResponse(const YXResponse& r) override {
        received("onChatHistoryResponse", r);
    }
    void onSMSHistoryResponse(const YXResponse& r) override { received("onSMSHistoryResponse", r); }
    void onCallSyncInfo(const YXResponse& r) override { received("onCallSyncInfo", r); }
    void onSTUNTURNInfoResponse(const YXResponse& r) override {
        received("onSTUNTURNInfoResponse", r);
    }
    void onUpdatePasswordResponse(const YXResponse& r) override {
        received("onUpdatePasswordResponse", r);
    }
    void onDeleteUserFromDeviceResponse(const YXResponse& r) override {
        received("onDeleteUserFromDeviceResponse", r);
    }
    void onResendActivationCodeResponse(const YXResponse& r) override {
        received("onResendActivationCodeResponse", r);
    }
    void onSetCallRecordingFilenameResponse(const YXResponse& r) override {
        received("onSetCallRecordingFilenameResponse", r);
    }
    void onLoginElseWhereNotificationRequest(const YXResponse& r) override {
        received("onLoginElseWhereNotificationRequest", r);
    }
    void onGroupChatResponse(const YXResponse& r) override { received("onGroupChatResponse", r); }
    void onSelfChatRequest(const YXResponse& r) override { received("onSelfChatRequest", r); }
    void onSelfGroupChatResponse(const YXResponse& r) override {
        received("onSelfGroupChatResponse", r);
    }
    void onCreateGroupResponse(const YXResponse& r) override {
        received("onCreateGroupResponse", r);
    }

    // Waits until an event named `what` has been seen `times` times.
    bool waitFor(const std::string& what, int times = 1) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kStepTimeout, [&] { return countLocked(what) >= times; });
    }

  private:
    void received(const char* operation, const YXResponse& record) {
        say("sdk", std::string(operation) + " " + describeRecord(record));
        // Only some records name their kind (a login answer does not).
        const auto kind = yx::getInt32(record, kQZMessageType);
        note(kind ? std::string(operation) + ":" + std::to_string(*kind) : std::string(operation));
    }

    void note(std::string event) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }

    int countLocked(const std::string& what) const {
        int n = 0;
        for (const auto& e : events_) n += e == what;
        return n;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

void writeConfiguration(const std::filesystem::path& file, std::uint16_t port,
                        const std::filesystem::path& caFile) {
    std::ofstream out(file, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <key>YXApplicationName</key><string>Demo</string>\n"
           "  <key>YXTrustedCAFile</key><string>"
        << caFile.string()
        << "</string>\n"
           "  <key>YXCloudConfiguration</key>\n  <dict>\n"
           "    <key>YXCloudAddress</key><string>localhost</string>\n"
           "    <key>YXCloudPort</key><integer>"
        << port << "</integer>\n  </dict>\n</dict>\n</plist>\n";
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

YXRequest loginRequest() {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{7};
    r[kQZTransactionId] = std::int32_t{1};
    r[kQZLoginId] = std::string(kUser);
    r[kQZPasswordHash] = yx::platform::sha256Hex("demo password");
    r[kQZOSType] = std::int32_t{2};
    r[kQZOSVersion] = std::string("12");
    r[kQZAppName] = std::string("Demo");
    return r;
}

YXRequest chatRequest() {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{9};
    r[kQZTransactionId] = std::int32_t{2};
    r[kQZRemoteNumber] = std::string(kPeer);
    r[kQZMessageID] = yx::platform::newUuid();
    r[kQZChatMessage] = std::string("Hello from the demo");
    r[kQZChatType] = std::int32_t{1};
    r[kQZTimestamp] =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    return r;
}

bool step(bool ok, const char* what) {
    if (!ok) say("demo", std::string("FAILED: ") + what);
    return ok;
}

int runDemo(bool verbose) {
    yx::test::TempDir home("yx-demo");
    yx::platform::Paths::setApplicationId("Demo");
    yx::platform::Paths::setResources(home.path());
    yx::platform::Paths::setDocuments(home / "Documents");
    yx::platform::Paths::setCaches(home / "Caches");
    if (verbose) {
        yx::log::setSink([](const yx::log::Record& r) { say("sdk log", std::string(r.message)); });
    } else {
        yx::platform::setConsoleSink([](std::string_view) {});
    }

    // The service side: a CA of its own, a certificate for localhost, answers to
    // login and chat, and every frame printed as it arrives.
    yx::test::TestCa ca("YX Demo CA");
    const yx::test::ServerIdentity identity = ca.issueServer();
    const yx::test::TestCaFiles files = ca.writeTo(home.path(), identity);
    yx::test::LoopbackService service({identity, 0});
    const auto answer = yx::test::loginAndChatResponder();
    service.setResponder([&answer](const yx::test::ReceivedFrame& frame) {
        say("service", "received " + yx::test::describeFrame(frame));
        auto replies = answer(frame);
        for (const auto& reply : replies)
            say("service", "answers " + yx::test::describeFrame(reply));
        return replies;
    });
    say("service", "listening on 127.0.0.1:" + std::to_string(service.port()) + ", CA " +
                       files.caCert.string());

    // The SDK side: its configuration file names the service.
    writeConfiguration(home / YXConfiguration::kFileName, service.port(), files.caCert);
    YXConfiguration& config = YXConfiguration::sharedInstance();
    say("sdk", "configuration: service " + config.getCloudAddress().value_or("?") + ":" +
                   std::to_string(config.getCloudPort()) + ", trusted CA " +
                   config.getTrustedCAFile().value_or("(system)"));

    // The service is on 127.0.0.1: no route to the outside is needed.
    yx::sdk::LinkOptions options;
    options.reachabilityStatus = [] { return YXNetworkStatusWiFi; };
    auto network = std::make_shared<YXNetwork>(yx::sdk::linkCollaborators(config, options));
    yx::sdk::wireLink(*network);
    auto receivers = std::make_shared<DemoReceivers>();
    network->setDelegate(receivers);
    network->setSystemDelegate(receivers);
    network->setChatDelegate(receivers);
    network->setReconnectHandler([](yx::platform::Stream&) {
        say("sdk", "the link asks to reconnect (the demo does not)");
    });

    say("sdk", "starting the link");
    network->start();
    bool ok = step(receivers->waitFor("connected"), "the link did not connect");

    if (ok) {
        const YXRequest login = loginRequest();
        say("sdk", "sends " + describeRecord(login));
        network->sendAsyncRequest(login);
        ok = step(receivers->waitFor("onLoginResponse"), "no login response");
    }
    if (ok) {
        const YXRequest chat = chatRequest();
        say("sdk", "sends " + describeRecord(chat));
        network->sendAsyncRequest(chat);
        ok = step(receivers->waitFor("onChatResponse:10"), "no chat response");
    }
    if (ok) {
        say("service", "pushes a chat message from " + std::string(kPeer));
        service.send(yx::test::kKindChat,
                     yx::test::serializeEnvelope(yx::test::incomingChat(
                         kPeer, kUser, yx::platform::newUuid(), "Hello back", 3)));
        ok = step(receivers->waitFor("onChatResponse:9"), "the pushed message did not arrive");
    }

    network->stop();
    network.reset();  // joins the network thread
    say("demo", ok ? "done: connected, logged in, sent and received a chat message"
                   : "done, with failures");
    yx::log::setSink(nullptr);
    yx::platform::setConsoleSink(nullptr);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else {
            std::fprintf(stderr, "usage: %s [--verbose]\n", argv[0]);
            return 2;
        }
    }
    try {
        return runDemo(verbose);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "yx_demo: %s\n", e.what());
        return 1;
    }
}
