// Unread counters and their clearing. A row is unread while its status is 4
// or 5; clearing moves it to 6 (viewed). Nothing here talks to the service.

#include "YXDataStore.h"

#include <yx/Platform.h>

#include <string>
#include <utility>

#include "store/DataStoreImpl.h"

using yx::store::Sql;
using yx::store::Statement;

namespace {

constexpr Sql kUnreadCallRows =
    "select count(*) as number from history where status IN (4, 5) AND recordType IN (0, 2, 1)";
constexpr Sql kUnreadCallNumbers =
    "select count(DISTINCT(remoteNumber)) as number from history where status IN (4, 5) AND "
    "recordType IN (0, 2, 1)";
constexpr Sql kUnreadChats =
    "select count(DISTINCT(remoteNumber)) as number from history where groupStatus != 2 AND "
    "status IN (4, 5) AND recordType IN (3, 4, 5, 7, 8)";
constexpr Sql kUnreadChatsWithStatus =
    "select count(DISTINCT(remoteNumber)) as number from history where status IN (4, 5) AND "
    "recordType IN (3, 4, 5, 7, 8)";
constexpr Sql kUnreadSms =
    "select count(DISTINCT(remoteNumber)) as number from history where groupStatus != 2 AND "
    "status IN (4, 5) AND recordType IN (12)";
constexpr Sql kUnreadStatus =
    "select count(DISTINCT(remoteNumber)) as number from history where groupStatus = 2 AND "
    "status IN (4, 5) AND recordType IN (3, 4, 5, 7, 8)";

// With the mutex held: the count of `sql`, or nullopt when it does not prepare.
template <typename Impl>
std::optional<std::int64_t> countLocked(Impl& impl, Sql sql, const char* method) {
    Statement* st = impl.statement(sql, method);
    if (!st) {
        YX_LOG("%s DB Error : %s", method, impl.db.errorMessage().c_str());
        return std::nullopt;
    }
    auto row = st->query();
    std::int64_t value = 0;
    while (impl.nextRow(row, method)) value = row.int64(0);
    return value;
}

}  // namespace

std::optional<yx::Dictionary> YXDataStore::getNotificationCount() {
    constexpr const char* kMethod = "getNotificationCount";
    yx::log::LockedLogging lock(impl_->mutex);
    const yx::store::ReadTransaction read(impl_->db);  // five counts, one lock of the file
    auto callRows = countLocked(*impl_, kUnreadCallRows, kMethod);
    if (!callRows) return std::nullopt;
    auto callNumbers = countLocked(*impl_, kUnreadCallNumbers, kMethod);
    if (!callNumbers) return std::nullopt;
    auto chats = countLocked(*impl_, kUnreadChats, kMethod);
    if (!chats) return std::nullopt;
    auto sms = countLocked(*impl_, kUnreadSms, kMethod);
    if (!sms) return std::nullopt;
    auto status = countLocked(*impl_, kUnreadStatus, kMethod);
    if (!status) return std::nullopt;
    return yx::Dictionary{
        {"callCount", yx::Value(*callRows)},
        {"chatCount", yx::Value(*chats)},
        {"badgeCount", yx::Value(*callNumbers + *chats)},
        {"statusCount", yx::Value(*status)},
        {"smsCount", yx::Value(*sms)},
    };
}

std::optional<yx::Dictionary> YXDataStore::getBadgeCount() {
    constexpr const char* kMethod = "getBadgeCount";
    yx::log::LockedLogging lock(impl_->mutex);
    const yx::store::ReadTransaction read(impl_->db);
    auto callNumbers = countLocked(*impl_, kUnreadCallNumbers, kMethod);
    if (!callNumbers) return std::nullopt;
    auto chats = countLocked(*impl_, kUnreadChatsWithStatus, kMethod);
    if (!chats) return std::nullopt;
    return yx::Dictionary{{"callCount", yx::Value(*callNumbers)}, {"chatCount", yx::Value(*chats)}};
}

bool YXDataStore::clearCallNotificationCount() {
    YX_LOG("::VUDEVE:: clearing unread calls");
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("clearCallNotificationCount",
              "update history SET status = 6 where status IN (4, 5) AND recordType IN (0, 2, 1)")
        .ok();
}

bool YXDataStore::clearCallNotificationCountForNumber(std::string_view number) {
    YX_LOG("::VUDEVE:: clearing unread calls of one number");
    yx::platform::console("clearCallNotificationCountForNumber %.*s",
                          static_cast<int>(number.size()), number.data());
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("clearCallNotificationCountForNumber:",
              "update history SET status = 6 where status IN (4, 5) AND recordType IN (0, 2, "
              "1) AND remoteNumber = ?",
              number)
        .ok();
}

bool YXDataStore::clearChatNotificationCount() {
    YX_LOG("::VUDEVE:: clearing unread chat messages");
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("clearChatNotificationCount",
              "update history SET status = 6 where status IN (4, 5) AND recordType IN (3, 4, 5, 7, "
              "8)")
        .ok();
}

bool YXDataStore::clearSMSNotificationCount() {
    YX_LOG("::VUDEVE:: clearing unread SMS");
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("clearSMSNotificationCount",
              "update history SET status = 6 where status IN (4, 5) AND recordType IN (12)")
        .ok();
}

bool YXDataStore::clearSMSNotificationCountForNumber(std::string_view number) {
    YX_LOG("::VUDEVE:: clearing unread SMS of one number");
    yx::platform::console("clearSMSNotificationCountForNumber %.*s",
                          static_cast<int>(number.size()), number.data());
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("clearSMSNotificationCountForNumber:",
              "update history SET status = 6 where status IN (4, 5) AND recordType IN (12) AND "
              "remoteNumber = ?",
              number)
        .ok();
}
