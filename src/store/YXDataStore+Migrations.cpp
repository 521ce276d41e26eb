// Deciding whether an existing file needs migrating, and the migration steps.
//
// The schema version lives in the settings, outside the file. Each step brings
// a file of its version one version up; a file of version v runs every step
// from v to the last. A statement that fails (typically a column that a table
// created by createTables() already has) is logged and the step goes on.
//
// Each step is one transaction. A step that does not commit (SQLite gave up the
// transaction: a full disk, a file locked by another process) is rolled back
// whole and ends the chain: the stored version stays the one that step starts
// from, so that the next open runs it again. The version moves only past steps
// that committed. Step 4's rebuild of chatAction copes with the shapes older
// files have; should it still fail for a reason the same file gives at every
// open, chatAction is kept as it was and the chain goes on, so that a file never
// stays short of the later history columns for good.

#include "YXDataStore.h"

#include <yx/Platform.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/DataStoreImpl.h"
#include "store/Schema.h"

using yx::store::Sql;
using yx::store::Statement;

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
// chatAction is rebuilt in its current shape, carrying the six settings columns
// that the old table has (older files lack some). A chatAction_old left by an
// interrupted migration would stop the rename: it goes first.
constexpr Sql kStep4DropLeftover = "DROP TABLE IF EXISTS chatAction_old";
constexpr Sql kStep4Rename = "ALTER TABLE chatAction RENAME TO chatAction_old";
constexpr Sql kStep4OldColumns = "SELECT name FROM pragma_table_info('chatAction_old')";
constexpr Sql kStep4CopyKeys =
    "INSERT INTO chatAction (remoteNumber) SELECT remoteNumber FROM chatAction_old";
// Each copies one settings column of the carried rows.
struct ColumnCopy {
    const char* column;
    Sql copy;
};
constexpr ColumnCopy kStep4CopyColumns[] = {
    {"pinChatOption",
     "UPDATE chatAction SET pinChatOption = (SELECT o.pinChatOption FROM chatAction_old o WHERE "
     "o.remoteNumber = chatAction.remoteNumber)"},
    {"archiveChatOption",
     "UPDATE chatAction SET archiveChatOption = (SELECT o.archiveChatOption FROM chatAction_old o "
     "WHERE o.remoteNumber = chatAction.remoteNumber)"},
    {"muteOption",
     "UPDATE chatAction SET muteOption = (SELECT o.muteOption FROM chatAction_old o WHERE "
     "o.remoteNumber = chatAction.remoteNumber)"},
    {"groupStatus",
     "UPDATE chatAction SET groupStatus = (SELECT o.groupStatus FROM chatAction_old o WHERE "
     "o.remoteNumber = chatAction.remoteNumber)"},
    {"muteExpiryTime",
     "UPDATE chatAction SET muteExpiryTime = (SELECT o.muteExpiryTime FROM chatAction_old o WHERE "
     "o.remoteNumber = chatAction.remoteNumber)"},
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

// A failure that the same file gives at every open (its shape or its rows), as
// opposed to one that passes (busy, full, I/O, memory), after which the step is
// tried again at the next open.
// A step whose transaction SQLite ended by itself (it does after some errors:
// a full disk).
yx::Status transactionEnded() {
    return yx::failure(std::string(kMethod) + ": the transaction ended");
}

bool isLastingFailure(int extendedCode) {
    switch (extendedCode & 0xff) {
        case SQLITE_ERROR:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
            return true;
        default:
            return false;
    }
}

// The version kept inside the file, by whole version (0: none kept).
constexpr Sql kKeepVersion[] = {
    "PRAGMA user_version = 0", "PRAGMA user_version = 1",  "PRAGMA user_version = 2",
    "PRAGMA user_version = 3", "PRAGMA user_version = 4",  "PRAGMA user_version = 5",
    "PRAGMA user_version = 6", "PRAGMA user_version = 7",  "PRAGMA user_version = 8",
    "PRAGMA user_version = 9", "PRAGMA user_version = 10", "PRAGMA user_version = 11",
};
static_assert(std::size(kKeepVersion) == static_cast<std::size_t>(DB_VERSION) + 1);

// A column each step adds, by the version the step starts from: a file that
// lacks it is of that version. Steps that add only tables (8) or nothing (9)
// have none: createTables() makes their tables in the current shape.
struct StepMark {
    SchemaVersion version;
    Sql hasColumn;  // one row when the column is there
};
constexpr StepMark kStepMarks[] = {
    {SchemaVersion::V1,
     "SELECT 1 FROM pragma_table_info('history') WHERE name = 'missedCallCountStatus'"},
    {SchemaVersion::V2, "SELECT 1 FROM pragma_table_info('contacts') WHERE name = 'sipusername'"},
    {SchemaVersion::V3,
     "SELECT 1 FROM pragma_table_info('history') WHERE name = 'replyRemoteNumber'"},
    {SchemaVersion::V4, "SELECT 1 FROM pragma_table_info('history') WHERE name = 'dissappearTime'"},
    {SchemaVersion::V5,
     "SELECT 1 FROM pragma_table_info('history') WHERE name = 'userMentionData'"},
    {SchemaVersion::V6, "SELECT 1 FROM pragma_table_info('history') WHERE name = 'groupStatus'"},
    {SchemaVersion::V7,
     "SELECT 1 FROM pragma_table_info('history') WHERE name = 'captionContentType'"},
    {SchemaVersion::V10,
     "SELECT 1 FROM pragma_table_info('contacts') WHERE name = 'favouriteName'"},
    {SchemaVersion::V11,
     "SELECT 1 FROM pragma_table_info('history') WHERE name = 'destinationDIDNumber'"},
};

}  // namespace

