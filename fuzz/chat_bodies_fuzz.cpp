// What peers put in chat bodies: location and announcement JSON read back,
// contact cards written from arbitrary names and numbers, and the mention
// scanner over arbitrary text (inputs up to 1 MB).
//
// The first byte picks the reader; the rest is the text. Nothing may crash
// or throw, what is read must write and read back the same, and every
// mention found must lie inside the text, in order and without overlap.

#include "chat/ChatBodies.h"
#include "store/LocationBody.h"
#include "store/Mentions.h"

#include <YXContact.h>
#include <YXNumber.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

void check(bool ok) {
    if (!ok) std::abort();
}

void location(std::string_view text) {
    const yx::store::Location a = yx::store::parseLocation(text);
    if (!std::isfinite(a.latitude) || !std::isfinite(a.longitude)) return;
    const yx::store::Location b =
        yx::store::parseLocation(yx::chat::locationBody(a.address, a.latitude, a.longitude));
    check(b.address == a.address && b.latitude == a.latitude && b.longitude == a.longitude);
}

void announcement(std::string_view text) {
    auto a = yx::chat::parseAnnouncement(text);
    if (!a) return;
    if (a->option < std::numeric_limits<std::int32_t>::min() ||
        a->option > std::numeric_limits<std::int32_t>::max())
        return;
    auto b = yx::chat::parseAnnouncement(yx::chat::announcementBody(a->sender, a->option));
    check(b && b->sender == a->sender && b->option == a->option &&
          b->millis == yx::chat::disappearMillis(a->option));
}

// Lines: the name, then numbers and labels in turn ("-" for none).
void contact(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < 64) {
        const auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    YXContact c;
    if (!lines.empty() && lines[0] != "-") c.setName(std::string(lines[0]));
    YXContact::Numbers numbers;
    for (std::size_t i = 1; i + 1 < lines.size(); i += 2) {
        auto n = std::make_shared<YXNumber>();
        if (lines[i] != "-") n->setNumber(std::string(lines[i]));
        if (lines[i + 1] != "-") n->setLabel(std::string(lines[i + 1]));
        numbers.push_back(n);
    }
    c.setNumbers(std::move(numbers));
    const std::string body = yx::chat::contactBody(c);
    const auto j = nlohmann::json::parse(body, nullptr, false);
    check(!j.is_discarded() && j.is_object());
    check(j.empty() == !c.name().has_value());
}

void mentions(std::string_view text) {
    std::size_t from = 0;
    for (const auto& m : yx::store::findMentions(text)) {
        check(m.begin >= from && m.begin < m.end && m.end <= text.size());
        check(text[m.begin] == '[' && text[m.end - 1] == ']');
        const char* lo = text.data() + m.begin;
        const char* hi = text.data() + m.end;
        check(m.number.data() >= lo && m.number.data() + m.number.size() <= hi);
        check(m.name.data() >= lo && m.name.data() + m.name.size() <= hi);
        check(!m.name.empty() && m.name.find(',') == std::string_view::npos);
        from = m.end;
    }
}

}  // namespace

// Bodies up to 1 MB, unless the run names its own limit.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
    static std::vector<char*> args;
    static char maxLen[] = "-max_len=1048577";
    args.assign(*argv, *argv + *argc);
    args.push_back(maxLen);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        yx::log::setSink([](const yx::log::Record&) {});
        yx::platform::setConsoleSink([](std::string_view) {});
        return true;
    }();
    (void)ready;
    if (size == 0 || size > kMaxInput + 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            location(text);
            break;
        case 1:
            announcement(text);
            break;
        case 2:
            contact(text);
            break;
        default:
            mentions(text);
            break;
    }
    return 0;
}
