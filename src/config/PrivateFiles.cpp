// Files and folders only the user may read or enter.

#include "config/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace yx {

// Compares modes through stat or fstat and changes them only when the permission bits, setuid,
// setgid and sticky included, differ from 0700 for a folder or 0600 for a file. Missing folders
// are collected on the way up and made on the way down, since mkdir needs the parent to exist. The
// functions share no state, and errno carries the reason for a failure.
bool makePrivateFolder(const std::filesystem::path& folder, ExistingFolder existing) {
    // The missing folders, innermost first, found by walking up to one that exists.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) return false;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    const bool created = !missing.empty();
    // EEXIST is tolerated because another process may make the same folder between the stat and
    // this mkdir.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;

    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (!created && existing == ExistingFolder::Keep) return true;
    return (st.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

int openPrivateFile(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        // close may change errno, so the cause of the failure is saved across it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool narrowToPrivate(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & 07777) == 0600 || ::chmod(path.c_str(), 0600) == 0;
}

}  // namespace yx
