// The contacts table (one row per known number), the blocked numbers, and the
// two history operations that sit with the contact queries.
//
// Rows are read by column name: a migrated file holds the same columns in
// another physical order. Batch writes run in one transaction under the store's
// mutex; the status privacy they depend on is read from the settings before the
// mutex is taken, and notifications and console lines go out after it is released.

#include "YXDataStore.h"

#include <YXContact.h>
#include <YXNotifications.h>
#include <yx/Platform.h>

#include <string>
#include <utility>
#include <vector>

#include "store/DataStoreImpl.h"
#include "store/StoreWrites.h"
#include "store/FileDownloads.h"

using yx::store::Cursor;
using yx::store::Sql;
using yx::store::Statement;

namespace {

// The columns of the row mapping, by name, in the order of ContactColumn.
#define YX_CONTACT_ROW_COLUMNS                                                                   \
    "number, name, statusText, profileImage, type, downloadStatus, contactStatus, groupStatus, " \
    "syncStatus, profileSyncStatus, blockedStatus, nativecontactname, mobileNumber, email, "     \
    "favouriteName, sipusername"

// Turns contacts rows into YXNumber objects and writes contact, block and status-audience changes
// back. The full-row reads share one select list, whose order these enumerators must follow, and
// pass each row to ContactRowFill while the mutex is held. Lookups of one contact go through
// Impl::contactRow, yes-or-no checks through hasRow, and lists of numbers without a parameter
// through textColumn, each of which brings the locking with it. Batch writes open a Transaction
// after taking the mutex, and an early return rolls them back. The status-audience marks in
// groupStatus are set by the inserts and by updateGroupStatusForNumbers_withStatus, and the
// privacy queries read them.
enum ContactColumn : int {
    kCNumber,
    kCName,
    kCStatusText,
    kCProfileImage,
    kCType,
    kCDownloadStatus,
    kCContactStatus,
    kCGroupStatus,
    kCSyncStatus,
    kCProfileSyncStatus,
    kCBlockedStatus,
    kCNativeName,
    kCMobileNumber,
    kCEmail,
    kCFavouriteName,
    kCSipUsername,
};

// The select list is pasted in by literal concatenation, so the three statements cannot differ in
// column order. There is no ORDER BY: callers must not count on a particular order of contacts.
constexpr Sql kSelectAll = "SELECT " YX_CONTACT_ROW_COLUMNS " from contacts";
constexpr Sql kSelectByNumber = "SELECT " YX_CONTACT_ROW_COLUMNS " from contacts WHERE number = ?";
// SQLite compares column names without regard to case, so sipUsername here is the sipusername
// column, and the index from createContactIndexes can serve it.
constexpr Sql kSelectBySip =
    "SELECT " YX_CONTACT_ROW_COLUMNS " from contacts WHERE sipUsername = ?";

// Which of the optional columns a read fills.
enum class Extras { None, SipUsername, NativeName };

// Status-audience mark of a new row: out of the audience while only a chosen
// list sees status posts.
std::int64_t defaultGroupStatus(std::int64_t privacy) {
    // The marks match those of updateGroupStatusForNumbers_withStatus, which in this mode gives 3
    // to everyone and 0 to the chosen. A new row with 0 would join the audience without having
    // been chosen. In the other modes 0 is the ordinary mark.
    return privacy == YXStatusPrivacyOnlyShareWith ? 3 : 0;
}

// The second line carries the real value, which is 3 rather than zero under
// YXStatusPrivacyOnlyShareWith.
void announceGroupStatus(const char* method, std::int64_t g) {
    yx::platform::console("%s: Group Status active added as zero by default", method);
    yx::platform::console("groupStatus  %lld", static_cast<long long>(g));
}

}  // namespace

