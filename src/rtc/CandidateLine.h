#pragma once
// The fields of an ICE candidate attribute ("candidate:..." with or without "a="),
// checked the same way by every engine before it applies one.

#include <optional>
#include <string>

namespace yx::rtc {

struct CandidateLine {
    std::string foundation;
    int component = 0;
    std::string transport;  // "UDP" or "TCP", as written
    unsigned long priority = 0;
    std::string address;
    int port = 0;
    std::string type;  // "host", "srflx", "prflx", "relay"
};

// None when the text is not a well-formed candidate line.
[[nodiscard]] std::optional<CandidateLine> parseCandidateLine(const std::string& text);

}  // namespace yx::rtc
