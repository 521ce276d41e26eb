#include "store/PrivateFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace yx::store {
namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kGroupAndOther = 077;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Takes group and other permissions off an existing file; ENOENT when there is none.
std::error_code tighten(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return lastError();
    // Something else in the file's place (a folder) is not ours to change; opening it fails later.
    if (!S_ISREG(st.st_mode) || (st.st_mode & kGroupAndOther) == 0) return {};
    if (::chmod(file.c_str(), st.st_mode & 07777 & ~kGroupAndOther) != 0) return lastError();
    return {};
}

}  // namespace

std::error_code createPrivateFolders(const std::filesystem::path& folder) {
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        if (part.empty() || at == at.root_path()) continue;
        if (::mkdir(at.c_str(), kPrivateFolder) == 0) {
            // The umask may have taken bits away; the mode is exactly 0700.
            if (::chmod(at.c_str(), kPrivateFolder) != 0) return lastError();
            continue;
        }
        if (errno != EEXIST) return lastError();
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0) return lastError();
        if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

std::error_code makePrivateFile(const std::filesystem::path& file) {
    // O_EXCL: a file made meanwhile by another thread or process is tightened below instead.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFile);
    if (fd >= 0) {
        std::error_code ec;
        if (::fchmod(fd, kPrivateFile) != 0) ec = lastError();  // the umask may have taken bits
        ::close(fd);
        return ec;
    }
    if (errno != EEXIST) return lastError();
    return tighten(file);
}

std::error_code tightenDatabaseCompanions(const std::filesystem::path& file) {
    std::error_code first;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::error_code ec = tighten(file.string() + suffix);
        if (ec && ec != std::errc::no_such_file_or_directory && !first) first = ec;
    }
    return first;
}

}  // namespace yx::store
