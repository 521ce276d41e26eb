// Per-conversation settings (pin, mute, wallpaper), message stars and the
// starred list.

#include "YXDataStore.h"

#include <YXNotifications.h>
#include <yx/Platform.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "store/ChatReads.h"
#include "store/DataStoreImpl.h"
#include "store/DocumentFiles.h"

using yx::store::Sql;
using yx::store::Statement;

namespace {

// Keeps one chatAction row per conversation, keyed by remoteNumber, and the starChat mark on
// history rows. The setters run their one statement inside an inner block that holds the store's
// mutex, and post a notification on the main thread only after that block has ended with success.
// The chatAction writes that store a value are upserts, so the first setting made for a
// conversation creates its row and a later one changes just its own columns. The pin, archive,
// mute and wallpaper getters go through settingsRow, which copies the row out under the mutex and
// leaves the interpretation to them.
constexpr Sql kSettingsRow =
    "Select pinChatOption, archiveChatOption, muteOption, muteExpiryTime, wallpaperImage from "
    "chatAction where remoteNumber = ?1";
// These are result column indexes, so their order must follow the select list of kSettingsRow:
// kWallpaper is 4 because wallpaperImage is the fifth column. A column added to one has to be
// added at the same place in the other.
enum SettingsColumn : int { kPin, kArchive, kMute, kMuteExpiry, kWallpaper };

double secondsSince1970(YXDate date) {
    // The double keeps fractions: 1500 ms since the epoch gives 1.5.
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// "yyyy-MM-dd HH:mm:ss" of the device clock in the device's time zone.
std::string localSecondsText(YXDate date) {
    // to_time_t takes only system_clock's own time_point, hence the cast of YXDate first.
    // Fractions of a second are lost here, which the text has no place for anyway.
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(date));
    std::tm tm{};
    // localtime_r fills the caller's tm, so two threads formatting at once do not share a static
    // buffer.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Shortest text that reads back as the same number.
std::string numberText(double v) {
    char buf[64];
    // to_chars ignores the locale and writes no terminator, so the string is built from the range
    // up to `end`. It picks the shorter of plain and exponent form: 1700000000 becomes "1.7e+09",
    // which expirySeconds reads back as the same number. Code that reads this column must
    // therefore accept an exponent.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// The expiry text as seconds; text that is no number reads 0.
double expirySeconds(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod stops at the first character that does not belong to a number and leaves `end` there.
    // "12abc" reads 12, while "" and "abc" leave `end` at the start and give 0.
    const double v = std::strtod(begin, &end);
    return end == begin ? 0.0 : v;
}

}  // namespace

// Creates the row or overwrites only its two pin columns, so mute, archive and wallpaper survive a
// change of the pin. The time of the change is stored as local text, read from the clock before
// the mutex is taken.
bool YXDataStore::setPinforChat_withPinStatus(std::string_view remoteNumber, std::int64_t mark) {
    const std::string time = localSecondsText(impl_->clock->deviceNow());
    {
        yx::log::LockedLogging lock(impl_->mutex);
        if (!impl_
                 ->run("setPinforChat:withPinStatus:",
                       "INSERT INTO chatAction (remoteNumber, pinChatOption, pinChatUpdatedTime) "
                       "VALUES (?1, ?2, ?3) ON CONFLICT (remoteNumber) DO UPDATE SET pinChatOption "
                       "= ?2, pinChatUpdatedTime = ?3",
                       remoteNumber, mark, time)
                 .ok())
            return false;  // logged; nothing changed to announce
    }
    impl_->notifications().postOnMain({kYXPinChatNotification, this, {}});
    return true;
}

// The expiry is a point in time in seconds since 1970, not a duration, because
// getChatRecordNotificationMutedValueFor compares it with the current time. It is stored as text
// through numberText.
bool YXDataStore::updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus(
    std::string_view remoteNumber, double expiry, std::int64_t value) {
    {
        yx::log::LockedLogging lock(impl_->mutex);
        if (!impl_
                 ->run("updateMuteNotificationValueForRemoteID:withExpiry:andMuteStatus:",
                       "INSERT INTO chatAction (remoteNumber, muteOption, muteExpiryTime) VALUES "
                       "(?1, ?2, ?3) ON CONFLICT (remoteNumber) DO UPDATE SET muteOption = ?2, "
                       "muteExpiryTime = ?3",
                       remoteNumber, value, numberText(expiry))
                 .ok())
            return false;  // logged; nothing changed to announce
    }
    impl_->notifications().postOnMain({kYXMuteChatNotification, this, {}});
    return true;
}

// Takes the expiry as text and stores it unchanged; it must also read as seconds since 1970, since
// text that is no number counts as 0 and the mute is then already over. groupStatus is bound as ?4
// and appears only in the insert part: a row that already exists keeps its own value.
bool YXDataStore::addRecordForMuteAction_muteStatus_TimeDuration_groupStatus(
    std::string_view remoteNumber, std::int64_t value, std::string_view expiry,
    std::int64_t groupStatus) {
    {
        yx::log::LockedLogging lock(impl_->mutex);
        if (!impl_
                 ->run("addRecordForMuteAction:muteStatus:TimeDuration:groupStatus:",
                       "INSERT INTO chatAction (remoteNumber, muteOption, muteExpiryTime, "
                       "groupStatus) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (remoteNumber) DO UPDATE "
                       "SET muteOption = ?2, muteExpiryTime = ?3",
                       remoteNumber, value, expiry, groupStatus)
                 .ok())
            return false;  // logged; nothing changed to announce
    }
    impl_->notifications().postOnMain({kYXMuteChatNotification, this, {}});
    return true;
}

// Only updates, never inserts. SQLite treats an update that matches no row as a success, so an
// unknown messageID still posts the notification and returns true.
bool YXDataStore::setStarforChat_withStarStatus(std::string_view messageID, std::int64_t mark) {
    {
        yx::log::LockedLogging lock(impl_->mutex);
        YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 22");
        if (!impl_
                 ->run("setStarforChat:withStarStatus:",
                       "UPDATE history SET starChat = ?1 WHERE messageID = ?2", mark, messageID)
                 .ok())
            return false;  // logged; nothing changed to announce
    }
    impl_->notifications().postOnMain({kYXStarChatNotification, this, {}});
    return true;
}

bool YXDataStore::removeStarForAllChats() {
    {
        yx::log::LockedLogging lock(impl_->mutex);
        YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 23");
        // There is no WHERE clause: the mark is cleared on the history rows of all conversations
        // in one statement.
        if (!impl_->run("removeStarForAllChats", "UPDATE history SET starChat = 0").ok())
            return false;  // logged; nothing changed to announce
    }
    impl_->notifications().postOnMain({kYXStarChatNotification, this, {}});
    return true;
}

bool YXDataStore::setWallPaperForChatWith_andImageData(std::string_view remoteNumber,
                                                       std::string_view imageData) {
    // A fresh name for each call means the write cannot touch the file that the row still names.
    // The file is written before the row, so a reader does not find the new name ahead of its
    // file.
    const std::string name = yx::platform::newUuid() + ".jpg";
    const std::filesystem::path full = impl_->documents / yx::store::kWallpaperFolder / name;
    // Whole or not at all, the user's alone; a failed write still stores the name.
    if (const yx::Status written = yx::store::writeFile(full, imageData); !written.ok())
        YX_LOG("setWallPaperForChatWith:andImageData: %s not written: %s", name.c_str(),
               written.message().c_str());
    yx::platform::console("setWallPaperForChatForChatID imageFullPath %s", full.c_str());
    yx::platform::console("setWallPaperForChatForChatID filename %s", name.c_str());
    // Failure is kept in a flag instead of returned at once, so that the file is removed after the
    // mutex is released.
    bool stored = true;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        if (!impl_
                 ->run("setWallPaperForChatWith:andImageData:",
                       "INSERT INTO chatAction (remoteNumber, wallpaperImage) VALUES (?1, ?2) ON "
                       "CONFLICT (remoteNumber) DO UPDATE SET wallpaperImage = ?2",
                       remoteNumber, name)
                 .ok())
            stored = false;
    }
    if (!stored) {
        // No row names the file just written under its fresh name: it goes too.
        std::error_code ec;
        // The error_code overload does not throw, and a file that was never written, because
        // writeFile failed above, is no error for it.
        std::filesystem::remove(full, ec);
        return false;  // logged; nothing changed to announce
    }
    impl_->notifications().postOnMain({kYXWallpaperUpdatedChatNotification, this, {}});
    return true;
}

// Clears only the column. The row keeps its other settings, and getChatWallpaperPath then answers
// with an empty string.
bool YXDataStore::removeWallpaperForChatWith(std::string_view remoteNumber) {
    {
        yx::log::LockedLogging lock(impl_->mutex);
        if (!impl_
                 ->run("removeWallpaperForChatWith:",
                       "UPDATE chatAction SET wallpaperImage = NULL WHERE remoteNumber = ?1",
                       remoteNumber)
                 .ok())
            return false;  // logged; nothing changed to announce
    }
    impl_->notifications().postOnMain({kYXWallpaperUpdatedChatNotification, this, {}});
    return true;
}

namespace {

// Owns copies of the column values, so it stays valid after the cursor has moved on and the mutex
// is released.
struct SettingsRow {
    std::int64_t pin = 0, archive = 0, mute = 0;
    std::string muteExpiry;
    std::optional<std::string> wallpaper;
};

// The conversation's row; nullopt without one, `failed` set when the read fails.
template <typename Impl>
std::optional<SettingsRow> settingsRow(Impl& impl, std::string_view remoteNumber,
                                       const char* method, bool* failed = nullptr) {
    yx::log::LockedLogging lock(impl.mutex);
    Statement* st = impl.statement(kSettingsRow, method);
    if (!st) {
        // Lets the caller tell a statement that could not be had from a conversation without a
        // row, as both return nullopt.
        if (failed) *failed = true;
        return std::nullopt;
    }
    auto row = st->query(remoteNumber);
    if (!impl.nextRow(row, method)) return std::nullopt;
    SettingsRow r;
    r.pin = row.int64(kPin);
    r.archive = row.int64(kArchive);
    r.mute = row.int64(kMute);
    r.muteExpiry = row.text(kMuteExpiry).value_or(std::string());
    r.wallpaper = row.text(kWallpaper);
    return r;
}

}  // namespace

bool YXDataStore::isChatRecordPinned(std::string_view remoteNumber) {
    // No row and no result both read as not pinned; isChatRecordArchived follows the same rule.
    auto r = settingsRow(*impl_, remoteNumber, "isChatRecordPinned:");
    return r && r->pin != 0;
}

bool YXDataStore::isChatRecordArchived(std::string_view remoteNumber) {
    auto r = settingsRow(*impl_, remoteNumber, "isChatRecordArchived:");
    return r && r->archive != 0;
}

std::int64_t YXDataStore::getChatRecordNotificationMutedValueFor(std::string_view remoteNumber) {
    // The same unit as the stored expiry. With mute 1 and expiry 1600, a call at 1000 returns 1;
    // at 1600 it returns 0, because the comparison is strict. A missing or NULL expiry reads 0 and
    // so counts as over.
    const double now = secondsSince1970(impl_->clock->deviceNow());
    auto r = settingsRow(*impl_, remoteNumber, "getChatRecordNotificationMutedValueFor:");
    // An expired mute stays in the row; it only stops counting.
    const std::int64_t value = r && now < expirySeconds(r->muteExpiry) ? r->mute : 0;
    YX_LOG("isChatNoficationMuted %lld", static_cast<long long>(value));
    return value;
}

// Three answers: nullopt when the statement could not be had, an empty string when there is no
// usable wallpaper name, otherwise the full path.
std::optional<std::string> YXDataStore::getChatWallpaperPath(std::string_view remoteNumber) {
    bool failed = false;
    auto r = settingsRow(*impl_, remoteNumber, "getChatWallpaperPath:", &failed);
    if (failed) return std::nullopt;
    if (!r || !r->wallpaper || r->wallpaper->empty()) return std::string();
    // The stored name is one file of the folder; anything else names no wallpaper.
    if (r->wallpaper->find('/') != std::string::npos || *r->wallpaper == "." ||
        *r->wallpaper == "..") {
        return std::string();
    }
    // Whether the file exists is not checked. A wallpaper whose write failed still has its name in
    // the row, so the caller must cope with a path that opens nothing.
    return (impl_->documents / yx::store::kWallpaperFolder / *r->wallpaper).string();
}

void YXDataStore::getChatAllStarHistoryRecords_withRecordLimit(
    std::vector<std::shared_ptr<YXHistory>>& out, std::uint64_t limit) {
    constexpr const char* kMethod = "getChatAllStarHistoryRecords:withRecordLimit:";
    // Runs before the read and before this method takes the mutex, so the rows it removes are not
    // in the list.
    deleteAllDisappearChatsAfterExpiry();
    // One snapshot serves all rows, so they are read against the same moment.
    const yx::store::ClockSnapshot clock(*impl_->clock);
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement(yx::store::reads::kStarredList, kMethod);
    // `out` is only appended to; without a statement it stays as the caller passed it.
    if (!st) return;
    // The limit is bound as a signed number. Without the clamp 2^64 - 1 would turn into -1, and
    // SQLite reads a negative limit as none.
    auto row = st->query(static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
    while (impl_->nextRow(row, kMethod)) out.push_back(impl_->readHistoryRow(row, clock));
}
