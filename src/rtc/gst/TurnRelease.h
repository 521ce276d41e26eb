#pragma once
// Giving back the TURN allocations of webrtcbin's ICE agent when a connection
// closes. GStreamer and libnice only, nothing else of the engine: the
// benchmarks' bare webrtcbin peers close their connections with it too.

#include <gst/gst.h>
#include <nice/agent.h>

namespace yx::rtc {

// The NiceAgent behind webrtcbin's ICE object, found by type so that no private
// property name is assumed.
NiceAgent* niceAgentOf(GObject* ice);

// Gives back the TURN allocations of webrtcbin's ICE agent. libnice releases an
// allocation (a refresh with lifetime 0) when its stream is removed, not when the
// agent is disposed: without this the allocations stay at the TURN server until
// they expire, and a later connection whose socket gets the same local port is
// refused there ("437 Mismatched allocation") and has no relay candidate.
//
// The agent reads its sockets on the streaming threads of webrtcbin's ICE
// sources, which webrtcbin keeps playing until its pipeline goes to NULL, and
// a local candidate learnt there (the relay's answer) goes to webrtcbin, which
// fills in its credentials from its stream: a stream removed in between leaves
// them as garbage that is then freed with the candidate. So those sources stop,
// and their threads end, before any stream goes.
void releaseTurnAllocations(GstElement* webrtc);

}  // namespace yx::rtc
