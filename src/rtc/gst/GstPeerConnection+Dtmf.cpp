// Telephone events: inserted on the way out, in place of audio packets.

#include <rtc/gst/GstPeerConnection.h>

#include <cstring>

namespace yx::rtc {

// RFC 4733 events take the place of the audio packets while a tone lasts, in the
// same stream (sequence numbers and SSRC continue), with the negotiated
// telephone-event payload type, the event's start as timestamp and its duration
// so far in 8 kHz units; the end packet goes out three times. The packets' own
// timestamps pace the tones (DtmfSequencer).
GstPadProbeReturn GstPeerConnection::sendEvents(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    const int pt = self->sendTelephoneEventPt_.load();
    if (pt < 0) return GST_PAD_PROBE_OK;
    GstBuffer* in = GST_PAD_PROBE_INFO_BUFFER(info);
    // Copied out, not mapped: the payloader's header and payload are separate
    // blocks, which a mapping would join into a new one on every packet.
    std::uint8_t header[12];
    if (gst_buffer_extract(in, 0, header, sizeof header) != sizeof header) return GST_PAD_PROBE_OK;
    const std::uint32_t ts =
        (std::uint32_t(header[4]) << 24) | (header[5] << 16) | (header[6] << 8) | header[7];
    const int clock = self->audioClockRate_.load();
    std::optional<DtmfSequencer::Event> ev;
    {
        std::lock_guard lock(self->dtmfMutex_);
        if (self->dtmf_.idle()) return GST_PAD_PROBE_OK;
        // The capture delivers 20 ms buffers, one per packet.
        ev = self->dtmf_.next(ts, clock, static_cast<std::uint32_t>(clock / 50));
    }
    if (!ev) return GST_PAD_PROBE_OK;
    std::uint8_t packet[16];
    std::memcpy(packet, header, 12);
    packet[0] = 0x80;  // no CSRC, no extension
    packet[1] = static_cast<std::uint8_t>((ev->marker ? 0x80 : 0) | (pt & 0x7f));
    packet[4] = static_cast<std::uint8_t>(ev->startTimestamp >> 24);
    packet[5] = static_cast<std::uint8_t>(ev->startTimestamp >> 16);
    packet[6] = static_cast<std::uint8_t>(ev->startTimestamp >> 8);
    packet[7] = static_cast<std::uint8_t>(ev->startTimestamp);
    packet[12] = static_cast<std::uint8_t>(ev->code);
    packet[13] = static_cast<std::uint8_t>((ev->end ? 0x80 : 0) | 10);  // volume -10 dBm0
    packet[14] = static_cast<std::uint8_t>(ev->duration >> 8);
    packet[15] = static_cast<std::uint8_t>(ev->duration);
    GstBuffer* out = gst_buffer_new_memdup(packet, sizeof packet);
    gst_buffer_copy_into(out, in, GST_BUFFER_COPY_METADATA, 0, -1);
    gst_buffer_unref(in);
    GST_PAD_PROBE_INFO_DATA(info) = out;
    return GST_PAD_PROBE_OK;
}

bool GstPeerConnection::canInsertDtmf() const {
    return sendTelephoneEventPt_.load() >= 0;
}

bool GstPeerConnection::insertDtmf(const std::string& tones, int durationMs, int gapMs) {
    if (!isValidDtmfRequest(tones, durationMs, gapMs) || !canInsertDtmf()) return false;
    std::lock_guard lock(dtmfMutex_);
    dtmf_.insert(tones, durationMs, gapMs);
    return true;
}

bool GstDtmfSender::canInsertDtmf() const {
    auto pc = pc_.lock();
    return pc && pc->canInsertDtmf();
}

bool GstDtmfSender::insertDtmf(const std::string& tones, int durationMs, int interToneGapMs) {
    auto pc = pc_.lock();
    return pc && pc->insertDtmf(tones, durationMs, interToneGapMs);
}

}  // namespace yx::rtc
