#pragma once
// What the client reports about the device and the application: the vendor
// identifier, the OS, application and SDK versions.

#include <filesystem>
#include <string>
#include <string_view>

namespace yx::platform {

struct DeviceInfo {
    std::string vendorIdentifier;    // upper-case UUID text
    std::string osVersion;           // VERSION_ID of os-release, else the kernel release
    std::string applicationVersion;  // set by the host; empty otherwise
    std::string sdkVersion;          // the project version

    // The device's values: the vendor identifier for `applicationId`, keyed by
    // `machineIdFile`; without a readable machine id, a random one kept in
    // `fallbackFolder`/vendor-id (mode 0600).
    static DeviceInfo current(std::string_view applicationId,
                              const std::filesystem::path& fallbackFolder,
                              const std::filesystem::path& machineIdFile = "/etc/machine-id");
};

// HMAC-SHA-256 of `applicationId` keyed with `machineId`; its first 16 bytes
// with the version-4 and variant bits set, as upper-case UUID text. The same
// for the same inputs; reveals nothing of the machine id.
std::string vendorIdentifierFor(std::string_view machineId, std::string_view applicationId);

// The host's application version (empty until set). Thread-safe.
void setApplicationVersion(std::string version);
std::string applicationVersion();

// The SDK's version text.
std::string sdkVersion();

}  // namespace yx::platform
