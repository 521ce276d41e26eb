// The store's settings seam over the persisted user settings.

#include "store/UserSettingsStoreSettings.h"

#include <YXSettings.h>

#include <cstdint>

namespace yx::store {

std::optional<float> UserSettingsStoreSettings::databaseVersion() const {
    const std::optional<double> v = YXSettings::getDBVersion();
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

void UserSettingsStoreSettings::setDatabaseVersion(float version) {
    // Kept as a float number, as files of every earlier version have it.
    YXSettings::setDBVersion(static_cast<double>(version));
}

void UserSettingsStoreSettings::setReadReceiptsPrivacyControl(bool on) {
    YXSettings::setReadReceiptsPrivacyControl(on);
}

void UserSettingsStoreSettings::enablePasswordSHA(bool on) {
    YXSettings::enablePasswordSHA(on);
}

std::int64_t UserSettingsStoreSettings::statusPrivacy() const {
    return YXSettings::getStatusPrivacy();
}

void UserSettingsStoreSettings::setStatusPrivacy(std::int64_t privacy) {
    // The store writes only 0, 1 or 2.
    YXSettings::setStatusPrivacy(static_cast<std::int32_t>(privacy));
}

}  // namespace yx::store
