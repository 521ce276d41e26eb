// Chat operations of the store: the peer's edits, disappearing messages,
// mentions, the archive mark and the status-post receipts.

#include <YXContact.h>
#include <YXNotifications.h>
#include <yx/Platform.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "store/ChatReads.h"
#include "store/DataStoreImpl.h"
#include "store/StoreWrites.h"
#include "store/Mentions.h"

using yx::store::Statement;

namespace {

// Day and week periods in seconds, the unit in which stampDisappearTime computes the time it
// writes to history.
constexpr double kDaySeconds = 86400.0;
constexpr double kWeekSeconds = 604800.0;

// A sent time given as a number, or as text that is a whole number of ms.
std::optional<std::int64_t> millisecondsOf(const yx::Value& v) {
    // Any other kind falls through to nullopt, which the caller takes as nothing to stamp.
    if (v.kind() == yx::Value::Kind::Int || v.kind() == yx::Value::Kind::Double) return v.asInt64();
    if (const std::string* s = v.stringPtr()) {
        std::int64_t ms = 0;
        const char* end = s->data() + s->size();
        const auto [p, ec] = std::from_chars(s->data(), end, ms);
        // Both checks are needed: from_chars stops quietly at the first character that is not a
        // digit, so "1700x" parses as 1700 with p short of the end and is refused here. Empty
        // text, a leading space or plus sign, and a number too large for 64 bits fail through ec.
        // A leading minus is accepted.
        if (ec == std::errc() && p == end) return ms;
    }
    return std::nullopt;
}

// Escapes the five characters that could end a quoted attribute or open markup, so the result fits
// both the href value and the link's text. It works byte by byte, which leaves multi-byte UTF-8
// intact because all five are ASCII. Escape a string only once: a second pass would escape the
// ampersands the first one wrote.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    // Only a lower bound, since each escaped character grows to four bytes or more.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The linked form is the one written to userMentionData; the display form is plain text and is
// only returned to the caller.
enum class MentionForm { linked, display };

struct Formatted {
    std::string text;
    // Tells callers whether a mention was found, so they can leave the database alone when text is
    // just a copy of the input.
    bool matched = false;
};

// Replaces every mention; the contact directory is asked outside the store's lock.
Formatted formatMentions(const YXDataStore& store, std::string_view text, MentionForm form) {
    const auto mentions = yx::store::findMentions(text);
    Formatted out;
    out.matched = !mentions.empty();
    if (!out.matched) {
        out.text = std::string(text);
    } else {
        // Fetched once for all mentions. Without a directory, or when the contact is unknown or
        // has no name, the name carried in the message itself is used.
        const auto directory = store.contactDirectory();
        std::size_t from = 0;
        for (const auto& m : mentions) {
            std::string name(m.name);
            if (directory) {
                if (auto contact = directory->lookupContactsByNumber(m.number))
                    if (contact->name()) name = *contact->name();
            }
            // Who was mentioned is the user's: the console shows only that one was.
            yx::platform::console("Mention resolved (name of %zu bytes)", name.size());
            // Copies the plain text between the previous mention and this one. With mentions at 3
            // to 8 and 12 to 15, the first round copies bytes 0 to 3 and the second copies 8 to
            // 12. This relies on findMentions giving its matches in ascending order without
            // overlap, as the subtraction is unsigned.
            out.text.append(text.substr(from, m.begin - from));
            if (form == MentionForm::linked) {
                out.text += "<a href=\"";
                out.text += htmlEscaped(m.number);
                out.text += "\">@";
                out.text += htmlEscaped(name);
                out.text += "</a>";
            } else {
                out.text += "@";
                out.text += name;
            }
            from = m.end;
        }
        // The tail after the last mention; it is empty when the text ends with one.
        out.text.append(text.substr(from));
    }
    // Message texts are private: their length only.
    yx::platform::console("modifiedText --- %zu bytes", out.text.size());
    return out;
}

}  // namespace

