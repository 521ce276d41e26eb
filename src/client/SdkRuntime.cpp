// The services the composition root built, kept for the host's entry points that take none.

#include "client/SdkRuntime.h"

#include <atomic>

namespace yx {

namespace {
std::atomic<const SdkRuntime*> gRuntime{nullptr};
}  // namespace

const SdkRuntime* sdkRuntime() {
    return gRuntime.load(std::memory_order_acquire);
}

void publishSdkRuntime(const SdkRuntime* runtime) {
    gRuntime.store(runtime, std::memory_order_release);
}

}  // namespace yx
