#pragma once
// Numbers in call text (payload types, resolution parts) are read the forgiving
// way they always were: leading blanks, an optional sign, then the digits that
// follow (anything after them is ignored); 0 without digits; clamped to int.

#include <algorithm>
#include <climits>
#include <string_view>

namespace yx::calls {

inline int leadingInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;  // clamped below
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace yx::calls