void YXDataStore::Impl::keepVersionInFile(float version) {
    const double whole = std::trunc(static_cast<double>(version));
    if (whole < 0.0 || whole >= static_cast<double>(std::size(kKeepVersion))) return;
    (void)exec(kMethod, kKeepVersion[static_cast<std::size_t>(whole)]);  // logged
}

std::optional<int> YXDataStore::Impl::fileVersionLocked() {
    if (Statement* kept = statement("PRAGMA user_version", kMethod)) {
        auto row = kept->query();
        if (nextRow(row, kMethod) && row.int64(0) > 0) {
            const std::int64_t v = row.int64(0);
            if (v >= static_cast<std::int64_t>(DB_VERSION)) return std::nullopt;
            return static_cast<int>(v);
        }
    }
    return fileColumnsVersionLocked();
}

std::optional<int> YXDataStore::Impl::fileColumnsVersionLocked() {
    for (const auto& [version, hasColumn] : kStepMarks) {
        Statement* stmt = statement(hasColumn, kMethod);
        if (!stmt) return static_cast<int>(version);  // unreadable: the step is due
        auto row = stmt->query();
        if (!nextRow(row, kMethod)) return static_cast<int>(version);
    }
    return std::nullopt;
}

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
    const int first = impl_->firstMigrationStep(stored);
    std::optional<int> failedStep;
    if (first == 0) {
        yx::platform::console("No DB version found for upgradation");
    } else {
        yx::log::LockedLogging lock(impl_->mutex);
        failedStep = impl_->migrateLocked(first);
    }
    const std::optional<float> reached =
        failedStep ? impl_->versionAfterFailedStep(*failedStep, first, stored)
                   : impl_->versionAfterMigrations();
    if (reached) recordVersion(*reached);
}