// ---- Edits and lookups

yx::Result<bool> yx::store::editIncomingText(YXDataStore& store, std::string_view text,
                                             std::string_view messageID,
                                             std::string_view remoteNumber,
                                             std::optional<std::string_view> member) {
    constexpr const char* kMethod = "updateIncomingEditedMsgWithText:forMessageID:";
    auto& impl = StoreAccess::of(store);
    // Carried out of the locked block so that the notification goes out after the mutex is
    // released, and an observer can call back into the store.
    bool changed = false;
    {
        yx::log::LockedLogging lock(impl.mutex);
        YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 20");
        // Only an incoming text row of this conversation (and sender) is the
        // peer's to edit, and never once deleted (its text is the deletion
        // notice): its status stays where it is.
        yx::Status ok = member ? impl.run(kMethod,
                                          "UPDATE history SET msgStatus = 2, data = ? WHERE "
                                          "messageID = ? AND remoteNumber = ? AND memberNumber = "
                                          "? AND direction = 1 AND recordType = 3 AND status NOT "
                                          "IN (11, 13)",
                                          text, messageID, remoteNumber, *member)
                               : impl.run(kMethod,
                                          "UPDATE history SET msgStatus = 2, data = ? WHERE "
                                          "messageID = ? AND remoteNumber = ? AND direction = 1 "
                                          "AND recordType = 3 AND status NOT IN (11, 13)",
                                          text, messageID, remoteNumber);
        if (!ok.ok()) return ok;
        // Read before the lock is released, because a later statement from another thread on the
        // same connection would replace the count.
        changed = impl.db.changes() > 0;
    }
    // The statement ran but matched no row: this is not an error, and nobody is notified.
    if (!changed) return false;
    impl.notifications().post(kYXChatEditNotification, &store);
    return true;
}

// Splits the outcome three ways: NotStored when the statement failed, NoSuchRow when it ran but no
// row qualified, Edited when a row was changed.
YXRowEdit YXDataStore::updateIncomingEditedMsgWithText_forMessageID_remoteNumber_memberNumber(
    std::string_view text, std::string_view messageID, std::string_view remoteNumber,
    std::optional<std::string_view> member) {
    const yx::Result<bool> edited =
        yx::store::editIncomingText(*this, text, messageID, remoteNumber, member);
    if (!edited.ok()) return YXRowEdit::NotStored;
    return *edited ? YXRowEdit::Edited : YXRowEdit::NoSuchRow;
}

// An empty result covers a failed statement as well as an unknown message, so a caller cannot tell
// these apart. If several rows share the id, the first one the database returns is used, as the
// query sets no order.
std::optional<std::string> YXDataStore::memberNumberForMessageID(std::string_view messageID) {
    constexpr const char* kMethod = "memberNumberForMessageID:";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt =
        impl_->statement("select memberNumber from history where messageID = ?", kMethod);
    if (!stmt) return std::nullopt;
    auto row = stmt->query(messageID);
    if (!impl_->nextRow(row, kMethod)) return std::nullopt;
    return row.text(0);
}

// ---- Disappearing messages

yx::Status yx::store::storeDisappearSetting(YXDataStore& store, std::string_view remoteID, bool on,
                                            std::int64_t periodMs, std::int64_t periodCode) {
    auto& impl = StoreAccess::of(store);
    yx::Status stored;
    {
        yx::log::LockedLogging lock(impl.mutex);
        // Insert and update in one statement, so a conversation keeps a single row and a repeated
        // call replaces all three settings. The ON CONFLICT clause needs a unique constraint on
        // remoteID in the table. Parameters are numbered because each setting is used twice.
        stored = impl.run(
            "insertDisappearIdsWithRemoteID:disappearStatus:disappearTimeInMilliSec:"
            "withDisappearTimeValue:",
            "INSERT INTO chatDisappear (remoteID, disappearStatus, "
            "disappearTimeInMilliSec, disappearTimeValue) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (remoteID) DO UPDATE SET disappearStatus = ?2, "
            "disappearTimeInMilliSec = ?3, disappearTimeValue = ?4",
            remoteID, std::int64_t{on ? 1 : 0}, periodMs, periodCode);
    }
    // Posted once the lock is released, and after a failed write too; only the returned status
    // tells the difference.
    impl.notifications().post(kYXReloadChatNotification, &store);
    return stored;
}

