// Deciding whether an existing file needs migrating, and the migration steps.
//
// The schema version lives in the settings, outside the file. Each step brings
// a file of its version one version up; a file of version v runs every step
// from v to the last. A statement that fails (typically a column that a table
// created by createTables() already has) is logged and the chain goes on.

#include "YXDataStore.h"

#include <yx/Platform.h>

#include <cmath>
#include <span>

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

    if (first == 0) {
        yx::platform::console("No DB version found for upgradation");
    } else {
        std::lock_guard lock(impl_->mutex);
        // Compiled statements may name the old shapes of the tables.
        impl_->cache.clear();

        auto runAll = [this](std::span<const Sql> statements) {
            for (const Sql& sql : statements) impl_->exec(kMethod, sql);
        };
        // Each step is one transaction; a statement that fails inside it is
        // undone alone, as SQLite does, and the step goes on.
        auto step = [&](SchemaVersion v, auto&& body) {
            if (first > static_cast<int>(v)) return;
            yx::store::Transaction tx(impl_->db);
            impl_->isDBError(tx.beginResult(), kMethod);
            body();
            if (tx.isActive()) impl_->isDBError(tx.commit(), kMethod);
        };

        step(SchemaVersion::V1, [&] { runAll(kStep1); });
        step(SchemaVersion::V2, [&] { runAll(kStep2); });
        step(SchemaVersion::V3, [&] { runAll(kStep3); });
        step(SchemaVersion::V4, [&] {
            runAll(kStep4Before);
            // The old table goes only once its rows are safely in the new one;
            // otherwise the rebuild is undone and chatAction stays as it was.
            if (impl_->exec(kMethod, "SAVEPOINT chatActionRebuild")) {
                bool copied = true;
                for (const Sql& sql : kStep4Rebuild) {
                    if (!(copied = impl_->exec(kMethod, sql))) break;
                }
                if (!copied || !impl_->exec(kMethod, kStep4DropOld)) {
                    impl_->exec(kMethod, "ROLLBACK TO chatActionRebuild");
                }
                impl_->exec(kMethod, "RELEASE chatActionRebuild");
            }
            runAll(kStep4After);
        });
        step(SchemaVersion::V5, [&] { runAll(kStep5); });
        step(SchemaVersion::V6, [&] { runAll(kStep6); });
        step(SchemaVersion::V7, [&] { runAll(kStep7); });
        step(SchemaVersion::V8, [&] { runAll(kStep8); });
        step(SchemaVersion::V9, [] {});
        step(SchemaVersion::V10, [&] { runAll(kStep10); });
        step(SchemaVersion::V11, [&] { runAll(kStep11); });
    }

    YX_LOG("DB Ugrade completed sucessfully");
    impl_->settings->setDatabaseVersion(DB_VERSION);
}