namespace yx::store {

// Fills a number from the row at the cursor (a single-number read applies it
// to the same object for every row it steps through). A friend of YXNumber:
// each text is built once, in its field; through a setter it went by an
// optional of its own, a copy and two moves per column, a tenth of the read
// of a contact list.
class ContactRowFill {
  public:
    // The cursor must stand on a row of a select built with YX_CONTACT_ROW_COLUMNS. The common
    // fields are all overwritten, so an object used for several rows keeps nothing from an earlier
    // one. The two optional fields are touched only when `extras` asks for them; otherwise they
    // stay as they were.
    static void fill(const Cursor& row, YXNumber& n, const std::filesystem::path& profiles,
                     Extras extras) {
        // NULL reads as "".
        auto text = [&row](std::optional<std::string>& field, int col) {
            // The column is only viewed; emplace copies the characters into the field's own
            // string, so the object does not depend on the cursor afterwards.
            field.emplace(row.textView(col).value_or(std::string_view()));
        };
        text(n.number_, kCNumber);
        text(n.profileName_, kCName);
        text(n.statusMessage_, kCStatusText);
        text(n.profileImageKey_, kCProfileImage);
        // This refers to the field itself and so must follow the line that fills it. That line
        // always leaves a value there, which makes the dereference valid.
        const std::string& key = *n.profileImageKey_;
        n.type_ = row.int64(kCType);
        n.downloadStatus_ = row.int64(kCDownloadStatus);
        // The key came from the service: it names a file only in the strict form.
        std::string& path = n.profilePhotoPath_.emplace();
        // The path was set to an empty string just before, so a photo that is not downloaded, or a
        // key that fails the check, ends with "" and not with the path of an earlier row.
        if (n.downloadStatus_ == YXDownloadStatusDownloaded && isSafeStorageKey(key)) {
            // profiles / key, joined as text: a safe key is one plain file name,
            // and a path join per row costs more than the rest of the row.
            // Sized once: growing it by the separator cost a second allocation per row.
            const std::string& folder = profiles.native();
            // With folder "/a/Profiles" (11 characters) and key "k1" this reserves 11 + 1 + 2 =
            // 14, the exact length of "/a/Profiles/k1".
            path.reserve(folder.size() + 1 + key.size());
            path = folder;
            // A folder that already ends in a slash gets no second one, and an empty folder leaves
            // the bare key instead of turning it into an absolute path.
            if (!path.empty() && path.back() != '/') path += '/';
            path += key;
        }
        n.contactStatus_ = row.int64(kCContactStatus);
        n.groupStatus_ = row.int64(kCGroupStatus);
        n.syncStatus_ = row.int64(kCSyncStatus);
        n.profileSyncStatus_ = row.int64(kCProfileSyncStatus);
        n.blockedStatus_ = row.int64(kCBlockedStatus);
        text(n.mobileNumber_, kCMobileNumber);
        text(n.email_, kCEmail);
        text(n.favouriteName_, kCFavouriteName);
        if (extras == Extras::SipUsername) {
            // NULL stays unset here.
            if (const auto sip = row.textView(kCSipUsername)) {
                n.sipusername_.emplace(*sip);
            } else {
                // Needed when the object already holds a name, from an earlier row or from its
                // maker: NULL must clear it.
                n.sipusername_.reset();
            }
        }
        // Unlike the SIP name, a NULL native name becomes "" and not an unset field.
        if (extras == Extras::NativeName) text(n.nativename_, kCNativeName);
    }
};

}  // namespace yx::store

// ---- Indexes

void YXDataStore::Impl::createContactIndexes() {
    // The SIP-name lookup scanned the whole table (linear in the contacts);
    // with the index it stays flat from 10k to 1M rows.
    yx::log::LockedLogging lock(mutex);
    (void)exec("createContactIndexes",
               "CREATE INDEX IF NOT EXISTS contacts_sipusername ON contacts(sipusername)");
}

// ---- Row reads

std::vector<std::shared_ptr<YXNumber>> YXDataStore::getAllContactsNumbers() {
    // Uses the other overload with a factory that makes plain YXNumber objects.
    return getAllContactsNumbers([] { return std::make_shared<YXNumber>(); });
}

// The caller's factory decides which objects are filled, for example a class derived from
// YXNumber. It is called once per row while the mutex is held, so it should be quick and must not
// wait for another thread that needs the store.
std::vector<std::shared_ptr<YXNumber>> YXDataStore::getAllContactsNumbers(
    const std::function<std::shared_ptr<YXNumber>()>& make) {
    std::vector<std::shared_ptr<YXNumber>> out;
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement(kSelectAll, "getAllContactsNumbers");
    if (!stmt) return out;
    // The folder is worked out once: a path join per row costs more than the row.
    const std::filesystem::path profiles = impl_->profileFolder();
    // The row count of the previous read serves as a guess, so a list of similar size is not
    // reallocated while it grows. A wrong guess costs only memory or a reallocation, never a row.
    out.reserve(impl_->contactRowsRead);
    auto row = stmt->query();
    while (impl_->nextRow(row, "getAllContactsNumbers")) {
        auto n = make();
        // A factory that returns null ends the read; the rows gathered so far are returned.
        if (!n) break;
        yx::store::ContactRowFill::fill(row, *n, profiles, Extras::SipUsername);
        out.push_back(std::move(n));
    }
    // Read and written under the mutex, like the reserve above. A read that ended early leaves a
    // smaller guess for the next one.
    impl_->contactRowsRead = out.size();
    return out;
}

std::unordered_map<std::string, std::shared_ptr<YXNumber>>
YXDataStore::fetchContactRecordsDictionary() {
    std::unordered_map<std::string, std::shared_ptr<YXNumber>> out;
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement(kSelectAll, "fetchContactRecordsDictionary");
    if (!stmt) return out;
    const std::filesystem::path profiles = impl_->profileFolder();
    auto row = stmt->query();
    while (impl_->nextRow(row, "fetchContactRecordsDictionary")) {
        auto n = std::make_shared<YXNumber>();
        yx::store::ContactRowFill::fill(row, *n, profiles, Extras::None);
        // Copied in a statement of its own, before the object is moved into the map. A NULL number
        // has been filled in as "" and so lands under the empty key.
        std::string key = n->number().value_or(std::string());
        // If two rows gave the same key, the later one would replace the earlier.
        out.insert_or_assign(std::move(key), std::move(n));
    }
    return out;
}

