// The fixture transfer: no network, fixed bytes.

#include "contacts/GroupPhotoTransfer.h"

#include <yx/Log.h>

#include <fstream>

namespace yx::contacts {

// Completes both transfers inside the call: an upload reports success at once, and a download
// writes the bytes given at construction to the target path. `done` runs on the caller's thread
// before the method returns, so callers must not hold a lock their callback takes.
FixtureGroupPhotoTransfer::FixtureGroupPhotoTransfer(std::vector<std::uint8_t> fixture)
    : fixture_(std::move(fixture)) {}

std::vector<std::uint8_t> FixtureGroupPhotoTransfer::defaultFixture() {
    return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
            0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
            0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
            0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
            0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
}

void FixtureGroupPhotoTransfer::uploadFile(const std::filesystem::path&, const std::string& key,
                                           const std::string&, std::int32_t, UploadDone done) {
    // The path is never opened, so uploading a missing file succeeds too.
    done(key, std::nullopt);
}

void FixtureGroupPhotoTransfer::downloadFile(const std::string& key,
                                             const std::filesystem::path& toPath,
                                             const std::string&, std::int32_t, DownloadDone done) {
    std::ofstream out(toPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(fixture_.data()),
              static_cast<std::streamsize>(fixture_.size()));
    // Closing flushes buffered bytes, so a write that fails only now still shows in the check
    // below, as does a failed open.
    out.close();
    if (!out) {
        YX_LOG("group photo %s: fixture not written", key.c_str());
        done(YXError{"com.VudEVE.NetworkDomain", 500, "fixture not written"});
        // Without this return, `done` would run twice for one transfer.
        return;
    }
    done(std::nullopt);
}

}  // namespace yx::contacts
