// The standard user-defaults store: a private binary property list, replaced atomically.

#include "config/PlistFileDefaults.h"

#include "config/PrivateFiles.h"
#include "config/PropertyList.h"

#include <yx/Log.h>
#include <yx/Platform.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace yx {
namespace {

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
    int fd = -1;
    std::string path;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

PlistFileDefaults::PlistFileDefaults(std::filesystem::path folder)
    : MemoryDefaults(load(folder / kFileName)),
      folder_(std::move(folder)),
      file_(folder_ / kFileName) {}

std::filesystem::path PlistFileDefaults::standardFolder() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        base = std::filesystem::path(home) / ".config";
    }
    return base / yx::platform::Paths::applicationId();
}

namespace {

// Moves a settings file that cannot be used out of the way, so that the next
// synchronise does not write over what it may still hold.
void keepAside(const std::filesystem::path& file, const char* suffix, const char* why) {
    std::filesystem::path aside = file;
    aside += suffix;
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    if (ec)
        YX_LOG("ERROR: settings: %s %s; moving it to %s failed: %s", file.c_str(), why,
               aside.c_str(), ec.message().c_str());
    else
        YX_LOG("ERROR: settings: %s %s; moved to %s, starting from defaults", file.c_str(), why,
               aside.c_str());
}

// The file's bytes; std::nullopt with errno set when it cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

Dictionary PlistFileDefaults::load(const std::filesystem::path& file) {
    const auto bytes = readFile(file);
    if (!bytes) {
        if (errno == ENOENT) return {};  // a first run: no file yet
        // Not a first run: the file exists but this process cannot read it (a
        // file left owned by another user, an I/O error). Its values are not
        // ours to overwrite.
        const std::string why = std::string("cannot be read (") + std::strerror(errno) + ")";
        keepAside(file, ".unreadable", why.c_str());
        return {};
    }
    if (auto v = plist::parse(*bytes); v && v->kind() == Value::Kind::Dictionary)
        return std::move(*v->dictPtr());

    // Keep the unreadable file for inspection rather than overwrite it at the
    // next synchronise, and start from defaults.
    keepAside(file, ".corrupt", "is not a readable property list");
    return {};
}

bool PlistFileDefaults::persist(const Dictionary& values) {
    if (!makePrivateFolder(folder_)) {
        YX_LOG("settings: making %s a private folder failed: %s", folder_.c_str(),
               std::strerror(errno));
        return false;
    }
    const std::string bytes = plist::toBinary(values);

    TempFile tmp;
    std::string pattern = (folder_ / (std::string(kFileName) + ".XXXXXX")).string();
    tmp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
    if (tmp.fd < 0) {
        YX_LOG("settings: mkstemp(%s) failed: %s", pattern.c_str(), std::strerror(errno));
        return false;
    }
    tmp.path = pattern;
    if (!writeAll(tmp.fd, bytes) || ::fsync(tmp.fd) != 0) {
        YX_LOG("settings: writing %s failed: %s", tmp.path.c_str(), std::strerror(errno));
        return false;
    }
    ::close(tmp.fd);
    tmp.fd = -1;
    if (::rename(tmp.path.c_str(), file_.c_str()) != 0) {
        YX_LOG("settings: rename(%s, %s) failed: %s", tmp.path.c_str(), file_.c_str(),
               std::strerror(errno));
        return false;
    }
    tmp.path.clear();
    // The rename is durable only once the folder entry is.
    if (int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace yx