bool YXDataStore::
    insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
        std::string_view remoteID, bool on, std::int64_t periodMs, std::int64_t periodCode) {
    return yx::store::storeDisappearSetting(*this, remoteID, on, periodMs, periodCode).ok();
}

// Returns true when the DELETE ran, even if the conversation had no setting to remove. As with
// storing a setting, the reload notification goes out in either case.
bool YXDataStore::removeChatDisappearSettingForRemoteID(std::string_view remoteID) {
    bool stored = false;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        stored = impl_
                     ->run("removeChatDisappearSettingForRemoteID:",
                           "DELETE FROM chatDisappear WHERE remoteID = ?", remoteID)
                     .ok();
    }
    impl_->notifications().post(kYXReloadChatNotification, this);
    return stored;
}

// Gives 1 or 2 for a known period code, and 0 for everything else: no row, a failed read or
// another code. It takes the store's mutex itself.
std::int64_t YXDataStore::getChatDisappearValueForRemoteID(std::string_view remoteID) {
    constexpr const char* kMethod = "getChatDisappearValueForRemoteID:";
    struct Setting {
        std::string remoteID;
        std::int64_t on, ms, code;
    };
    // Rows are copied out under the lock, so the console output below runs without holding it.
    std::vector<Setting> rows;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* stmt = impl_->statement(
            "SELECT remoteID, disappearStatus, disappearTimeInMilliSec, disappearTimeValue "
            "FROM chatDisappear WHERE remoteID = ?",
            kMethod);
        if (!stmt) return 0;
        auto row = stmt->query(remoteID);
        while (impl_->nextRow(row, kMethod))
            rows.push_back(
                {row.text(0).value_or(std::string()), row.int64(1), row.int64(2), row.int64(3)});
    }
    std::int64_t code = 0;
    for (const auto& r : rows) {
        yx::platform::console("remoteID: %s, disappearStatus: %" PRId64
                              ", disappearTimeInMilliSec: %" PRId64
                              ", disappearTimeValue: %" PRId64,
                              yx::escapedForLog(r.remoteID).c_str(), r.on, r.ms, r.code);
        // The code alone decides the result. disappearStatus and the milliseconds are only logged,
        // so a row with status 0 and code 1 still yields 1. Should several rows come back, the
        // last one wins.
        code = r.code == 1 || r.code == 2 ? r.code : 0;
    }
    return code;
}

