#pragma once
// The console's last step, shared by its entry points.

#include <string_view>

namespace yx::platform {

// Hands a finished line (its arguments' control bytes already escaped, no
// trailing line break) to the console's sink or stdout, its numbers masked.
void showConsoleLine(std::string_view line);

}  // namespace yx::platform
