#include "support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace yx::test {

TempDir::TempDir(std::string_view prefix) {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp creates the folder with mode 0700 and a name nobody else can take.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp(" + pattern + ") failed: " + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;  // a destructor must not throw; leftovers in /tmp are harmless
    std::filesystem::remove_all(path_, ec);
}

}  // namespace yx::test
