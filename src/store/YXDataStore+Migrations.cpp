// Deciding whether an existing file needs migrating, and the migration steps.
//
// The schema version lives in the settings, outside the file. Each step brings
// a file of its version one version up; a file of version v runs every step
// from v to the last. A statement that fails (typically a column that a table
// created by createTables() already has) is logged and the step goes on.
//
// Each step is one transaction. A step that does not commit (its chatAction
// copy failed, or SQLite gave up the transaction: a full disk, a file locked by
// another process) is rolled back whole and ends the chain: the stored version
// stays the one that step starts from, so that the next open runs it again. The
// version moves only past steps that committed.

#include "YXDataStore.h"

#include <yx/Platform.h>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "store/DataStoreImpl.h"
#include "store/Schema.h"

using yx::store::Sql;

namespace {

// The schema versions that had their own migration step.
enum class SchemaVersion : int {
    V1 = 1,
    V2,
    V3,
    V4,
    V5,
    V6,
    V7,
    V8,
    V9,
    V10,
    V11,
};

constexpr Sql kStep1[] = {
    "ALTER TABLE history ADD COLUMN missedCallCountStatus INTEGER default '0'",
};
constexpr Sql kStep2[] = {
    "ALTER TABLE contacts ADD COLUMN sipusername TEXT default null",
    // These two tables are gone from the schema; their content is not carried.
    "DROP TABLE muteAction",
    "DROP TABLE userSettings",
};
constexpr Sql kStep3[] = {
    "ALTER TABLE history ADD COLUMN replyRemoteNumber TEXT",
    "ALTER TABLE history ADD COLUMN replyData TEXT",
    "ALTER TABLE history ADD COLUMN replyThumbnail TEXT",
    "ALTER TABLE history ADD COLUMN replyRecordType INTEGER",
    "ALTER TABLE history ADD COLUMN replyDirection INTEGER",
};
constexpr Sql kStep4Before[] = {
    "ALTER TABLE history ADD COLUMN starChat INTEGER default '0'",
};
// chatAction is rebuilt in its current shape, carrying the six settings columns.
constexpr Sql kStep4Rebuild[] = {
    "ALTER TABLE chatAction RENAME TO chatAction_old",
    yx::store::schema::kCreateChatAction,
    "INSERT INTO chatAction (remoteNumber, pinChatOption, archiveChatOption, muteOption, "
    "groupStatus, "
    "muteExpiryTime) SELECT remoteNumber, pinChatOption, archiveChatOption, muteOption, "
    "groupStatus, "
    "muteExpiryTime FROM chatAction_old",
};
constexpr Sql kStep4DropOld = "DROP TABLE chatAction_old";
constexpr Sql kStep4After[] = {
    yx::store::schema::kCreateChatDisappear,
    "ALTER TABLE history ADD COLUMN dissappearTime INTEGER DEFAULT NULL",
};
constexpr Sql kStep5[] = {
    "ALTER TABLE history ADD COLUMN userMentionData TEXT DEFAULT NULL",
};
constexpr Sql kStep6[] = {
    "ALTER TABLE history ADD COLUMN groupStatus INTEGER DEFAULT 0",
};
constexpr Sql kStep7[] = {
    "ALTER TABLE contacts ADD COLUMN groupStatus INTEGER DEFAULT 0;",
    "ALTER TABLE contacts ADD COLUMN muteStatus INTEGER DEFAULT 0;",
    "ALTER TABLE contacts ADD COLUMN favourite INTEGER DEFAULT 0;",
    "ALTER TABLE contacts ADD COLUMN pinChat INTEGER DEFAULT 0;",
    "ALTER TABLE history ADD COLUMN msgStatus INTEGER DEFAULT 0",
    "ALTER TABLE history ADD COLUMN oldChatID TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN caption TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN captionContentType TEXT DEFAULT NULL",
};
constexpr Sql kStep8[] = {
    yx::store::schema::kCreateBlockedContacts,
};
constexpr Sql kStep10[] = {
    "ALTER TABLE contacts ADD COLUMN mobileNumber TEXT DEFAULT NULL",
    "ALTER TABLE contacts ADD COLUMN email TEXT DEFAULT NULL",
    "ALTER TABLE contacts ADD COLUMN favouriteName TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN mobileNumber TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN email TEXT DEFAULT NULL",
};
constexpr Sql kStep11[] = {
    "ALTER TABLE history ADD COLUMN destinationDIDNumber TEXT DEFAULT NULL",
};

constexpr const char* kMethod = "upgradeDB";

}  // namespace

