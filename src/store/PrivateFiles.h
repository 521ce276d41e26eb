#pragma once
// Files that only their user may read: the database holds phone numbers, names
// and message text.
//
// SQLite creates its companion files (-journal, -wal, -shm) with the mode of
// the database file, so a database file made private here keeps its companions
// private too. Modes are set on the file itself, never through the process
// umask, which other threads share.

#include <filesystem>
#include <system_error>

namespace yx::store {

// Creates `folder` and every missing folder above it with mode 0700. Folders
// that exist already are left as they are (the host's own). Empty on success.
std::error_code createPrivateFolders(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when it does not exist, or takes every
// group and other permission off an existing one. Empty on success.
std::error_code makePrivateFile(const std::filesystem::path& file);

// makePrivateFile() for each companion of the database `file` that exists
// (left over from an earlier run). Empty on success; else the first error.
std::error_code tightenDatabaseCompanions(const std::filesystem::path& file);

}  // namespace yx::store