// The integer part picks the entry step. Without a stored version (the settings
// were lost) the file tells its own: the one kept inside it, or the first step
// whose columns it lacks.
int YXDataStore::Impl::firstMigrationStep(std::optional<float> stored) {
    std::optional<double> whole;
    if (stored) {
        whole = std::trunc(static_cast<double>(*stored));
    } else {
        yx::log::LockedLogging lock(mutex);
        const std::optional<int> fromFile = fileVersionLocked();
        whole = fromFile ? static_cast<double>(*fromFile) : static_cast<double>(DB_VERSION) + 1;
        YX_LOG("%s: no version stored; the file is of version %d", kMethod,
               fromFile.value_or(static_cast<int>(DB_VERSION)));
    }
    return *whole >= 1.0 && *whole <= 11.0 ? static_cast<int>(*whole) : 0;
}

std::optional<int> YXDataStore::Impl::migrateLocked(int first) {
    // Compiled statements may name the old shapes of the tables.
    cache.clear();
    // Each step only once the one before it committed.
    const std::pair<SchemaVersion, std::function<yx::Status()>> steps[] = {
        {SchemaVersion::V1, [&] { return runAllLocked(kStep1); }},
        {SchemaVersion::V2, [&] { return runAllLocked(kStep2); }},
        {SchemaVersion::V3, [&] { return runAllLocked(kStep3); }},
        {SchemaVersion::V4,
         [&]() -> yx::Status {
             YX_RETURN_IF_ERROR(runAllLocked(kStep4Before));
             YX_RETURN_IF_ERROR(rebuildChatActionLocked());
             return runAllLocked(kStep4After);
         }},
        {SchemaVersion::V5, [&] { return runAllLocked(kStep5); }},
        {SchemaVersion::V6, [&] { return runAllLocked(kStep6); }},
        {SchemaVersion::V7, [&] { return runAllLocked(kStep7); }},
        {SchemaVersion::V8, [&] { return runAllLocked(kStep8); }},
        {SchemaVersion::V9, [] { return yx::Status(); }},
        {SchemaVersion::V10, [&] { return runAllLocked(kStep10); }},
        {SchemaVersion::V11, [&] { return runAllLocked(kStep11); }},
    };
    for (const auto& [version, body] : steps) {
        if (!runStepLocked(first, static_cast<int>(version), body).ok())
            return static_cast<int>(version);
    }
    return std::nullopt;
}

// One step in one transaction. Ok when it committed (or is not due).
yx::Status YXDataStore::Impl::runStepLocked(int first, int version,
                                            const std::function<yx::Status()>& body) {
    if (first > version) return {};
    yx::store::Transaction tx(db);
    YX_RETURN_IF_ERROR(dbStatus(tx.beginResult(), kMethod));
    YX_RETURN_IF_ERROR(body());  // rolled back by `tx`
    if (!db.inTransaction()) return transactionEnded();
    return dbStatus(tx.commit(), kMethod);
}

// Runs the statements in order; a failing one is logged and passed over. A
// failure once the transaction is gone (SQLite rolled it back by itself): what
// follows would then run, and stay, outside the step.
yx::Status YXDataStore::Impl::runAllLocked(std::span<const Sql> statements) {
    for (const Sql& sql : statements) {
        yx::Status status = exec(kMethod, sql);  // logged; the step goes on
        if (!db.inTransaction()) return status.ok() ? transactionEnded() : status;
    }
    return {};
}

// The rebuild runs in a savepoint of step 4: when it fails for a lasting reason
// (the old rows break the new table's constraints), chatAction is left as it was
// and the step goes on, since nothing later depends on it; for a passing reason
// (busy, full, I/O) the whole step fails.
yx::Status YXDataStore::Impl::rebuildChatActionLocked() {
    YX_RETURN_IF_ERROR(exec(kMethod, "SAVEPOINT chatActionRebuild"));
    yx::Status replaced = replaceChatActionLocked();
    if (replaced.ok()) return exec(kMethod, "RELEASE chatActionRebuild");
    const int code = static_cast<int>(replaced.error().code);
    if (!db.inTransaction() || !isLastingFailure(code)) return replaced;
    YX_LOG("%s ERROR: chatAction could not be rebuilt (%d); kept as it was", kMethod, code);
    YX_RETURN_IF_ERROR(exec(kMethod, "ROLLBACK TO chatActionRebuild"));
    return exec(kMethod, "RELEASE chatActionRebuild");
}

