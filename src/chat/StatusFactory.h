#pragma once
// How the SDK's own code and tests make status objects over services they
// gathered (the composition root's, a test's). A host makes its status objects
// with YXStatus::init / initForIndex_…_withDelegate.

#include <YXStatus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yx {
struct StatusServices;
}  // namespace yx

// What only the SDK's factory holds: what a new status object is made of.
struct YXStatus::ConstructionKey {
    const yx::StatusServices& services;
};

namespace yx::chat {

class StatusFactory {
  public:
    // A new object with empty content (kind 0), not registered anywhere,
    // observing "YXStatusNotification" for its own group.
    static std::shared_ptr<YXStatus> create(const StatusServices& services);

    // The object registered under the decimal index in the services'
    // controller, else a new registered one holding this content (see
    // YXStatus::initForIndex_…_withDelegate).
    static std::shared_ptr<YXStatus> forIndex(
        const StatusServices& services, std::int64_t index, std::string_view msg,
        std::string_view appparam1, std::string_view appparam2, std::vector<std::uint8_t> photoData,
        std::optional<std::string> fileURL, std::string_view fileName, std::int64_t kind,
        std::string_view contentType, bool fromCamera, std::optional<std::string> caption,
        std::weak_ptr<YXStatusDelegate> delegate = {});
};

}  // namespace yx::chat
