#pragma once
// How the SDK assembles its link: the collaborators read from the configuration
// and the hooks every link of the SDK carries. The composition root builds the
// shared link with these; a program that runs a link of its own (the demo)
// uses the same two steps, so the wiring exists once.

#include <YXConfiguration.h>

#include "link/YXNetworkConnection.h"

#include <functional>

class YXIDGenerator;

namespace yx::sdk {

struct LinkOptions {
    // The reachability of the default route. Empty: a monitor of the default
    // route, whose change notices arrive on the loop of the calling thread.
    std::function<YXNetworkStatus()> reachabilityStatus;
};

// The link's socket timers for the configuration's "YXLinkKeepalive": each
// entry above zero replaces the default.
platform::KeepaliveTimers keepaliveTimers(const YXConfiguration::LinkKeepalive& configured);

// The link's collaborators: service host, port, trusted CA file, socket timers
// and application name read from `configuration` at every connection attempt,
// so a changed configuration counts from the next one. `configuration` must
// outlive the link.
LinkCollaborators linkCollaborators(const YXConfiguration& configuration, LinkOptions options = {});

// Installs the inbound dispatch on `link`. Call once per link, before start().
void wireLink(YXNetwork& link);

// The shared link and registry, wired: the link built from the shared
// configuration, the dispatch installed, the registry's resends going to the
// link. Idempotent and thread-safe; the first call registers the reachability
// monitor on the calling thread's loop.
YXNetwork& sharedLink();

}  // namespace yx::sdk