// The old table goes only once its rows are safely in the new one. The failing
// statement's error (its code the extended one), or ok when chatAction was
// replaced.
yx::Status YXDataStore::Impl::replaceChatActionLocked() {
    YX_RETURN_IF_ERROR(exec(kMethod, kStep4DropLeftover));
    YX_RETURN_IF_ERROR(exec(kMethod, kStep4Rename));
    const std::vector<std::string> old = textColumn(kStep4OldColumns, kMethod);
    // A table has columns: the read failed (logged).
    if (old.empty()) return dbError(kMethod);
    YX_RETURN_IF_ERROR(exec(kMethod, yx::store::schema::kCreateChatAction));
    YX_RETURN_IF_ERROR(carryChatActionSettingsLocked(old));
    return exec(kMethod, kStep4DropOld);
}

// Copies the settings columns the old table has (`old`: its column names) into
// the new one; the failure when a statement failed.
yx::Status YXDataStore::Impl::carryChatActionSettingsLocked(const std::vector<std::string>& old) {
    const auto has = [&](std::string_view c) {
        return std::find(old.begin(), old.end(), c) != old.end();
    };
    if (!has("remoteNumber")) {
        YX_LOG("%s: chatAction had no remoteNumber: no setting carried", kMethod);
        return {};
    }
    YX_RETURN_IF_ERROR(exec(kMethod, kStep4CopyKeys));
    for (const auto& [column, copy] : kStep4CopyColumns) {
        if (has(column)) YX_RETURN_IF_ERROR(exec(kMethod, copy));
    }
    return {};
}

// The steps before the failed one committed: the file is at the version that
// step starts from. None to record when the file was already there.
std::optional<float> YXDataStore::Impl::versionAfterFailedStep(int failedStep, int first,
                                                               std::optional<float> stored) {
    YX_LOG(
        "%s ERROR: migration step %d did not complete; the database stays at version %d "
        "and the step runs again at the next open",
        kMethod, failedStep, failedStep);
    if (failedStep > first || !stored) return static_cast<float>(failedStep);
    return std::nullopt;
}

// The current version only for a file that has the current columns: a version
// recorded over missing columns would keep every later open from adding them.
std::optional<float> YXDataStore::Impl::versionAfterMigrations() {
    std::optional<int> missing;
    {
        yx::log::LockedLogging lock(mutex);
        missing = fileColumnsVersionLocked();
    }
    if (missing) {
        YX_LOG(
            "%s ERROR: the file still lacks the columns of step %d; the database stays at "
            "version %d and the step runs again at the next open",
            kMethod, *missing, *missing);
        return static_cast<float>(*missing);
    }
    YX_LOG("DB Ugrade completed sucessfully");
    return DB_VERSION;
}

void YXDataStore::recordVersion(float version) {
    float recorded = version;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        std::int64_t kept = 0;
        if (Statement* stmt = impl_->statement("PRAGMA user_version", kMethod)) {
            auto row = stmt->query();
            if (impl_->nextRow(row, kMethod)) kept = row.int64(0);
        }
        // What the file keeps is never lowered: a version below it comes from
        // settings that were lost, or from columns a step could not add (the
        // settings then carry the lower one, and the step runs again). A later
        // SDK's file keeps its own version in the settings too.
        if (static_cast<double>(kept) > static_cast<double>(DB_VERSION) &&
            static_cast<double>(kept) > static_cast<double>(version)) {
            recorded = static_cast<float>(kept);
        } else if (static_cast<double>(kept) <= static_cast<double>(version)) {
            impl_->keepVersionInFile(version);
        }
    }
    impl_->settings->setDatabaseVersion(recorded);
}