bool YXDataStore::isUpgradeNeeded() {
    const std::optional<float> version = impl_->settings->databaseVersion();
    if (!version) {
        impl_->settings->enablePasswordSHA(true);
        return true;
    }
    if (*version < DB_VERSION) {
        yx::platform::console("isUpgradeNeeded %f", static_cast<double>(*version));
        impl_->settings->enablePasswordSHA(false);
        return true;
    }
    impl_->settings->enablePasswordSHA(true);
    return false;
}

void YXDataStore::upgradeDB() {
    const std::optional<float> stored = impl_->settings->databaseVersion();
    // The integer part picks the entry step; no version reads as 0.
    const double whole = stored ? std::trunc(static_cast<double>(*stored)) : 0.0;
    const int first = whole >= 1.0 && whole <= 11.0 ? static_cast<int>(whole) : 0;

    std::optional<int> failedStep;
    if (first == 0) {
        yx::platform::console("No DB version found for upgradation");
    } else {
        yx::log::LockedLogging lock(impl_->mutex);
        // Compiled statements may name the old shapes of the tables.
        impl_->cache.clear();
        yx::store::Database& db = impl_->db;

        // Runs the statements in order; a failing one is logged and passed over.
        // False once the transaction is gone (SQLite rolled it back by itself):
        // what follows would then run, and stay, outside the step.
        auto runAll = [&](std::span<const Sql> statements) {
            for (const Sql& sql : statements) {
                (void)impl_->exec(kMethod, sql);  // logged; the step goes on
                if (!db.inTransaction()) return false;
            }
            return true;
        };
        // The old table goes only once its rows are safely in the new one;
        // otherwise the whole step is undone and chatAction stays as it was.
        auto rebuildChatAction = [&] {
            for (const Sql& sql : kStep4Rebuild) {
                if (!impl_->exec(kMethod, sql)) return false;
            }
            return impl_->exec(kMethod, kStep4DropOld);
        };
        // One step in one transaction. True when it committed (or is not due).
        auto step = [&](SchemaVersion v, auto&& body) {
            if (first > static_cast<int>(v)) return true;
            yx::store::Transaction tx(db);
            if (impl_->isDBError(tx.beginResult(), kMethod)) return false;
            if (!body() || !db.inTransaction()) return false;  // rolled back by `tx`
            return !impl_->isDBError(tx.commit(), kMethod);
        };
        // Each step only once the one before it committed.
        const std::pair<SchemaVersion, std::function<bool()>> steps[] = {
            {SchemaVersion::V1, [&] { return runAll(kStep1); }},
            {SchemaVersion::V2, [&] { return runAll(kStep2); }},
            {SchemaVersion::V3, [&] { return runAll(kStep3); }},
            {SchemaVersion::V4,
             [&] { return runAll(kStep4Before) && rebuildChatAction() && runAll(kStep4After); }},
            {SchemaVersion::V5, [&] { return runAll(kStep5); }},
            {SchemaVersion::V6, [&] { return runAll(kStep6); }},
            {SchemaVersion::V7, [&] { return runAll(kStep7); }},
            {SchemaVersion::V8, [&] { return runAll(kStep8); }},
            {SchemaVersion::V9, [] { return true; }},
            {SchemaVersion::V10, [&] { return runAll(kStep10); }},
            {SchemaVersion::V11, [&] { return runAll(kStep11); }},
        };
        for (const auto& [version, body] : steps) {
            if (!step(version, body)) {
                failedStep = static_cast<int>(version);
                break;
            }
        }
    }

    if (failedStep) {
        YX_LOG(
            "%s ERROR: migration step %d did not complete; the database stays at version %d "
            "and the step runs again at the next open",
            kMethod, *failedStep, *failedStep);
        // The steps before it committed: the file is at the version this step starts from.
        if (*failedStep > first)
            impl_->settings->setDatabaseVersion(static_cast<float>(*failedStep));
        return;
    }
    YX_LOG("DB Ugrade completed sucessfully");
    impl_->settings->setDatabaseVersion(DB_VERSION);
}
