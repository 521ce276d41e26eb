// What the client reports about the device and the application.

#include "platform/DeviceInfo.h"

#include "platform/OpenSsl.h"

#include <YXVersion.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace yx::platform {
namespace {

// Built on first use, so a call made during another file's static initialisation still finds it
// ready.
std::mutex& versionMutex() {
    static std::mutex m;
    return m;
}

std::string& versionText() {
    static std::string v;
    return v;
}

// Cuts only the end of the text; leading spaces stay.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// A missing, unreadable or empty file gives an empty string, which the callers treat as no value.
std::string readFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return trim(line);
}

std::string osVersionText() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string v = line.substr(11);
        // VERSION_ID="24.04" gives 24.04. The size check stops a lone quote from counting as both
        // the opening and the closing one.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // An empty value does not end the search; with no other match the kernel release is used.
        if (!v.empty()) return v;
    }
    utsname u{};
    if (uname(&u) == 0) return u.release;
    return {};
}

std::string fallbackVendorId(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "vendor-id";
    std::string kept = readFirstLine(file);
    // UUID text is 32 hex digits and 4 hyphens. Only the length is checked, and a line of another
    // length is replaced by a new identifier.
    if (kept.size() == 36) return kept;
    std::string fresh = newUuid();
    std::error_code ec;
    // The error is not looked at: if the folder cannot be made, the open below fails too, and the
    // caller gets an identifier that is not kept, so the next call returns a different one.
    std::filesystem::create_directories(folder, ec);
    // The user's alone from its creation, without touching the process's umask
    // (other threads of the host create files meanwhile).
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);  // one made before by someone else
        const std::string line = fresh + '\n';
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A line cut short here fails the length check on the next read, which then makes a
            // new identifier.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    return fresh;
}

}  // namespace

std::string vendorIdentifierFor(std::string_view machineId, std::string_view applicationId) {
    initOpenSsl();
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int len = 0;
    // The machine id is the key and the application id the message, so two applications on one
    // machine get different identifiers. The digest has 32 bytes, of which the first 16 are used.
    HMAC(EVP_sha256(), machineId.data(), static_cast<int>(machineId.size()),
         reinterpret_cast<const unsigned char*>(applicationId.data()), applicationId.size(),
         mac.data(), &len);
    // The high half of byte 6 becomes 4, the version: 0xAB turns into 0x4B.
    mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10, the variant: 0xFF turns into 0xBF.
    mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);
    std::string out;
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes group the digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        std::snprintf(hex, sizeof hex, "%02X", mac[static_cast<std::size_t>(i)]);
        out += hex;
    }
    return out;
}

DeviceInfo DeviceInfo::current(std::string_view applicationId,
                               const std::filesystem::path& fallbackFolder,
                               const std::filesystem::path& machineIdFile) {
    DeviceInfo info;
    const std::string machineId = readFirstLine(machineIdFile);
    // The fallback does not depend on `applicationId`: applications given the same folder share
    // one identifier.
    info.vendorIdentifier = machineId.empty() ? fallbackVendorId(fallbackFolder)
                                              : vendorIdentifierFor(machineId, applicationId);
    info.osVersion = osVersionText();
    info.applicationVersion = platform::applicationVersion();
    info.sdkVersion = platform::sdkVersion();
    return info;
}

void setApplicationVersion(std::string version) {
    std::lock_guard lock(versionMutex());
    versionText() = std::move(version);
}

// Returns a copy made while the lock is held, so a later set cannot change it under the caller.
std::string applicationVersion() {
    std::lock_guard lock(versionMutex());
    return versionText();
}

std::string sdkVersion() {
    return std::to_string(YXSDK_VERSION_MAJOR) + "." + std::to_string(YXSDK_VERSION_MINOR) + "." +
           std::to_string(YXSDK_VERSION_PATCH);
}

}  // namespace yx::platform
