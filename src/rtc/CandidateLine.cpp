// Reading and checking the fields of an ICE candidate attribute.

#include <rtc/CandidateLine.h>

#include <charconv>
#include <sstream>
#include <vector>

namespace yx::rtc {

namespace {

template <typename T>
bool toNumber(const std::string& s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole field must convert: "12x" stops at the x and an empty field converts nothing, so
    // both are refused.
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::optional<CandidateLine> parseCandidateLine(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("a=", 0) == 0) line.erase(0, 2);
    if (line.rfind("candidate:", 0) != 0) return std::nullopt;
    std::istringstream in(line.substr(10));
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    // After the ten characters of the prefix come foundation, component, transport, priority,
    // address, port, the word typ and the type. Fields after these eight are ignored.
    if (f.size() < 8 || f[6] != "typ") return std::nullopt;
    CandidateLine c;
    c.foundation = f[0];
    c.transport = f[2];
    c.address = f[4];
    c.type = f[7];
    // Components run from 1 to 256, and port 0 passes while 65536 does not. A number too large for
    // its type already fails in toNumber.
    if (c.foundation.empty() || !toNumber(f[1], c.component) || c.component < 1 ||
        c.component > 256 || !toNumber(f[3], c.priority) || !toNumber(f[5], c.port) || c.port < 0 ||
        c.port > 65535) {
        return std::nullopt;
    }
    if (c.transport != "UDP" && c.transport != "udp" && c.transport != "TCP" &&
        c.transport != "tcp") {
        return std::nullopt;
    }
    if (c.type != "host" && c.type != "srflx" && c.type != "prflx" && c.type != "relay")
        return std::nullopt;
    return c;
}

}  // namespace yx::rtc
