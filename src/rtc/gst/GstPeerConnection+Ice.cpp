// ICE state as webrtcbin reports it, and the lost-path watchdog.

#include <rtc/gst/GstPeerConnection.h>

#include <rtc/IceStates.h>

namespace yx::rtc {

using namespace std::chrono_literals;

namespace {

IceConnectionState fromGst(GstWebRTCICEConnectionState s) {
    switch (s) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
            return IceConnectionState::New;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
            return IceConnectionState::Checking;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
            return IceConnectionState::Connected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
            return IceConnectionState::Completed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
            return IceConnectionState::Failed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
            return IceConnectionState::Disconnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
            return IceConnectionState::Closed;
    }
    return IceConnectionState::New;
}

bool connectedState(IceConnectionState s) {
    return s == IceConnectionState::Connected || s == IceConnectionState::Completed;
}

}  // namespace

// --- ICE state and the lost-path watchdog ---

void GstPeerConnection::onIceState(GObject* object, GParamSpec*, gpointer data) {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(object, "ice-connection-state", &state, nullptr);
    static_cast<GstPeerConnection*>(data)->onEngine([state](GstPeerConnection& self) {
        self.iceEngine_ = fromGst(state);
        self.everConnected_ = self.everConnected_ || connectedState(self.iceEngine_);
        if (connectedState(self.iceEngine_))
            self.lastInboundNs_.store(std::max(self.lastInboundNs_.load(), self.core_->nowNs()));
        self.reportIce(self.silent_ && connectedState(self.iceEngine_)
                           ? IceConnectionState::Disconnected
                           : self.iceEngine_);
    });
}

// The send chains' way out stays shut until ICE and DTLS have connected (webrtcbin
// holds back what reaches it before): captured audio and video go in from then on.
void GstPeerConnection::onConnectionState(GObject* object, GParamSpec*, gpointer data) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(object, "connection-state", &state, nullptr);
    if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) return;
    static_cast<GstPeerConnection*>(data)->onEngine([](GstPeerConnection& self) {
        self.mediaConnected_ = true;
        if (self.audioInput_) self.audioInput_->feed.open();
        if (self.videoFeeder_) self.videoFeeder_->open();
    });
}

void GstPeerConnection::onGatheringState(GObject* object, GParamSpec*, gpointer data) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(object, "ice-gathering-state", &state, nullptr);
    static_cast<GstPeerConnection*>(data)->onEngine([state](GstPeerConnection& self) {
        const auto s = static_cast<IceGatheringState>(static_cast<int>(state));
        self.logEvent({{"event", "ice-gathering-state"}, {"state", toString(s)}});
        self.emit([&](PeerConnectionObserver& o) { o.didChangeIceGatheringState(self, s); });
    });
}

void GstPeerConnection::reportIce(IceConnectionState state) {
    std::vector<IceConnectionState> states;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        states = iceStatesToReport(iceReported_, state);
        if (!states.empty()) iceReported_ = states.back();
    }
    for (const IceConnectionState s : states) {
        logEvent({{"event", "ice-connection-state"}, {"state", toString(s)}});
        emit([&](PeerConnectionObserver& o) { o.didChangeIceConnectionState(*this, s); });
    }
}

void GstPeerConnection::watchdog() {
    if (closed_) return;
    // Nothing from the peer for about 10 s on a connected path: disconnected; any
    // traffic again: connected. RTCP keeps coming while tracks are disabled. The
    // silence must still be there at the next tick: a clock that jumps (a stepped
    // one in tests) looks silent until the next packet, which comes within ms.
    const auto quiet = std::chrono::nanoseconds(core_->nowNs() - lastInboundNs_.load());
    if (connectedState(iceEngine_)) {
        const bool longQuiet = quiet > 10s;
        if (!silent_ && longQuiet && std::exchange(quietBefore_, true)) {
            silent_ = true;
            reportIce(IceConnectionState::Disconnected);
        } else if (!longQuiet) {
            quietBefore_ = false;
        }
        if (silent_ && quiet < 2s) {
            silent_ = false;
            reportIce(iceEngine_);
        }
    }
}

}  // namespace yx::rtc
