// Arbitrary chat text through the mention scanner.
//
// Every match lies inside the text, after the previous one, and reads back as
// the mark-up: "[" number "," name "]" with the number an optional "+" and
// digits and the name without a comma. Short texts are also checked against
// the pattern itself (a backtracking matcher is only safe on short input).

#include "store/Mentions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mentions = yx::store::findMentions(text);

    std::size_t after = 0;
    for (const auto& m : mentions) {
        if (m.begin < after || m.end > text.size() || m.end - m.begin < 5) std::abort();
        if (text[m.begin] != '[' || text[m.end - 1] != ']') std::abort();
        const std::string_view inner = text.substr(m.begin + 1, m.end - m.begin - 2);
        if (inner != std::string(m.number) + "," + std::string(m.name)) std::abort();
        std::string_view digits = m.number;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty()) std::abort();
        for (char c : digits)
            if (c < '0' || c > '9') std::abort();
        if (m.name.empty() || m.name.find(',') != std::string_view::npos) std::abort();
        after = m.end;
    }

    if (size <= 64) {
        static const std::regex pattern(R"(\[(\+?\d+),([^,]+)\])");
        const std::string s(text);
        std::size_t i = 0;
        for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern);
             it != std::sregex_iterator(); ++it, ++i) {
            if (i >= mentions.size()) std::abort();
            if (static_cast<std::size_t>(it->position(0)) != mentions[i].begin ||
                static_cast<std::size_t>(it->length(0)) != mentions[i].end - mentions[i].begin)
                std::abort();
        }
        if (i != mentions.size()) std::abort();
    }
    return 0;
}
