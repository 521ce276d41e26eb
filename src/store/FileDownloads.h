#pragma once
// Fetching a file from the service's storage into a local path: the seam between
// the classes that learn a storage key (history sync, profiles, groups, media)
// and the transfer code that fetches it. Tests pass a fake.
//
// Every key that comes from a peer or the service passes isSafeStorageKey()
// before it is handed here or joined to a local folder.

#include <yx/Value.h>

#include "platform/Status.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace yx::store {

class FileDownloads {
  public:
    // Called exactly once per fetch, on any thread: ok on success (the file is
    // then complete at the destination), else the reason.
    using Completion = std::function<void(Status status)>;

    virtual ~FileDownloads() = default;
    // Fetches the object stored under `storageKey` into `destination` (a full
    // path; an existing file there is replaced).
    virtual void fetch(std::string_view storageKey, std::filesystem::path destination,
                       Completion done) = 0;
};

// The code of a fetch that did not start because a live writer (this process
// or another on the same documents folder) fetches the same destination: that
// writer records the outcome, the caller records nothing.
inline constexpr std::int64_t kFetchBusy = -6;
[[nodiscard]] inline bool isFetchBusy(const YXError& error) {
    return error.code == kFetchBusy;
}

// The one form accepted for a storage key from outside: letters, digits, '-'
// and '_', 1 to 64 of them, optionally followed by one '.' and an extension of
// 1 to 10 letters or digits. Such a key is also one safe file-name component.
[[nodiscard]] bool isSafeStorageKey(std::string_view key);

}  // namespace yx::store
