#pragma once
// The mention mark-up of chat text: "[" number "," name "]", where the number
// is an optional "+" and one or more digits and the name one or more
// characters other than a comma; the name ends at the last "]" before the next
// comma (so it may hold spaces and "]"). Matches are found left to right
// without overlap, as a regular-expression search would find them, by one
// linear pass: peers choose the text, so no backtracking matcher runs on it.

#include <cstddef>
#include <string_view>
#include <vector>

namespace yx::store {

struct Mention {
    std::size_t begin;  // the "["
    std::size_t end;    // one past the "]"
    std::string_view number;
    std::string_view name;
};

[[nodiscard]] std::vector<Mention> findMentions(std::string_view text);

}  // namespace yx::store
