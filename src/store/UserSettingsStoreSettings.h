#pragma once
// The store's settings seam over the SDK's persisted user settings (YXSettings).

#include "store/StoreSeams.h"

namespace yx::store {

class UserSettingsStoreSettings final : public StoreSettings {
  public:
    std::optional<float> databaseVersion() const override;
    void setDatabaseVersion(float version) override;
    void setReadReceiptsPrivacyControl(bool on) override;
    void enablePasswordSHA(bool on) override;
    std::int64_t statusPrivacy() const override;
    void setStatusPrivacy(std::int64_t privacy) override;
};

}  // namespace yx::store
