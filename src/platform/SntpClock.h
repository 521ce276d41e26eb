#pragma once
// A network-time clock over SNTP: version 4, client mode, one UDP datagram
// per query.
//
// The clock asks its servers in order, one at a time: a query at start and
// then every 15 minutes. A server gets 3 s to answer before the next one is
// asked; when a whole round fails, the next round waits 8 s, doubling up to
// 15 minutes. The last good offset stays until a newer one replaces it. With
// no server there is no socket and no thread, and the offset stays unknown.
//
// Threads. Names are looked up on a background queue; the socket and the
// schedule live on a loop thread of the clock's own. offset() may be called
// from any thread. Destroying the clock joins its thread; a lookup still
// running then is dropped when it ends.

#include <yx/RunLoop.h>

#include "platform/NetworkClock.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yx::platform {

// Seconds from the NTP epoch (1900-01-01) to the Unix epoch (1970-01-01).
inline constexpr std::int64_t kNtpUnixDelta = 2208988800;
inline constexpr std::size_t kSntpPacketSize = 48;

// A 32.32 NTP time stamp as Unix seconds. The stamp's 32-bit seconds wrap
// every 2^32 s (the first wrap is 2036-02-07 06:28:16 UTC); the era taken is
// the one that puts the time nearest `near` (Unix seconds, the device clock).
double ntpToUnix(std::uint64_t stamp, double near);
// Unix seconds as a 32.32 NTP time stamp (the era wraps away).
std::uint64_t unixToNtp(double unixSeconds);

// What a reply datagram means for the query that was sent.
enum class SntpVerdict {
    Good,        // the times are usable
    Ignore,      // not an answer to our query, or malformed: keep waiting
    SkipServer,  // the server says it has no time (stratum 0): try the next one
};

struct SntpTimes {
    std::uint64_t receive = 0;   // when the server got the query
    std::uint64_t transmit = 0;  // when the server sent the reply
};

// Checks a reply against the transmit value of the query: mode 4 (server),
// version 3 or 4, stratum 1-15 (0 skips the server), leap indicator not 3,
// originate equal to our transmit value and a non-zero transmit time.
// Fills `times` for a Good reply. Any input is safe.
SntpVerdict checkSntpReply(const std::uint8_t* data, std::size_t size, std::uint64_t sentTransmit,
                           SntpTimes* times);

// Device minus network time, in seconds, from the query's send time t1, the
// server's receive and send times t2 and t3, and the reply's arrival t4 (t1
// and t4 on the device clock).
double sntpOffset(double t1, double t2, double t3, double t4);

// A query the clock reports to its observer (tests, logs).
struct SntpEvent {
    enum Kind {
        Query,        // a query went to `server`
        Measured,     // a good reply from `server`; `offset` is the new offset
        Unconfirmed,  // a good reply whose `offset` lies beyond kOffsetBound and no
                      // earlier one agrees: kept aside, the offset stays, and the
                      // next round (after kFirstRetry) measures again
        Ignored,      // a datagram that does not count arrived from `server`
        Skipped,      // `server` has no time (stratum 0), or its name did not resolve
        TimedOut,     // `server` did not answer in time
        RoundFailed,  // no server answered; the next round starts after `nextRound`
    };
    Kind kind;
    std::size_t server = 0;  // index in the server list
    double offset = 0;
    Duration nextRound{};
};

class SntpClock final : public NetworkClock {
  public:
    static constexpr Duration kPeriod = std::chrono::minutes(15);
    static constexpr Duration kReplyTimeout = std::chrono::seconds(3);
    static constexpr Duration kFirstRetry = std::chrono::seconds(8);
    // An offset beyond this (either way) is taken only when the next
    // measurement agrees with it within kAgreement: one wrong reply (a bad
    // server, a forged datagram) would otherwise move every "now" of the SDK
    // by days, and with it what expires.
    static constexpr double kOffsetBound = 3600;  // seconds
    static constexpr double kAgreement = 5;       // seconds

    struct Server {
        std::string host;
        std::uint16_t port = 123;
    };
    // "host", "host:port" or "[v6-address]:port"; nullopt for an empty host or
    // a port outside 1-65535.
    static std::optional<Server> parseServer(std::string_view text);

    struct Options {
        std::vector<std::string> servers;  // as parseServer() takes them; bad ones are left out
        // The schedule's clock; default the steady clock.
        std::shared_ptr<TimeSource> timeSource;
        // The device clock, Unix seconds; default the system clock.
        std::function<double()> deviceNow;
        // Called on the clock's thread; must not call back into the clock.
        std::function<void(const SntpEvent&)> observer;
    };

    // Starts querying at once.
    explicit SntpClock(Options options);
    ~SntpClock() override;
    SntpClock(const SntpClock&) = delete;
    SntpClock& operator=(const SntpClock&) = delete;

    // Device minus network time in seconds; +inf until the first good reply.
    [[nodiscard]] double offset() const override;
    // True while a query's socket is open (for tests).
    [[nodiscard]] bool hasSocket() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace yx::platform