// Works out when a message should disappear and writes it to the message's row. The result is ok
// when the conversation has no usable period, and also when the UPDATE matches no row, so success
// does not prove that a time was written.
yx::Status yx::store::stampDisappearTime(YXDataStore& store, std::string_view remoteID,
                                         std::string_view messageID, std::int64_t sentTimeMs) {
    auto& impl = StoreAccess::of(store);
    // Read before the lock below is taken, since the getter locks the same mutex.
    const std::int64_t code = store.getChatDisappearValueForRemoteID(remoteID);
    if (code != 1 && code != 2) return {};  // nothing to stamp
    // Whole seconds and the millisecond remainder are converted separately to keep the fraction:
    // 1700000000123 becomes 1700000000 + 0.123.
    const double sent =
        static_cast<double>(sentTimeMs / 1000) + static_cast<double>(sentTimeMs % 1000) / 1000.0;
    // For a message sent at 1700000000.123, code 1 gives 1700086400.123 and code 2 gives
    // 1700604800.123.
    const double until = yx::sixDecimals(sent + (code == 1 ? kDaySeconds : kWeekSeconds));
    yx::platform::console(code == 1 ? "Timestamp plus 24 hours: %f" : "Timestamp plus 7 days: %f",
                          until);
    yx::Status stored;
    {
        yx::log::LockedLogging lock(impl.mutex);
        YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 24");
        // Made once: a message sent or delivered again keeps the time it
        // got first, and none made before the setting was on gets one later.
        stored = impl.run("checkAndUpdateTheDisappearTimeForRemoteID:forMessageID:andSentTime:",
                          "UPDATE history SET dissappearTime = ? WHERE remoteNumber = ? AND "
                          "messageID = ? AND dissappearTime IS NULL",
                          until, remoteID, messageID);
    }
    yx::platform::console("checkAndUpdateTheDisappearTimeForRemoteID  Query: %.6f %s %s", until,
                          yx::escapedForLog(remoteID).c_str(),
                          yx::escapedForLog(messageID).c_str());
    return stored;
}

// Looks the message up among the ids that deleteAllDisappearChatsAfterExpiry remembers. True and
// false are real answers; a failed lookup comes back as an error, so it is not mistaken for a
// message that was never swept.
yx::Result<bool> yx::store::sweptBefore(YXDataStore& store, std::string_view messageID) {
    constexpr const char* kMethod = "sweptBefore";
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    yx::Status failed;
    Statement* stmt = impl.statement(yx::store::reads::kDisappearedLookup, kMethod, &failed);
    if (!stmt) return failed;
    auto row = stmt->query(messageID);
    if (impl.nextRow(row, kMethod)) return true;
    // nextRow gives false both at the end of the rows and on a failure, so the row must be asked
    // which of the two it was.
    if (row.failed()) return impl.dbError(kMethod);
    return false;
}

bool YXDataStore::checkAndUpdateTheDisappearTimeForRemoteID_forMessageID_andSentTime(
    std::string_view remoteID, std::string_view messageID, std::int64_t sentTimeMs) {
    return yx::store::stampDisappearTime(*this, remoteID, messageID, sentTimeMs).ok();
}

// Takes a sent time of unsettled type and hands it to the integer overload. A value that
// millisecondsOf cannot read stamps nothing and still returns true.
bool YXDataStore::checkAndUpdateTheDisappearTimeForRemoteID_forMessageID_andSentTime(
    std::string_view remoteID, std::string_view messageID, const yx::Value& sentTimeMs) {
    if (const auto ms = millisecondsOf(sentTimeMs))
        return checkAndUpdateTheDisappearTimeForRemoteID_forMessageID_andSentTime(remoteID,
                                                                                  messageID, *ms);
    return true;  // nothing to stamp
}

// Removes expired messages in three steps: remember their ids, forget ids kept long enough, then
// delete the rows. Returns true when every step that ran succeeded, even if no message had
// expired.
bool YXDataStore::deleteAllDisappearChatsAfterExpiry() {
    const auto now = impl_->clock->deviceNow();  // the device's clock, not the corrected one
    // Fractional seconds, matching the unit stampDisappearTime stores.
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    bool swept = false;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        // Never waits for another process's lock: the readers sweep first, and
        // a read must not wait for a write; the next read (or the timer) sweeps.
        const yx::store::Database::NoWait noWait;
        constexpr const char* kMethod = "deleteAllDisappearChatsAfterExpiry";
        namespace reads = yx::store::reads;
        // The ids first, each statement on its own: an id remembered whose
        // row a failed deletion left is still found as a row, and goes with
        // the next sweep.
        const auto remember = [&]() -> yx::Status {
            YX_RETURN_IF_ERROR(impl_->run(kMethod, reads::kDisappearRemember, seconds, seconds));
            // No newly remembered ids, so the forgetting step is skipped. The status is still ok,
            // which lets the sweep run and pick up rows an earlier failed deletion left behind.
            if (impl_->db.changes() == 0) return {};
            const double kept =
                std::chrono::duration<double>(yx::store::kDisappearedKeptFor).count();
            // The cutoff is now minus the keeping time: at second 1000 with 100 seconds of
            // keeping, it would be 900.
            return impl_->run(kMethod, reads::kDisappearedForget, seconds - kept);
        };
        // The order matters: if remembering fails, && stops the deletion, so no row disappears
        // before its id is on record for sweptBefore.
        swept = remember().ok() && impl_->run(kMethod, reads::kDisappearSweep, seconds).ok();
    }
    // Sent after the lock is released, and only after a successful sweep.
    if (swept) impl_->notifications().post(kYXReloadChatNotification, this);
    return swept;
}

