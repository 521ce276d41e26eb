#pragma once
// The standard user-defaults store: a binary property list in a folder only the
// user can enter (0700), the file only the user can read (0600), replaced
// atomically at every synchronise (temporary file in the same folder, fsync,
// rename), so a crash leaves either the old or the new values, never half.
//
// A file that cannot be parsed (truncated, not a property list, root not a
// dictionary) is moved aside with a ".corrupt" suffix and the store starts empty;
// one that exists but cannot be opened or read (permissions, an I/O error) is
// moved aside with an ".unreadable" suffix. Both are logged as errors. Only a
// missing file is a first run.

#include "config/MemoryDefaults.h"

#include <filesystem>

namespace yx {

class PlistFileDefaults : public MemoryDefaults {
  public:
    static constexpr const char* kFileName = "UserDefaults.plist";

    // Loads <folder>/UserDefaults.plist when present; nothing is created until
    // the first synchronise.
    explicit PlistFileDefaults(std::filesystem::path folder);

    // $XDG_CONFIG_HOME/<app id>, else ~/.config/<app id>.
    static std::filesystem::path standardFolder();

    const std::filesystem::path& filePath() const { return file_; }

  protected:
    bool persist(const Dictionary& values) override;

  private:
    static Dictionary load(const std::filesystem::path& file);

    const std::filesystem::path folder_;
    const std::filesystem::path file_;
};

}  // namespace yx
