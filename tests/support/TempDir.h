#pragma once
// A private temporary folder for one test, removed with everything in it when
// the object goes away.

#include <filesystem>
#include <string_view>

namespace yx::test {

class TempDir {
  public:
    // Creates a fresh folder (mode 0700) under the system's temporary folder.
    explicit TempDir(std::string_view prefix = "yx-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace yx::test
