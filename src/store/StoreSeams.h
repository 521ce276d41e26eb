#pragma once
// What the local store needs from its neighbours, as small interfaces so that
// the store can be built and tested without them:
//  - StoreSettings: the user settings the store reads and writes (the schema
//    version lives there, outside the database file);
//  - StoreClock: the device clock and the network-time offset the client keeps.
// The composition root hands the store the real ones; tests pass fakes.

#include <YXStoreTypes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace yx::store {

class StoreSettings {
  public:
    virtual ~StoreSettings() = default;
    // The schema version of the database file ("DBVersion"); nullopt when never stored.
    [[nodiscard]] virtual std::optional<float> databaseVersion() const = 0;
    virtual void setDatabaseVersion(float version) = 0;
    // "bReadReceipts"
    virtual void setReadReceiptsPrivacyControl(bool on) = 0;
    // "PasswordSHAEnabled"
    virtual void enablePasswordSHA(bool on) = 0;
    // "StatusPrivacy": 0 every app contact, 1 all but a chosen list, 2 only a
    // chosen list. The store reads it before taking its mutex, never under it.
    [[nodiscard]] virtual std::int64_t statusPrivacy() const = 0;
    virtual void setStatusPrivacy(std::int64_t privacy) = 0;
};

class StoreClock {
  public:
    virtual ~StoreClock() = default;
    // The device clock.
    [[nodiscard]] virtual YXDate deviceNow() const = 0;
    // Seconds to add to the device clock to get network time (0 when unknown).
    [[nodiscard]] virtual double timeOffset() const = 0;
};

// The device clock with the offset read, at each call, from the source the client
// installs (its network-time clock). Without a source the offset is 0.
class SystemStoreClock final : public StoreClock {
  public:
    YXDate deviceNow() const override;
    double timeOffset() const override;
};

// Installs the process-wide offset source (nullptr removes it). Thread-safe.
void setTimeOffsetSource(std::function<double()> source);

// Moves the system store clock's device time by `skew` from the real clock
// (tools that drive time by hand). Thread-safe.
void setDeviceClockSkew(std::chrono::microseconds skew);

// The process-wide system clock.
[[nodiscard]] std::shared_ptr<StoreClock> systemStoreClock();

// Settings kept in memory only (tests, tools).
class MemoryStoreSettings final : public StoreSettings {
  public:
    std::optional<float> databaseVersion() const override;
    void setDatabaseVersion(float version) override;
    void setReadReceiptsPrivacyControl(bool on) override;
    void enablePasswordSHA(bool on) override;
    std::int64_t statusPrivacy() const override;
    void setStatusPrivacy(std::int64_t privacy) override;

    [[nodiscard]] std::optional<bool> readReceipts() const;
    [[nodiscard]] std::optional<bool> passwordSHA() const;

  private:
    struct State {
        std::optional<float> version;
        std::optional<bool> readReceipts;
        std::optional<bool> passwordSHA;
        std::int64_t statusPrivacy = 0;
    };
    mutable std::mutex mutex_;
    State state_;
};

// The settings that YXDataStore::sharedInstance() opens the database with: the
// user settings (YXSettings) unless others are set before the first
// sharedInstance() call; later calls change nothing there.
void setSharedStoreSettings(std::shared_ptr<StoreSettings> settings);
[[nodiscard]] std::shared_ptr<StoreSettings> sharedStoreSettings();

}  // namespace yx::store
