// The storage credentials and region from the login, held in memory for the transfers.

#include "config/CloudStorageDefaults.h"

#include <mutex>

namespace yx::config {
namespace {

struct Installed {
    std::mutex mutex;
    std::optional<CloudStorageCredentials> value;
};

Installed& installed() {
    static Installed i;
    return i;
}

}  // namespace

void CloudStorageDefaults::install(CloudStorageCredentials credentials) {
    std::lock_guard lock(installed().mutex);
    installed().value = std::move(credentials);
}

std::optional<CloudStorageCredentials> CloudStorageDefaults::current() {
    std::lock_guard lock(installed().mutex);
    return installed().value;
}

void CloudStorageDefaults::clear() {
    std::lock_guard lock(installed().mutex);
    installed().value.reset();
}

}  // namespace yx::config
