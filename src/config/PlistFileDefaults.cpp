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
#include <fstream>
#include <iterator>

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

Dictionary PlistFileDefaults::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};  // a first run: no file yet
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto v = plist::parse(bytes); v && v->kind() == Value::Kind::Dictionary)
        return std::move(*v->dictPtr());

    // Keep the unreadable file for inspection rather than overwrite it at the
    // next synchronise, and start from defaults.
    std::filesystem::path aside = file;
    aside += ".corrupt";
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    if (ec)
        YX_LOG("settings: %s is not a readable property list; moving it to %s failed: %s",
               file.c_str(), aside.c_str(), ec.message().c_str());
    else
        YX_LOG("settings: %s is not a readable property list; moved to %s, starting from defaults",
               file.c_str(), aside.c_str());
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
