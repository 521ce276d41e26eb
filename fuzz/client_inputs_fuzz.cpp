// What reaches the client from outside it without a TLS peer: SNTP reply
// datagrams and the host's JSON push payloads.
//
// The first byte picks the reader, the rest is its input. A reply is checked
// against a transmit value taken from its own originate field half the time,
// so that the checks past the originate test are reached; a good reply's times
// are converted as the clock would. A payload that converts must read back
// a push kind without fault, and converting it never throws.

#include <YXClient.h>

#include "client/ClientCore.h"
#include "platform/SntpClock.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    ++data;
    --size;
    if ((selector & 1) == 0) {
        std::uint64_t sent = 0x0123456789abcdefull;
        if ((selector & 2) && size >= 32)
            for (int i = 0; i < 8; ++i) sent = (sent << 8) | data[24 + i];
        yx::platform::SntpTimes times;
        const auto verdict = yx::platform::checkSntpReply(data, size, sent, &times);
        if (verdict == yx::platform::SntpVerdict::Good) {
            const double near = 1.8e9;
            const double t2 = yx::platform::ntpToUnix(times.receive, near);
            const double t3 = yx::platform::ntpToUnix(times.transmit, near);
            // The era is chosen nearest the device clock: never more than half
            // an era away.
            if (std::fabs(t3 - near) > 2147483648.0 + 1) std::abort();
            (void)yx::platform::sntpOffset(near, t2, t3, near);
        }
        return 0;
    }
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    if (const auto payload = YXClient::pushPayloadFromJSON(json))
        (void)yx::client::pushKindOf(*payload);
    return 0;
}