// ---- Mentions

bool YXDataStore::checkHasNameMentionWithMessage(std::string_view text) {
    const bool has = !yx::store::findMentions(text).empty();
    if (has) yx::platform::console("The string contains the pattern");
    return has;
}

// Returns the linked form and, when there was a mention, also stores it for the message. A text
// without mentions comes back unchanged and leaves userMentionData as it was.
std::string YXDataStore::getFinalMessageWithMention_withMessageId(std::string_view text,
                                                                  std::string_view messageID) {
    Formatted f = formatMentions(*this, text, MentionForm::linked);
    // A failed write is logged; the caller still gets the text to show.
    if (f.matched) (void)updateUserMentionStringInDBFor_withFormattedMsg(messageID, f.text);
    // The explicit move avoids a copy, because a member of a local is not moved implicitly on
    // return.
    return std::move(f.text);
}

// Stores the linked form like getFinalMessageWithMention_withMessageId, but reports a failed write
// instead of returning the text. The formatting comes first because updateMentions takes the lock
// and the contact lookup must stay outside it.
yx::Status yx::store::keepMentions(YXDataStore& store, std::string_view text,
                                   std::string_view messageID) {
    Formatted f = formatMentions(store, text, MentionForm::linked);
    if (!f.matched) return {};
    return updateMentions(store, messageID, f.text);
}

bool YXDataStore::keepMentionsOfText_forMessageID(std::string_view text,
                                                  std::string_view messageID) {
    return yx::store::keepMentions(*this, text, messageID).ok();
}

// Display form only: nothing is written, so no message id is needed.
std::string YXDataStore::getFinalMessageWithMention(std::string_view text) {
    return formatMentions(*this, text, MentionForm::display).text;
}

// Expects text that is already formatted and writes it as given. An unknown messageID matches no
// row and still counts as success.
yx::Status yx::store::updateMentions(YXDataStore& store, std::string_view messageID,
                                     std::string_view formatted) {
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 25");
    return impl.run("updateUserMentionStringInDBFor:withFormattedMsg:",
                    "UPDATE history SET userMentionData = ? WHERE messageID = ?", formatted,
                    messageID);
}

bool YXDataStore::updateUserMentionStringInDBFor_withFormattedMsg(std::string_view messageID,
                                                                  std::string_view formatted) {
    return yx::store::updateMentions(*this, messageID, formatted).ok();
}

// ---- Archive

yx::Status yx::store::setArchive(YXDataStore& store, std::string_view remoteNumber,
                                 std::int64_t mark) {
    auto& impl = StoreAccess::of(store);
    yx::platform::console(" setArchiveforChat sql : %s %" PRId64,
                          yx::escapedForLog(remoteNumber).c_str(), mark);
    {
        yx::log::LockedLogging lock(impl.mutex);
        // On conflict only archiveChatOption changes, so other columns of an existing chatAction
        // row keep their values. A failure returns from here, which skips the notification below.
        YX_RETURN_IF_ERROR(
            impl.run("setArchiveforChat:withArchiveStatus:",
                     "INSERT INTO chatAction (remoteNumber, archiveChatOption) VALUES (?1, ?2) "
                     "ON CONFLICT (remoteNumber) DO UPDATE SET archiveChatOption = ?2",
                     remoteNumber, mark));
    }
    // Reached only after a successful write, with the lock already released.
    impl.notifications().postOnMain({kYXArchiveChatNotification, &store, {}});
    return {};
}

