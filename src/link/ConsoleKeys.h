#pragma once
// What a record shown on the console (the host's stdout by default) leaves
// out: credentials, the words of messages and captions, and people's names.
// Phone numbers are taken out by the console itself, in every line.

#include <string_view>

namespace yx {

bool isConsolePrivateKey(std::string_view key);

}  // namespace yx
