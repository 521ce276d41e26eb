// Finding the mentions in chat text, left to right.

#include "store/Mentions.h"

namespace yx::store {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Every byte is looked at a bounded number of times: the digits after a "[" and
// the name run after their comma belong to that "[" alone (a run of digits has
// one "[" before it), and after a failed candidate the scan goes on from the
// next byte, whose own runs are again disjoint from the ones already read
// (each candidate's name run lies between its own comma and the next one).
std::vector<Mention> findMentions(std::string_view text) {
    std::vector<Mention> out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (text[i] != '[') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        if (j < n && text[j] == '+') ++j;
        const std::size_t digits = j;
        while (j < n && isDigit(text[j])) ++j;
        if (j == digits || j >= n || text[j] != ',') {
            ++i;
            continue;
        }
        const std::size_t comma = j;
        const std::size_t nameBegin = comma + 1;
        // The name: at least one byte, up to the last "]" before the next comma.
        std::size_t k = nameBegin;
        std::size_t lastClose = std::string_view::npos;
        while (k < n && text[k] != ',') {
            if (text[k] == ']' && k > nameBegin) lastClose = k;
            ++k;
        }
        if (lastClose == std::string_view::npos) {
            ++i;
            continue;
        }
        out.push_back({i, lastClose + 1, text.substr(i + 1, comma - i - 1),
                       text.substr(nameBegin, lastClose - nameBegin)});
        i = lastClose + 1;
    }
    return out;
}

}  // namespace yx::store
