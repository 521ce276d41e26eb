// The link's collaborators from the configuration, and the hooks every link carries.

#include "sdk/LinkAssembly.h"

#include "dispatch/YXInboundDispatch.h"
#include "link/YXIDGenerator.h"
#include "link/YXReachability.h"
#include "platform/OpenSsl.h"
#include "proto/Wire.h"
#include "store/InboundGate.h"

#include <yx/Log.h>
#include <yx/RunLoop.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace yx::sdk {

platform::KeepaliveTimers keepaliveTimers(const YXConfiguration::LinkKeepalive& configured) {
    platform::KeepaliveTimers t;
    if (configured.idleSeconds > 0) t.idle = std::chrono::seconds(configured.idleSeconds);
    if (configured.intervalSeconds > 0)
        t.interval = std::chrono::seconds(configured.intervalSeconds);
    if (configured.probes > 0) t.probes = static_cast<int>(configured.probes);
    // Without a user timeout of its own, sent data may wait as long as the
    // probes take to end a quiet connection: otherwise shorter probes would
    // still leave a connection with unacknowledged data to the default minute.
    t.userTimeout = configured.userTimeoutSeconds > 0
                        ? std::chrono::seconds(configured.userTimeoutSeconds)
                        : std::min<platform::Duration>(t.idle + t.interval * t.probes,
                                                       std::chrono::seconds(2147483));
    return t;
}

namespace {

// TLS streams whose socket timers are read from the configuration at every
// connection attempt, like the endpoint. Its connections share their TLS
// contexts, so a reconnect does not load the trusted certificates again.
//
// The first context is built on a background thread as the factory is made:
// loading the system's CA bundle takes tens of milliseconds, which the rest
// of the client's start-up then covers instead of the first connection. A
// connection that comes sooner waits for that build and uses it; a CA file
// configured otherwise by then gets a context of its own, as before.
class ConfiguredStreamFactory final : public platform::StreamFactory {
  public:
    explicit ConfiguredStreamFactory(const YXConfiguration& configuration)
        : configuration_(configuration) {
        platform::BackgroundQueue::global().post(
            [contexts = contexts_,
             caFile = configuration.getTrustedCAFile().value_or(std::string())] {
                platform::initOpenSsl();
                platform::StreamError ignored;  // the connection meets it again and reports it
                (void)contexts->context(caFile, ignored);
            });
    }
    platform::StreamPair createPair(const platform::TlsEndpoint& endpoint) override {
        return platform::createTlsStreamPair(endpoint, platform::kDefaultOpenTimeout,
                                             keepaliveTimers(configuration_.getLinkKeepalive()),
                                             contexts_);
    }

  private:
    const YXConfiguration& configuration_;
    const std::shared_ptr<platform::TlsContextCache> contexts_ =
        std::make_shared<platform::TlsContextCache>();
};

}  // namespace

LinkCollaborators linkCollaborators(const YXConfiguration& configuration, LinkOptions options) {
    LinkCollaborators c;
    c.streamFactory = std::make_shared<ConfiguredStreamFactory>(configuration);
    c.endpoint = [&configuration] {
        platform::TlsEndpoint e;
        e.host = configuration.getCloudAddress().value_or(std::string());
        e.port = configuration.getCloudPort();
        e.trustedCAFile = configuration.getTrustedCAFile().value_or(std::string());
        return e;
    };
    c.applicationName = [&configuration] {
        return configuration.getApplicationName().value_or(std::string());
    };
    if (options.reachabilityStatus) {
        c.reachabilityStatus = std::move(options.reachabilityStatus);
    } else if (std::shared_ptr<YXReachability> monitor =
                   YXReachability::reachabilityForInternetConnection()) {
        // The collaborators own the monitor; its notices are the link's only source.
        monitor->startNotifier();
        c.reachabilitySender = monitor.get();
        c.reachabilityStatus = [monitor] { return monitor->currentReachabilityStatus(); };
    }
    return c;
}

void wireLink(YXNetwork& link) {
    // The media on/off exchange, which the dispatch answers itself, is
    // acknowledged through the inbound gate as every other record.
    dispatch::installInboundDispatch(
        link, &YXIDGenerator::sharedInstance(), [&link](const YXRequest& frame) {
            AcknowledgementRoute route{
                [&link](const Acknowledgement& a) { link.sendAcknowledgement(a); }, {}};
            // The media on/off exchange's, which stores nothing.
            auto quiet = QuietAck::oneOf<kinds::kDirectAvCallMediaOnOffRsp,
                                         kinds::kDirectAvCallMediaOnOffAckRsp>(frame);
            if (quiet)
                store::InboundGate<AcknowledgementRoute>::acknowledge(route, std::move(*quiet));
        });
}

YXNetwork& sharedLink() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The wire library's own warnings (a malformed frame, say) go to our log.
        wire::installProtobufLogHandler();
        // False only when something built the shared link first; it is wired here all the same.
        (void)YXNetwork::configureShared(linkCollaborators(YXConfiguration::sharedInstance()));
        YXNetwork& link = YXNetwork::sharedInstance();
        wireLink(link);
        YXIDGenerator::sharedInstance().setResender(
            [&link](const YXRequest& request) { link.sendAsyncRequest(request); });
    });
    return YXNetwork::sharedInstance();
}

}  // namespace yx::sdk