bool YXDataStore::setArchiveforChat_withArchiveStatus(std::string_view remoteNumber,
                                                      std::int64_t mark) {
    return yx::store::setArchive(*this, remoteNumber, mark).ok();
}

// ---- Status posts

bool YXDataStore::isGroupStatusExist(std::string_view groupID) {
    yx::platform::console("isGroupStatusExist");
    // A lookup that gave no answer counts as false here; callers that must tell the two apart use
    // statusGroupExists.
    return statusGroupExists(groupID).value_or(false);
}

bool YXDataStore::isMessageIDExistStatusGroup(std::string_view messageID) {
    yx::platform::console("isGroupStatusExist");
    // Same folding as in isGroupStatusExist: no answer reads as false, and messageIsStatusPost
    // keeps the difference.
    return messageIsStatusPost(messageID).value_or(false);
}

// The optional has three states: true or false when the lookup worked, empty when it gave no
// answer.
std::optional<bool> YXDataStore::statusGroupExists(std::string_view groupID) {
    return impl_->findsRow(
        "select groupID from contactGroups where groupID = ? AND groupStatus = 2",
        "statusGroupExists:", groupID);
}

std::optional<bool> YXDataStore::messageIsStatusPost(std::string_view messageID) {
    return impl_->findsRow("select messageID from history where messageID = ? AND groupStatus = 2",
                           "messageIsStatusPost:", messageID);
}

// One row is enough to answer, so limit 1 spares reading the whole conversation.
std::optional<bool> YXDataStore::conversationHasRows(std::string_view remoteNumber) {
    return impl_->findsRow("select 1 from history where remoteNumber = ? limit 1",
                           "conversationHasRows:", remoteNumber);
}

// Writes a receipt only if it is ahead of the status the post already has in history. With the
// post at 3, receipts 2 and 3 are skipped while 5 and 6 are inserted. A NULL status counts as 0,
// and a post with no history row blocks nothing, so in both cases any accepted receipt goes in. A
// skipped receipt still returns ok.
yx::Status yx::store::storeStatusReceipt(YXDataStore& store, std::string_view groupID,
                                         std::string_view member, std::string_view messageID,
                                         std::int64_t status, std::string_view timestamp,
                                         std::int64_t groupStatus) {
    // Other statuses are ignored before the lock is taken, and reported as success.
    if (status != 2 && status != 3 && status != 5 && status != 6) return {};  // nothing to store
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    // One statement: the post's own status is read and the receipt written
    // together, so a receipt never lands below a status another thread just set.
    return impl.run(
        "statushistoryRecord:memberNumber:messageID:updateStatus:timestamp:groupStatus:",
        "INSERT INTO viewedStatus (groupID, memberNumber, messageID, groupStatus, status, "
        "timestamp) SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE NOT EXISTS (SELECT 1 FROM history "
        "WHERE messageID = ?3 AND IFNULL(status, 0) >= ?5)",
        groupID, member, messageID, groupStatus, status, timestamp);
}

// True means that no write failed, not that a receipt was stored: ignored statuses and receipts
// that are not ahead of the post's status return true as well.
bool YXDataStore::statushistoryRecord_memberNumber_messageID_updateStatus_timestamp_groupStatus(
    std::string_view groupID, std::string_view member, std::string_view messageID,
    std::int64_t status, std::string_view timestamp, std::int64_t groupStatus) {
    return yx::store::storeStatusReceipt(*this, groupID, member, messageID, status, timestamp,
                                         groupStatus)
        .ok();
}