std::vector<std::shared_ptr<YXContact>> YXDataStore::getAllYXContacts() {
    std::vector<std::shared_ptr<YXContact>> out;
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement(kSelectAll, "getAllYXContacts");
    if (!stmt) return out;
    const std::filesystem::path profiles = impl_->profileFolder();
    auto row = stmt->query();
    while (impl_->nextRow(row, "getAllYXContacts")) {
        auto n = std::make_shared<YXNumber>();
        // The native name has to be asked for here, as it becomes the name of the contact below.
        yx::store::ContactRowFill::fill(row, *n, profiles, Extras::NativeName);
        auto c = std::make_shared<YXContact>();
        // The ID is made anew on each call and is not stored, so it cannot be used to match a
        // contact with one from an earlier call.
        c->setRecordID(yx::platform::newUuid());
        c->setName(n->nativename());
        // Each row becomes a contact with exactly one number. `n` is moved from here, so the name
        // has to be read before this line.
        c->setNumbers({std::move(n)});
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::shared_ptr<YXNumber>> YXDataStore::getAllYXAppContacts() {
    std::vector<std::shared_ptr<YXNumber>> out;
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement(kSelectAll, "getAllYXAppContacts");
    if (!stmt) return out;
    const std::filesystem::path profiles = impl_->profileFolder();
    auto row = stmt->query();
    while (impl_->nextRow(row, "getAllYXAppContacts")) {
        // Filtered before an object is built, so a contact who is not an app user costs one column
        // read. It also lets this method use the same select as the other list reads.
        if (row.int64(kCContactStatus) != YXContactStatusAppUser) continue;
        auto n = std::make_shared<YXNumber>();
        yx::store::ContactRowFill::fill(row, *n, profiles, Extras::NativeName);
        out.push_back(std::move(n));
    }
    return out;
}

// Returns null only when the statement cannot be had. A key without a row gives an object that was
// never filled, so a non-null result does not prove that the contact exists; isContactSaved
// answers that. If several rows match, each fills the same object and the last one remains.
std::shared_ptr<YXNumber> YXDataStore::Impl::contactRow(Sql sql, std::string_view key,
                                                        const char* method) {
    yx::log::LockedLogging lock(mutex);
    Statement* stmt = statement(sql, method);
    if (!stmt) return nullptr;
    // Made before the first step, which is why a lookup without a match still returns an object.
    auto n = std::make_shared<YXNumber>();
    auto row = stmt->query(key);
    while (nextRow(row, method))
        yx::store::ContactRowFill::fill(row, *n, profileFolder(), Extras::None);
    return n;
}

// Leaves the SIP name and the native name unfilled, as contactRow reads with Extras::None.
std::shared_ptr<YXNumber> YXDataStore::fetchContactRecord(std::string_view number) {
    return impl_->contactRow(kSelectByNumber, number, "fetchContactRecord:");
}

std::shared_ptr<YXNumber> YXDataStore::fetchYXNumberRecord(std::string_view number) {
    return impl_->contactRow(kSelectByNumber, number, "fetchYXNumberRecord:");
}

std::shared_ptr<YXNumber> YXDataStore::getProfilePicForRemoteUser(std::string_view number) {
    yx::platform::console("query %s", kSelectByNumber.c_str());
    auto n = impl_->contactRow(kSelectByNumber, number, "getProfilePicForRemoteUser:");
    // Never null, unlike the other lookups: a statement that could not be had looks the same as an
    // unknown number, an object without data.
    return n ? n : std::make_shared<YXNumber>();
}

// Several contacts may match. New rows are inserted with an empty sipusername, so a lookup of ""
// steps through all that still have it and returns the last one. Callers should pass a real name.
std::shared_ptr<YXNumber> YXDataStore::fetchContactNameBySipusernameRecord(
    std::string_view sipUsername) {
    return impl_->contactRow(kSelectBySip, sipUsername, "fetchContactNameBySipusernameRecord:");
}

void YXDataStore::logContactsToConsole() {
    // Holds finished text, so that nothing of the cursor is needed once the block below has ended.
    std::vector<std::string> lines;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* stmt = impl_->statement(kSelectAll, "logContactsToConsole");
        if (!stmt) return;
        auto row = stmt->query();
        while (impl_->nextRow(row, "logContactsToConsole")) {
            auto text = [&row](int col) { return row.text(col).value_or(std::string()); };
            auto num = [&row](int col) { return std::to_string(row.int64(col)); };
            lines.push_back("Number : " + text(kCNumber) + " Name : " + text(kCName) +
                            " Key : " + text(kCProfileImage) + " Type : " + num(kCType) +
                            " Download Status : " + num(kCDownloadStatus) + " contact status : " +
                            num(kCContactStatus) + " syncstatus : " + num(kCSyncStatus) +
                            " profile status : " + num(kCProfileSyncStatus) +
                            " mobileNumber:" + text(kCMobileNumber) + " email:" + text(kCEmail));
        }
    }
    // The console sink belongs to the host: printed after the lock is released.
    for (const auto& line : lines) yx::platform::console("%s", line.c_str());
}

// ---- Existence and single values

bool YXDataStore::Impl::hasRow(Sql sql, std::string_view key, const char* method) {
    // An empty result of findsRow counts as false, so callers cannot tell it from a row that is
    // not there.
    return findsRow(sql, method, key).value_or(false);
}

// For statements without parameters; only the first column is read. It takes the mutex itself and
// returns an empty list when the statement cannot be had.
std::vector<std::string> YXDataStore::Impl::textColumn(Sql sql, const char* method) {
    std::vector<std::string> out;
    yx::log::LockedLogging lock(mutex);
    Statement* stmt = statement(sql, method);
    if (!stmt) return out;
    // A NULL is added as "" below, so the list has one entry for each row read.
    auto row = stmt->query();
    while (nextRow(row, method)) out.push_back(row.text(0).value_or(std::string()));
    return out;
}

bool YXDataStore::isContactSaved(std::string_view number) {
    return impl_->hasRow("Select number from contacts where number = ?", number, "isContactSaved:");
}

// The number is compared exactly as given. updateBlockedStatus stores its numbers with a leading
// "+", so a caller has to pass that form to find them.
bool YXDataStore::isContactBlocked(std::string_view number) {
    return impl_->hasRow("SELECT remoteID FROM blockedContacts WHERE remoteID = ?", number,
                         "isContactBlocked:");
}

bool YXDataStore::isFavouriteContact(std::string_view number) {
    return impl_->hasRow("SELECT number FROM contacts WHERE number = ? AND favourite = '1'", number,
                         "isFavouriteContact:");
}

// Returns nullopt only when the statement cannot be had. A number that is unknown or no favourite
// gives "", and so does a favourite without a name.
std::optional<std::string> YXDataStore::getFavouriteNameForNumber(std::string_view number) {
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt =
        impl_->statement("SELECT favouriteName FROM contacts WHERE number = ? AND favourite = '1'",
                         "getFavouriteNameForNumber:");
    if (!stmt) return std::nullopt;
    auto row = stmt->query(number);
    std::string name;
    if (impl_->nextRow(row, "getFavouriteNameForNumber:")) name = row.text(0).value_or("");
    return name;
}

std::optional<std::string> YXDataStore::getUserStatusForNumber(std::string_view number) {
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement("SELECT statusText FROM contacts WHERE number = ?",
                                       "getUserStatusForNumber:");
    if (!stmt) return std::nullopt;
    auto row = stmt->query(number);
    // Unlike getFavouriteNameForNumber, an unknown number gives nullopt here, while a known one
    // with a NULL status text gives "".
    if (!impl_->nextRow(row, "getUserStatusForNumber:")) return std::nullopt;
    return row.text(0).value_or(std::string());
}

// ---- Lists of numbers

std::vector<std::string> YXDataStore::getAllFavouriteContacts() {
    return impl_->textColumn("SELECT number FROM contacts WHERE favourite = '1'",
                             "getAllFavouriteContacts");
}

// The mark 1 is what updateGroupStatusForNumbers_withStatus gives to the chosen numbers when the
// privacy is neither all contacts nor only-share-with.
std::vector<std::string> YXDataStore::getStatusPrivacyExceptContacts() {
    constexpr Sql sql = "SELECT number FROM contacts WHERE groupStatus = '1'";
    yx::platform::console("sql query %s", sql.c_str());
    return impl_->textColumn(sql, "getStatusPrivacyExceptContacts");
}

std::vector<std::string> YXDataStore::getStatusPrivacyOnlyShareWithContacts() {
    // The mark 0 means "chosen" only in this mode. In the others it is the ordinary mark of a
    // contact, and the query below would return nearly the whole table as if it had been picked.
    // The setting is read before textColumn takes the mutex.
    if (impl_->settings->statusPrivacy() != YXStatusPrivacyOnlyShareWith) return {};
    constexpr Sql sql =
        "SELECT number FROM contacts WHERE groupStatus = '0' AND contactStatus = '1'";
    yx::platform::console("sql query %s", sql.c_str());
    return impl_->textColumn(sql, "getStatusPrivacyOnlyShareWithContacts");
}

void YXDataStore::fetchSelectedContactsForGroupStatus(std::vector<std::string>& numbers) {
    auto found = impl_->textColumn("select number from contacts where groupStatus = 1",
                                   "fetchSelectedContactsForGroupStatus:");
    // Appended to what the caller already holds; the vector is not cleared first.
    numbers.insert(numbers.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
}

// ltrim strips the leading "+" on both sides of the comparison, so a contact stored as "123" is
// left out when "+123" is blocked, and the other way round. IFNULL is needed because NULL != 1 is
// NULL in SQL, which would drop contacts whose blockedStatus was never set. Both the mark in the
// row and the blocked list are checked; either one is enough to exclude a contact.
std::vector<std::string> YXDataStore::fetchNumbersForaGroupStatusfromContacts(
    std::int64_t groupStatus) {
    // A blocked contact is never in the audience, whichever form ("+" or not)
    // its row or its block is stored in.
    constexpr Sql sql =
        "Select number from contacts where groupStatus = ? AND contactStatus = 1 AND "
        "IFNULL(blockedStatus, 0) != 1 AND ltrim(number, '+') NOT IN (SELECT ltrim(remoteID, "
        "'+') FROM blockedContacts)";
    yx::platform::console("query %s", sql.c_str());
    std::vector<std::string> out;
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement(sql, "fetchNumbersForaGroupStatusfromContacts:");
    if (!stmt) return out;
    auto row = stmt->query(groupStatus);
    while (impl_->nextRow(row, "fetchNumbersForaGroupStatusfromContacts:")) {
        out.push_back(row.text(0).value_or(std::string()));
    }
    return out;
}

// Appends to `numbers`, in the form in which the blocks are stored, and keeps what is already
// there.
void YXDataStore::fetchBlockedContacts(std::vector<std::string>& numbers) {
    auto found = impl_->textColumn("SELECT remoteID FROM blockedContacts", "fetchBlockedContacts:");
    numbers.insert(numbers.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
}

// Ranks numbers by how many history rows they have. It does not look at the contacts table, so
// numbers that are not saved can appear. Numbers with equal counts come in no fixed order, and a
// limit of 0 gives an empty list.
std::vector<std::string> YXDataStore::getFrequentlyUsedContactsWithLimit(std::int64_t limit) {
    constexpr Sql sql =
        "SELECT remoteNumber, COUNT(*) as count FROM history GROUP BY remoteNumber ORDER BY "
        "count DESC LIMIT ?";
    yx::platform::console("getFrequentlyUsedContactsWithLimit query %s", sql.c_str());
    std::vector<std::string> out;
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement(sql, "getFrequentlyUsedContactsWithLimit:");
    if (!stmt) return out;
    auto row = stmt->query(limit);  // SQLite reads a negative limit as none
    while (impl_->nextRow(row, "getFrequentlyUsedContactsWithLimit:")) {
        out.push_back(row.text(0).value_or(std::string()));
    }
    return out;
}

// ---- Inserts

bool YXDataStore::addMultipleContactRecords(const std::vector<std::shared_ptr<YXNumber>>& numbers) {
    constexpr const char* method = "addMultipleContactRecords:";
    // Settings are read before the mutex is taken, and the whole list gets this one mark.
    const std::int64_t g = defaultGroupStatus(impl_->settings->statusPrivacy());
    announceGroupStatus("addMultipleContactRecords", g);
    yx::log::LockedLogging lock(impl_->mutex);
    // Declared after the lock and therefore destroyed before it: a rollback on early return still
    // runs under the mutex. Swapping the two lines would let another thread use the connection in
    // between.
    yx::store::Transaction tx(impl_->db);
    if (impl_->isDBError(tx.beginResult(), method)) return false;
    // Got once and executed for each number, with only the bound values changing. The five
    // placeholders are number, type, groupStatus, native name, and then mobile number and email,
    // with groupStatus coming from `g` and not from the object.
    Statement* stmt = impl_->statement(
        "insert into contacts (number, name, statusText, profileImage, type, downloadStatus, "
        "contactStatus, groupStatus, syncStatus, profileSyncStatus, blockedStatus, "
        "nativecontactname, muteStatus, favourite, pinChat, sipusername, mobileNumber, email, "
        "favouriteName) VALUES (?, '', '', '', ?, 0, 0, ?, 1, 0, 0, ?, 0, 0, 0, '', ?, ?, '')",
        method);
    if (!stmt) return false;  // rolled back by `tx`
    for (const auto& n : numbers) {
        // Null entries are skipped and do not fail the list.
        if (!n) continue;
        const int rc = stmt->execute(n->number().value_or(std::string()), n->type(), g,
                                     n->nativename().value_or(std::string()),
                                     n->mobileNumber().value_or(std::string()),
                                     n->email().value_or(std::string()));
        // A number that already has a row fails its primary key: logged, and
        // that row stays as it was (it is in the file). Any other failure (the
        // file locked elsewhere, a full disk) undoes the whole list: `tx` rolls back.
        if (impl_->isDBError(rc, method) &&
            impl_->db.extendedErrorCode() != SQLITE_CONSTRAINT_PRIMARYKEY &&
            impl_->db.extendedErrorCode() != SQLITE_CONSTRAINT_UNIQUE)
            return false;
        // NB: SQLite ends the transaction by itself after some errors (a full
        // disk); the rest would then run outside it.
        if (!impl_->db.inTransaction()) return false;
    }
    // True means that the transaction was committed. Numbers that already had a row do not turn it
    // into false, and their rows did not take the new values.
    return !impl_->isDBError(tx.commit(), method);
}

// The name passed in is not stored; the column starts as "". The row also starts with
// contactStatus 2, where addMultipleContactRecords uses 0.
bool YXDataStore::addContactRecord_name(std::string_view number, std::string_view /*name*/) {
    constexpr const char* method = "addContactRecord:name:";
    const std::int64_t g = defaultGroupStatus(impl_->settings->statusPrivacy());
    announceGroupStatus("addContactRecord", g);
    // Both results live outside the block, so the log line is printed after the mutex is released.
    int rc = 0;
    bool stored = true;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* stmt = impl_->statement(
            "insert into contacts (number, name, statusText, profileImage, type, downloadStatus, "
            "contactStatus, groupStatus, syncStatus, profileSyncStatus, blockedStatus, "
            "nativecontactname, muteStatus, favourite, pinChat, sipusername) VALUES (?, '', '', "
            "'', 0, 0, 2, ?, 1, 0, 0, '', 0, 0, 0, '')",
            method);
        if (!stmt) return false;
        rc = stmt->execute(number, g);
        // Logged; a number with a row keeps it, and is in the file.
        if (impl_->isDBError(rc, method)) {
            // Read while the mutex is still held: the code belongs to the connection, and the next
            // statement on it could replace it.
            const int code = impl_->db.extendedErrorCode();
            // A number that is already in the table counts as stored, so adding it twice returns
            // true both times. Other errors return false.
            stored = code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE;
        }
    }
    YX_LOG("::VUDEVE:: Contact Adding Error %d", rc);
    return stored;
}

// ---- Single-field updates

#define YX_CONTACT_UPDATE(fn, Type, column, method)                                             \
    bool YXDataStore::fn(std::string_view number, Type value) {                                 \
        yx::log::LockedLogging lock(impl_->mutex);                                              \
        return impl_                                                                            \
            ->run(method, "update contacts SET " column " = ? where number = ?", value, number) \
            .ok();                                                                              \
    }

// Each expansion pastes its column name into the SQL as a literal and binds the value first and
// the number second. A number without a row changes nothing and still returns true, since SQLite
// reports no error for it. These setters post no notification, unlike the two favourite setters
// below; a caller that needs the screen refreshed has to see to that itself.
YX_CONTACT_UPDATE(contactRecord_updateName, std::string_view, "name", "contactRecord:updateName:")
YX_CONTACT_UPDATE(contactRecord_updateStatusText, std::string_view, "statusText",
                  "contactRecord:updateStatusText:")
YX_CONTACT_UPDATE(contactRecord_updateProfileImage, std::string_view, "profileImage",
                  "contactRecord:updateProfileImage:")
YX_CONTACT_UPDATE(contactRecord_updateContactSipUsername, std::string_view, "sipusername",
                  "contactRecord:updateContactSipUsername:")
YX_CONTACT_UPDATE(contactRecord_updateMobileNumber, std::string_view, "mobileNumber",
                  "contactRecord:updateMobileNumber:")
YX_CONTACT_UPDATE(contactRecord_updateSyncStatus, std::int64_t, "syncStatus",
                  "contactRecord:updateSyncStatus:")
YX_CONTACT_UPDATE(contactRecord_updateContactStatus, std::int64_t, "contactStatus",
                  "contactRecord:updateContactStatus:")
YX_CONTACT_UPDATE(contactRecord_updateProfileSyncStatus, std::int64_t, "profileSyncStatus",
                  "contactRecord:updateProfileSyncStatus:")
YX_CONTACT_UPDATE(contactRecord_updateDownloadStatus, std::int64_t, "downloadStatus",
                  "contactRecord:updateDownloadStatus:")

#undef YX_CONTACT_UPDATE

bool YXDataStore::contactRecord_updateFavouriteContact(std::string_view number, bool favourite) {
    {
        yx::log::LockedLogging lock(impl_->mutex);
        if (!impl_
                 ->run("contactRecord:updateFavouriteContact:",
                       "update contacts SET favourite = ? where number = ?",
                       std::int64_t{favourite ? 1 : 0}, number)
                 .ok())
            return false;  // logged; nothing changed to announce
    }
    // Sent after the inner block has released the mutex, so a handler that runs within post does
    // not run under it.
    impl_->notifications().post(kYXReloadContactNotification, this);
    return true;
}

// Stores the name but does not make the contact a favourite. getFavouriteNameForNumber returns the
// name only while the favourite mark is 1, so both setters are needed. Clearing the mark leaves
// the name in the row, and it shows again if the mark is set later.
bool YXDataStore::contactRecord_updateFavouriteNameContact(std::string_view number,
                                                           std::string_view favouriteName) {
    {
        yx::log::LockedLogging lock(impl_->mutex);
        if (!impl_
                 ->run("contactRecord:updateFavouriteNameContact:",
                       "update contacts SET favouriteName = ? where number = ?", favouriteName,
                       number)
                 .ok())
            return false;  // logged; nothing changed to announce
    }
    impl_->notifications().post(kYXReloadContactNotification, this);
    return true;
}

// ---- Batch updates

// Every number or none: a statement that fails is logged and rolls the
// others back; its failure then.
yx::Status YXDataStore::Impl::contactBatchUpdate(Sql sql, const std::vector<std::string>& numbers,
                                                 std::int64_t value, const char* method) {
    // The SQL must take the value as its first parameter and the number as its second, because
    // they are bound in that order below. The lock comes before the transaction so that a rollback
    // is finished before the mutex is released.
    yx::log::LockedLogging lock(mutex);
    yx::store::Transaction tx(db);
    YX_RETURN_IF_ERROR(dbStatus(tx.beginResult(), method));
    // Receives the reason when the statement cannot be had, so the caller gets that instead of a
    // bare failure.
    yx::Status failed;
    Statement* stmt = statement(sql, method, &failed);
    if (!stmt) return failed;
    // With three numbers of which the second fails, the first is undone and the third is not
    // tried. A number without a row is not a failure. An empty list commits an empty transaction
    // and succeeds.
    for (const auto& number : numbers)
        YX_RETURN_IF_ERROR(dbStatus(stmt->execute(value, number), method));  // rolled back
    return dbStatus(tx.commit(), method);
}

// All numbers get the same status, and true means that the whole list was committed.
bool YXDataStore::updateSyncStatusForNumbers_withStatus(const std::vector<std::string>& numbers,
                                                        std::int64_t status) {
    return impl_
        ->contactBatchUpdate("update contacts SET syncStatus = ? where number = ?", numbers, status,
                             "updateSyncStatusForNumbers:withStatus:")
        .ok();
}

// contactStatus also decides who appears in getAllYXAppContacts and in the status audience
// queries, so this can move contacts into or out of those lists.
bool YXDataStore::updateContactStatusForNumbers_withStatus(const std::vector<std::string>& numbers,
                                                           std::int64_t status) {
    return impl_
        ->contactBatchUpdate("update contacts SET contactStatus = ? where number = ?", numbers,
                             status, "updateContactStatusForNumbers:withStatus:")
        .ok();
}

bool YXDataStore::updateProfileSyncStatusForNumbers_withStatus(
    const std::vector<std::string>& numbers, std::int64_t status) {
    return impl_
        ->contactBatchUpdate("update contacts SET profileSyncStatus = ? where number = ?", numbers,
                             status, "updateProfileSyncStatusForNumbers:withStatus:")
        .ok();
}

// Passes a list of one to reuse the batch path. It writes contacts.muteStatus, which is separate
// from the muteOption in chatAction that getChatRecordNotificationMutedValueFor reads.
bool YXDataStore::updateMuteStatusForNumber_withMuteStatus(std::string_view number,
                                                           std::int64_t muteStatus) {
    return impl_
        ->contactBatchUpdate("update contacts SET muteStatus = ? where number = ?",
                             {std::string(number)}, muteStatus,
                             "updateMuteStatusForNumber:withMuteStatus:")
        .ok();
}

bool YXDataStore::updateGroupStatusForNumbers_withStatus(const std::vector<std::string>& numbers,
                                                         std::int64_t privacy) {
    constexpr const char* method = "updateGroupStatusForNumbers:withStatus:";
    // Reduces the privacy to three values: 0 for all contacts, 2 for only-share-with, and 1 for
    // anything else. Both the marks and the setting are derived from this value.
    const std::int64_t stored = privacy == YXStatusPrivacyAllContacts     ? 0
                                : privacy == YXStatusPrivacyOnlyShareWith ? 2
                                                                          : 1;
    // Every contact first (app user or not yet: one who joins later must not
    // carry a stale mark into the audience), then the chosen ones.
    const std::int64_t everyone = stored == 2 ? 3 : 0;
    // Only-share-with gives 3 to everyone and then 0 to the chosen, so just the chosen carry the
    // audience mark 0. With stored 1 it is the reverse: everyone gets 0 and the chosen get 1,
    // which takes them out.
    const std::int64_t chosen = stored == 2 ? 0 : 1;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        yx::store::Transaction tx(impl_->db);
        if (impl_->isDBError(tx.beginResult(), method)) return false;
        // No WHERE clause: all rows are marked. It runs inside the open transaction, so a failure
        // further down undoes this step too.
        if (!impl_->run(method, "update contacts SET groupStatus = ?", everyone).ok()) {
            return false;  // rolled back: the marks stay as they were
        }
        // For all contacts the marks are already right after the first update, and `numbers` is
        // ignored.
        if (stored != 0) {
            Statement* stmt =
                impl_->statement("update contacts SET groupStatus = ? where number = ?", method);
            if (!stmt) return false;
            for (const auto& number : numbers)
                if (impl_->isDBError(stmt->execute(chosen, number), method)) return false;
        }
        // The setting below changes only once the marks are committed. A failure returns here with
        // the old setting and the old marks, which still fit each other.
        if (impl_->isDBError(tx.commit(), method)) return false;
    }
    // Settings are not ours to call under the mutex.
    impl_->settings->setStatusPrivacy(stored);
    return true;
}

// ---- Blocking and removal

yx::Status yx::store::updateBlockedStatus(YXDataStore& store, std::string_view number,
                                          std::int64_t status) {
    constexpr const char* method = "contactRecord:updateBlockedStatus:";
    auto& impl = StoreAccess::of(store);
    std::string n(number);
    // rfind with position 0 only tests the start of the text. "123" becomes "+123", and "+123"
    // stays as it is.
    if (n.rfind('+', 0) != 0) n.insert(0, "+");
    yx::log::LockedLogging lock(impl.mutex);
    // The mark and the blocked list move together or not at all.
    Transaction tx(impl.db);
    YX_RETURN_IF_ERROR(impl.dbStatus(tx.beginResult(), method));
    // Matches only a contact stored with the "+". One stored without it keeps its mark, but the
    // blocked list is still changed below, and fetchNumbersForaGroupStatusfromContacts compares
    // that list without the sign.
    YX_RETURN_IF_ERROR(
        impl.run(method, "update contacts SET blockedStatus = ? where number = ?", status, n));
    // Only 1 blocks; every other status removes the number from the list. OR IGNORE skips a row
    // that would break a uniqueness rule instead of failing, and deleting a number that is not
    // listed is no error either.
    YX_RETURN_IF_ERROR(
        status == 1
            ? impl.run(method, "INSERT OR IGNORE INTO blockedContacts (remoteID) VALUES (?)", n)
            : impl.run(method, "DELETE FROM blockedContacts WHERE remoteID = ?", n));
    return impl.dbStatus(tx.commit(), method);
}

// Reduces the Status to true or false, for callers that do not need the reason.
bool YXDataStore::contactRecord_updateBlockedStatus(std::string_view number, std::int64_t status) {
    return yx::store::updateBlockedStatus(*this, number, status).ok();
}

// The number is used exactly as given, with no "+" added as in updateBlockedStatus. Only the
// contacts table is named in the statement, so an entry for the number in blockedContacts is not
// deleted here. A number without a row is a success.
yx::Status yx::store::deleteContactRow(YXDataStore& store, std::string_view number) {
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    return impl.run("deleteContactRecord:", "delete from contacts where number = ?", number);
}

bool YXDataStore::deleteContactRecord(std::string_view number) {
    return yx::store::deleteContactRow(*this, number).ok();
}

// Returns no numbers: it marks the received and unread call records of one remote number, whether
// audio, PSTN or video, as viewed, and tells whether the statement succeeded. The bound values
// follow the placeholders: the new status first, then the two old ones, the three record types and
// the number. The braces turn the enum values into the 64-bit integers that are bound.
bool YXDataStore::getAllContactsNumbersForNumber(std::string_view number) {
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 17");
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("getAllContactsNumbersForNumber:",
              "update history SET status = ? where status IN (?, ?) AND recordType IN (?, ?, "
              "?) AND remoteNumber = ?",
              std::int64_t{YXHistoryStatusViewed}, std::int64_t{YXHistoryStatusReceived},
              std::int64_t{YXHistoryStatusUnread}, std::int64_t{YXRecordTypeAudioCall},
              std::int64_t{YXRecordTypePSTNCall}, std::int64_t{YXRecordTypeVideoCall}, number)
        .ok();
}

// ---- The contact directory

void YXDataStore::setContactDirectory(std::weak_ptr<yx::store::ContactDirectory> directory) {
    // The directory has a mutex of its own, so setting or fetching it does not wait for a database
    // call in progress.
    std::lock_guard lock(impl_->directoryMutex);
    // Held weakly: the store does not keep the directory alive, so its owner must.
    impl_->directory = std::move(directory);
}

std::shared_ptr<yx::store::ContactDirectory> YXDataStore::contactDirectory() const {
    std::lock_guard lock(impl_->directoryMutex);
    // Null when no directory was set or when it no longer exists, so callers have to check. A
    // non-null result keeps the directory alive for as long as the caller holds it, even if
    // another one is set meanwhile.
    return impl_->directory.lock();
}
