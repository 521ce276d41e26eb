#pragma once
// Files only the user may read, in folders only the user may enter: the SDK's
// settings and log files hold phone numbers, names and message text.
//
// None of these logs: the log files' own sink uses them. Failures leave errno set.

#include <filesystem>

namespace yx {

// What makePrivateFolder does to a folder that existed before.
enum class ExistingFolder {
    Narrow,  // ours (the logs, the settings): narrowed to 0700
    Keep,    // possibly the host's own (its documents folder): left as it is
};

// Makes `folder` with mode 0700, and every missing folder above it the same
// way; an existing `folder` is narrowed to 0700 or kept, as `existing` says.
// Folders above it that existed before are left as they are. False on failure
// (also when `folder` is not a folder).
bool makePrivateFolder(const std::filesystem::path& folder,
                       ExistingFolder existing = ExistingFolder::Narrow);

// open(2) of `path` with `flags` (O_CLOEXEC is added), creating it with mode
// 0600; a file that existed with another mode is set to 0600. The descriptor,
// or -1.
int openPrivateFile(const std::filesystem::path& path, int flags);

// Sets an existing file to 0600 unless it is already. False on failure
// (errno ENOENT when there is no such file).
bool narrowToPrivate(const std::filesystem::path& path);

}  // namespace yx
