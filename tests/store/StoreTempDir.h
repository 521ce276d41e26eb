#pragma once
// A private temporary folder per test, removed with its content afterwards.
// Kept beside the store tests so that they depend on nothing but the store.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace yx::store::test {

class StoreTempDir {
  public:
    explicit StoreTempDir(const std::string& prefix = "yx-store") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~StoreTempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    StoreTempDir(const StoreTempDir&) = delete;
    StoreTempDir& operator=(const StoreTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace yx::store::test
