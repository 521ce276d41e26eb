#pragma once
// Writing a whole file so that a reader finds the old content or the new, never
// half of it: the bytes go to "<path>.part" in the same folder, reach the disk,
// and that file is renamed over `path`.

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace yx::platform {

// Makes the missing parent folders, then writes `bytes` to `path` as above. A
// new file gets `mode` less the umask. On failure the temporary file is gone,
// `path` keeps what it held, and the error says what failed (empty: written).
[[nodiscard]] std::error_code writeFileAtomically(const std::filesystem::path& path,
                                                  std::string_view bytes, mode_t mode = 0666);

}  // namespace yx::platform
