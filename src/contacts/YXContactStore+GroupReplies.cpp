// Group replies: the service's answers to our group requests. Each kind has
// its function in the table of handleGroupReply. The general path (creation,
// pulls, blocking) applies a success and removes its transaction; the member,
// admin, info, leave and delete answers call their operation's callback and
// leave the transaction registered (see YXContactStore+Groups.cpp).

#include "link/ConsoleKeys.h"
#include "YXContactStore.h"

#include <YXErrorDomain.h>
#include <YXSettings.h>
#include <yx/Platform.h>

#include "contacts/ContactStoreImpl.h"
#include "contacts/GroupSupport.h"
#include "dispatch/AnswerDoor.h"
#include "link/LifeStamp.h"
#include "proto/WireValues.h"
#include "store/AnswerGate.h"
#include "store/StoreWrites.h"

namespace contacts = yx::contacts;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;
using Impl = YXContactStore::Impl;
using namespace yx::contacts::group;

namespace {

// A reply's writes, as one transaction. The service has made the change; a
// write that fails here is logged as an error and the change's notification
// is not posted (the next group pull brings the group back whole).
bool storedAll(YXDataStore& store, const char* what, const std::function<bool()>& writes) {
    if (store.performBatch(writes)) return true;
    YX_LOG("::VUDEVE:: ERROR: %s not stored", what);
    return false;
}

// Which function takes each group reply.
struct GroupReplyRoute {
    // Each kind may stand in one row only: handleGroupReply reads the table to its end, so with
    // two rows of the same kind the later one would win.
    std::int32_t kind;
    // null: none
    void (Impl::*apply)(const YXResponse& reply, const YXRequest& request, yx::Completion done);
    // A row with false here needs a function: handleGroupReply checks for null only on the general
    // path and calls the others directly.
    bool general;  // applied on success only, then its transaction removed
};

constexpr GroupReplyRoute kGroupReplyRoutes[] = {
    {kinds::kCreateGroupRsp, &Impl::applyCreateReply, true},
    {kinds::kBlockGroupRsp, nullptr, true},
    {kinds::kUnblockGroupRsp, nullptr, true},
    {kinds::kPullMyGroupListRsp, &Impl::applyGroupListReply, true},
    {kinds::kPullMyGroupDetailsRsp, &Impl::applyDetailsReply, true},
    {kinds::kSelfGroupCreatedRqt, &Impl::applySelfGroupCreated, true},
    {kinds::kSelfGroupCreatedRsp, &Impl::applySelfGroupCreated, true},
    {kinds::kUpdateGroupInfoRsp, &Impl::applyInfoUpdateReply, false},
    {kinds::kAddUsersToGroupRsp, &Impl::applyMembersAddedReply, false},
    {kinds::kDelUsersToGroupRsp, &Impl::applyMemberRemovedReply, false},
    {kinds::kAddAdminsToGroupRsp, &Impl::applyAdminAddedReply, false},
    {kinds::kDelAdminsToGroupRsp, &Impl::applyAdminRemovedReply, false},
    {kinds::kExitFromGroupRsp, &Impl::applyLeaveReply, false},
    {kinds::kDeleteGroupRsp, &Impl::applyDeleteReply, false},
    {kinds::kSetGroupPermissionsRes, &Impl::applyPermissionsReply, false},
};

}  // namespace

// Finds the request that the answer belongs to, then the table row for its kind, and hands both to
// the row's function along with the operation's completion. The completion is moved, not copied,
// so on each path through here just one place may take it.
void Impl::handleGroupReply(yx::dispatch::Answer met) {
    // Only the answer to a request of ours meets it; a pushed kind (our other
    // device's group creation) and an answer to another kind find nothing. The
    // routes get the request beside the answer, and the answer without it: what
    // they hand the host (a handler, a notification) never carries our request.
    const YXRequest* found = yx::dispatch::answeredRequest(met);
    // Copied out rather than used through the pointer, so the request the routes read stays valid
    // whatever is moved out of met further down.
    const std::optional<YXRequest> kept = found ? std::optional<YXRequest>(*found) : std::nullopt;
    const YXRequest* request = kept ? &*kept : nullptr;
    const YXResponse r = yx::dispatch::withoutRequest(met);
    const std::int32_t kind = yx::getInt32(r, kQZMessageType).value_or(0);
    // A missing return code reads as 0 and is compared with k200Ok like any other code.
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    if (kind == kinds::kAddUsersToGroupRsp) yx::platform::console("E_ADD_USERS_TO_GROUP_RSP");
    const GroupReplyRoute* route = nullptr;
    for (const GroupReplyRoute& row : kGroupReplyRoutes)
        if (row.kind == kind) route = &row;
    const bool general = route && route->general;
    if (kind == kinds::kSetGroupPermissionsRes) {
        yx::platform::console(
            "E_SET_GROUP_PERMISSIONS_RES saved req : %s --- server res : %s",
            request ? yx::describe(*request, yx::isConsolePrivateKey).c_str() : "(null)",
            yx::describe(r, yx::isConsolePrivateKey).c_str());
    }
    // This comes before the check for a missing route, which decides what is logged: an answer
    // with no request is logged only for the general kinds, and "not handled" appears only for a
    // kind that did match a request but has no row.
    if (!request) {
        if (general) YX_LOG("ContactGroup Response Tansaction Lookup failed");
        return;
    }
    if (!route) {
        YX_LOG("group reply %d: not handled", kind);
        return;
    }
    // General rows return inside this block. The others fall through to the last call whatever the
    // return code is, so each of their functions has to check the code itself before it writes.
    if (general) {
        // The two tests on rc exclude each other, so a completion moved away here is never looked
        // at by the refusal branch after the move.
        if (rc == retcodes::k200Ok && route->apply)
            (this->*(route->apply))(r, *request, std::move(met.completion));
        // A refusal ends the operation too: its handler hears the code (a
        // status post waiting on its group then knows it will not be sent).
        if (rc != retcodes::k200Ok && met.completion) {
            const YXError error{YXClientErrorDomain, rc, "Group request refused"};
            mainLoop.post(std::move(met.completion).calledWith(r, &error));
        }
        return;
    }
    (this->*(route->apply))(r, *request, std::move(met.completion));
}

// ---- The general path

void Impl::applyCreateReply(const YXResponse& reply, const YXRequest& request,
                            yx::Completion done) {
    // Read from the reply again, as the routes pass no kind along. The stored step below needs it
    // to decide whether to fill the audience of a status group.
    const std::int32_t kind = yx::getInt32(reply, kQZMessageType).value_or(0);
    YX_LOG("::VUDEVE:: Group Created Response is %s",
           yx::describe(reply, yx::isConsolePrivateKey).c_str());
    yx::platform::console("E_CREATE_GROUP_RSP before adding to DB ");
    // Only the ID is taken from the reply. The name, description, picture key, group status and
    // creation time come from the request that was kept.
    const std::string groupID = text(reply, kQZGroupID);
    // getInt64 gives an empty optional when the field is missing, which equals no status, so a
    // request without a group status creates an ordinary group.
    const bool statusGroup = yx::getInt64(request, kQZGroupStatus) == YXGroupStatusStatus;
    // We are written both as a member and as an admin of the group we created.
    const std::vector<std::string> own{ownNumber()};
    // The group's rows; the answer is not sent again, so they are kept and
    // written again when they cannot be written now.
    auto writes = [this, groupID, statusGroup, own, request] {
        // A status audience group: kept with its creation time.
        const bool added =
            statusGroup
                ? store.addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                      groupID, text(request, kQZGroupName), text(request, kQZGroupDescription),
                      text(request, kQZProfilePicture), 2,
                      std::to_string(yx::getInt64(request, kQZCreationTime).value_or(0)))
                : store.addGroup_withName_description_andPhoto(groupID, text(request, kQZGroupName),
                                                               text(request, kQZGroupDescription),
                                                               text(request, kQZProfilePicture));
        // The chain stops at the first write that fails and makes the whole batch fail. The
        // group's own row comes first, then what refers to it. With a picture in the request, the
        // picture is marked as downloaded, and no fetch is started from here. Without one, the
        // download status is left alone.
        return added &&
               (!yx::find(request, kQZProfilePicture) ||
                store.updateGroup_downloadStatus(groupID, YXDownloadStatusDownloaded)) &&
               store.addNumbersToGroup_numbers(groupID, own) &&
               store.addAdminsToGroup_numbers(groupID, own);
    };
    // What follows once the rows are stored: the host hears of the group only then.
    // Called once, whichever of the gate's ends comes.
    auto held = yx::store::AnswerGate::hold(std::move(done));
    // Runs possibly long after this function has returned, so reply and groupID are captured by
    // value. The host gets one of two signals: its completion if it gave one, otherwise the
    // notification, never both from here.
    auto stored = [this, kind, groupID, statusGroup, reply, held] {
        if (statusGroup && kind == kinds::kCreateGroupRsp) fillStatusAudience(groupID);
        owner().loadGroups();
        if (*held) {
            YX_LOG("::VUDEVE:: Completion Handler Response is %s", yx::describe(reply).c_str());
            mainLoop.post(std::move(*held).calledWith(reply, nullptr));
        } else {
            postOnMain(contacts::kCreateGroupResponseNotification, self, reply);
        }
    };
    // Weak, so that an answer waiting to be written again does not by itself keep the contact
    // store alive.
    std::weak_ptr<YXContactStore> weak = owner().weak_from_this();
    const yx::LifeStamp life(deps.life);
    yx::store::AnswerGate::apply(
        deps.answerRetry, "created group " + groupID, life,
        [weak, writes, life] {
            // The strong reference is held for the whole batch, because writes reaches the store
            // through a bare this. When the contact store is gone, a default status is returned,
            // the value this file uses for success, and no write is tried.
            auto self = weak.lock();
            // Asked inside the transaction: once another account has logged
            // in, the tables are its.
            if (!self) return yx::store::AnswerWrites::of(yx::Status());
            // The login check sits in front of writes with &&, so after a switch of account the
            // batch fails before the first row is touched.
            return yx::store::AnswerWrites::of(
                yx::store::batch(self->impl_->store,
                                 [&] { return !life.endedBySwitch() && writes(); }),
                "group rows");
        },
        [weak, stored] {
            if (weak.lock()) stored();
        },
        // Not kept, or dropped with its login: the host is told that no group
        // will come, not that it succeeded.
        [weak, held](const YXError& error) {
            // Without a completion nobody is told of the failure here: the notification is posted
            // only from the stored step.
            auto self = weak.lock();
            if (!self || !*held) return;
            self->impl_->mainLoop.post(std::move(*held).calledWith({}, &error));
        },
        yx::store::keptBytes(request) + yx::store::keptBytes(reply));
}

// The common course of a successful answer: callers check the return code first, then pass their
// writes and what is to follow them. The gate runs writes, perhaps more than once. After success
// it runs stored and then the callback with argument; after failure only the callback, with the
// error and an empty argument. Both functions may run after the caller has returned, so they must
// capture by value and use the Impl they are given instead of this. stored may be empty.
void Impl::applyKept(const char* what, const YXRequest& q, yx::Completion done,
                     std::function<bool(Impl&)> writes, std::function<void(Impl&)> stored,
                     yx::Dictionary argument) {
    // Called once, whichever of the gate's ends comes.
    auto held = yx::store::AnswerGate::hold(std::move(done));
    std::weak_ptr<YXContactStore> weak = owner().weak_from_this();
    const yx::LifeStamp life(deps.life);
    // Measured before the call: argument is moved into one of the lambdas below, and the order in
    // which a call's arguments are evaluated is not fixed, so measuring it there could find it
    // already emptied.
    const std::size_t bytes = yx::store::keptBytes(q) + yx::store::keptBytes(argument);
    // The label names the operation, the group and the transaction, which tells apart two answers
    // of one kind for the same group. For example, "group left" for group g1 with transaction 7
    // gives "group left g1 #7"; a request without a transaction ID ends in #0.
    yx::store::AnswerGate::apply(
        deps.answerRetry,
        std::string(what) + " " + yx::escapedForLog(text(q, kQZGroupID)) + " #" +
            std::to_string(yx::getUInt64(q, kQZTransactionId).value_or(0)),
        life,
        [weak, life, writes = std::move(writes)] {
            auto self = weak.lock();
            if (!self) return yx::store::AnswerWrites::of(yx::Status());
            Impl& d = *self->impl_;
            // Asked inside the transaction: once another account has logged
            // in, the tables are its.
            return yx::store::AnswerWrites::of(
                yx::store::batch(d.store, [&] { return !life.endedBySwitch() && writes(d); }),
                "group rows");
        },
        [weak, held, stored = std::move(stored), argument = std::move(argument)] {
            auto self = weak.lock();
            if (!self) return;
            Impl& d = *self->impl_;
            // Before the callback, so the reload and the notifications have been started by the
            // time the operation's handler is called.
            if (stored) stored(d);
            callBack(d, std::move(*held), argument, yx::Status());
        },
        [weak, held](const YXError& error) {
            if (auto self = weak.lock()) callBack(*self->impl_, std::move(*held), {}, error);
        },
        bytes);
}

// The first half of a pull: the list gives the group IDs, and one detail request is sent for each,
// carrying the pull's number. applyDetailsReply then counts the answers down. With three IDs the
// counter starts at 3, and the third counted detail answer brings it to 0 and ends the pull.
void Impl::applyGroupListReply(const YXResponse& reply, const YXRequest& request, yx::Completion) {
    const auto ids = strings(reply, kQZGroupID);
    const auto pull = yx::getInt64(request, kGroupPullKey).value_or(0);
    // A newer pull changes groupPullNumber, so an answer whose request carries another number is
    // stale and must not touch the counter or the pending setting.
    const bool running = pull == groupPullNumber.load();
    // Set before the first detail request goes out; set later, it could overwrite a countdown that
    // had already begun.
    if (running) groupSyncCount = static_cast<std::int64_t>(ids.size());
    // With no groups there will be no detail answer to bring the counter to 0, so the pull has to
    // be ended here.
    if (ids.empty()) {
        // Only the running pull ends here: a stale one's empty list
        // says nothing of the newer pull still waiting for details.
        if (running) YXSettings::setPullGroupPending(false);
        owner().loadGroups();
    }
    // The IDs of a stale pull are asked for too, under their old number: their details are still
    // stored, but they do not count toward the running pull.
    for (const auto& g : ids) sendDetailRequest(g, pull);
}

// The second half of a pull: stores one group from its details, reloads the groups, and ends the
// pull when this was the last answer awaited.
void Impl::applyDetailsReply(const YXResponse& reply, const YXRequest& request, yx::Completion) {
    yx::platform::console("respone %s", yx::describe(reply, yx::isConsolePrivateKey).c_str());
    const std::string groupID = text(reply, kQZGroupID);
    const std::string name = text(reply, kQZGroupName);
    const auto status = yx::getInt64(reply, kQZGroupStatus);
    if (status == YXGroupStatusStatus)
        YX_LOG("response objectForKey:kQZGroupStatus: groupstatus  %d", 2);
    const bool stored = storedAll(store, "group details", [&] {
        // Before the insert: a group not yet stored comes in without the restriction.
        if (status == YXGroupStatusNotification &&
            !store.updateGroupPermission_withPermission(groupID, YXGroupStatusNotification))
            return false;
        // Which insert is used depends on the status in the reply; a reply without one is stored
        // as an ordinary group. A status group without a creation time is stored with "0".
        const bool added =
            status == YXGroupStatusStatus
                ? store.addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                      groupID, name, text(reply, kQZGroupDescription),
                      text(reply, kQZProfilePicture), 2,
                      std::to_string(yx::getInt64(reply, kQZCreationTime).value_or(0)))
                : store.addGroup_withName_description_andPhoto(groupID, name,
                                                               text(reply, kQZGroupDescription),
                                                               text(reply, kQZProfilePicture));
        return added && store.addNumbersToGroup_numbers(groupID, strings(reply, kQZPhoneNumbers)) &&
               store.addAdminsToGroup_numbers(groupID, strings(reply, kQZAdminNumbers));
    });
    // Only for a stored group, so that no picture is fetched for a group whose rows were not
    // written.
    if (stored) fetchGroupPhoto(reply);
    YX_LOG("ID:%s name :%s", yx::escapedForLog(groupID).c_str(), yx::escapedForLog(name).c_str());
    // Only the detail requests of the running pull count toward its end.
    const auto pull = yx::getInt64(request, kGroupPullKey);
    bool last = false;
    // Counted whether or not the rows were stored: a group that could not be written must not
    // leave the pull pending. Decrement and test are one expression, so only the answer that takes
    // the counter from 1 to 0 ends the pull. A request without a pull number is not counted.
    if (pull && *pull == groupPullNumber.load()) last = --groupSyncCount == 0;
    owner().loadGroups();
    YX_LOG("count = %lld", static_cast<long long>(groupSyncCount.load()));
    // The groups are reloaded after each answer, but the pending setting and the notification wait
    // for the last one.
    if (last) {
        YXSettings::setPullGroupPending(false);
        postOnMain(contacts::kReloadGroupInfoNotification, self);
    }
}

// ---- Answers to the member, admin, info, leave and delete requests

void Impl::applyInfoUpdateReply(const YXResponse& r, const YXRequest& q, yx::Completion done) {
    // The reply is read only for its return code. What changed is taken from the request, whose
    // fields decide which columns are written: a request holding just a group name leaves picture
    // and description as they are.
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    const std::string groupID = text(q, kQZGroupID);
    yx::Status error = answerStatus(rc, "Failed to update group info");
    if (!error.ok()) return callBack(*this, std::move(done), {}, std::move(error));
    // Whether the picture is in the request and whether its key is empty are separate questions. A
    // picture field with an empty key is still written to the group, but it starts no download.
    const bool photo = yx::find(q, kQZProfilePicture) != nullptr;
    const std::string key = photo ? text(q, kQZProfilePicture) : std::string();
    applyKept(
        "group info", q, std::move(done),
        [groupID, q, photo, key](Impl& d) {
            YXDataStore& store = d.store;
            // Each part passes when its field is missing from the request and otherwise depends on
            // its write, so one failed write fails the batch and the later fields are not tried.
            return (!photo ||
                    (store.updateGroup_withPhoto(groupID, key) &&
                     store.updateGroup_downloadStatus(groupID, YXDownloadStatusDownloaded))) &&
                   (!yx::find(q, kQZGroupDescription) ||
                    store.updateGroup_withDescription(groupID, text(q, kQZGroupDescription))) &&
                   (!yx::find(q, kQZGroupName) ||
                    store.updateGroup_withName(groupID, text(q, kQZGroupName)));
        },
        [groupID, q, photo, key](Impl& d) {
            if (photo) YX_LOG("::VUDEVE:: Profile Pic Updated");
            if (!key.empty()) {
                YX_LOG("::VUDEVE:: Download the new Profile Pic");
                d.owner().fetchProfileImageForGroup_withKey(groupID, key);
            }
            if (yx::find(q, kQZGroupDescription)) YX_LOG("::VUDEVE:: Group Description Updated");
            if (yx::find(q, kQZGroupName)) YX_LOG("::VUDEVE:: Group Name Updated");
            d.owner().loadGroups();
            YX_LOG("::VUDEVE:: Posting Notification after the Group is Edited with Response %s",
                   yx::describe(q).c_str());
            d.postOnMain(contacts::kGroupModifiedResponseNotification, d.self, q);
        });
}

// Stores the new members with one notice for each, then refreshes: a status group by notification,
// an ordinary group by pulling its details from the service.
void Impl::applyMembersAddedReply(const YXResponse& r, const YXRequest& q, yx::Completion done) {
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    const std::string groupID = text(q, kQZGroupID);
    yx::platform::console("groupID  %s", yx::escapedForLog(groupID).c_str());
    // Read once, when the answer comes, and captured by both steps below, so the status of the
    // notices and the choice of refresh agree even if the writes are repeated later.
    const bool statusGroup = store.getGroupTypeWith(groupID) == YXGroupStatusStatus;
    yx::platform::console(statusGroup ? "group Status 2" : "group Status 0");
    yx::Status error = answerStatus(rc, "Failed to add user to group");
    yx::platform::console("E_ADD_USERS_TO_GROUP_RSP End");
    if (!error.ok()) return callBack(*this, std::move(done), {}, std::move(error));
    applyKept(
        "added members", q, std::move(done),
        [groupID, numbers = strings(q, kQZPhoneNumbers), statusGroup](Impl& d) {
            // The members and their notices share one batch: adding A and B writes both numbers
            // and then "Added A" and "Added B", and a notice that fails makes the whole batch
            // fail.
            if (!d.store.addNumbersToGroup_numbers(groupID, numbers)) return false;
            for (const auto& n : numbers) {
                if (!d.addNotice(groupID, format1("Added %@", n),
                                 statusGroup ? YXGroupStatusStatus : YXGroupStatusPermanent))
                    return false;
            }
            return true;
        },
        [groupID, q, statusGroup](Impl& d) {
            d.owner().loadGroups();
            if (statusGroup) {
                yx::platform::console("before post notification");
                d.postOnMain(kYXStatusNotification, nullptr, q);
            } else {
                d.owner().pullGroupDetails(groupID);
            }
        });
}

void Impl::applyMemberRemovedReply(const YXResponse& r, const YXRequest& q, yx::Completion done) {
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    const std::string groupID = text(q, kQZGroupID);
    yx::Status error = answerStatus(rc, "Failed to remove user from group");
    if (!error.ok()) return callBack(*this, std::move(done), {}, std::move(error));
    // Read as a single text, where applyMembersAddedReply reads a list from the same key: a
    // removal handles one member per request. The two admin answers below do the same.
    const std::string n = text(q, kQZPhoneNumbers);
    applyKept(
        "removed member", q, std::move(done),
        [groupID, n](Impl& d) {
            return d.store.deleteNumbersFromGroup_numbers(groupID, {n}) &&
                   d.addNotice(groupID, format1("Removed %@", n), kEndNoticeStatus);
        },
        [](Impl& d) { d.owner().loadGroups(); });
}

void Impl::applyAdminAddedReply(const YXResponse& r, const YXRequest& q, yx::Completion done) {
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    const std::string groupID = text(q, kQZGroupID);
    yx::Status error = answerStatus(rc, "Failed to add Admin to group");
    if (!error.ok()) return callBack(*this, std::move(done), {}, std::move(error));
    const std::string n = text(q, kQZPhoneNumbers);
    applyKept(
        "added admin", q, std::move(done),
        [groupID, n](Impl& d) {
            // The notice status is looked up inside the writes, so a repeated attempt reads the
            // group's status afresh instead of using the one from when the answer came.
            return d.store.addAdminsToGroup_numbers(groupID, {n}) &&
                   d.addNotice(groupID, format1("%@ added as Admin", n), d.noticeStatus(groupID));
        },
        [](Impl& d) { d.owner().loadGroups(); });
}

void Impl::applyAdminRemovedReply(const YXResponse& r, const YXRequest& q, yx::Completion done) {
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    const std::string groupID = text(q, kQZGroupID);
    yx::Status error = answerStatus(rc, "Failed to remove Admin from group");
    if (!error.ok()) return callBack(*this, std::move(done), {}, std::move(error));
    const std::string n = text(q, kQZPhoneNumbers);
    applyKept(
        "removed admin", q, std::move(done),
        [groupID, n](Impl& d) {
            // Only the admin entry is deleted here; the number is not taken out of the group's
            // members.
            return d.store.deleteAdminsFromGroup_numbers(groupID, {n}) &&
                   d.addNotice(groupID, format1("%@ removed as Admin", n), kEndNoticeStatus);
        },
        [](Impl& d) { d.owner().loadGroups(); });
}

// Unlike the other answers in this group, this one hands the request to its callback, both on a
// refusal and once the rows are stored.
void Impl::applyLeaveReply(const YXResponse& r, const YXRequest& q, yx::Completion done) {
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    const std::string groupID = text(q, kQZGroupID);
    const std::string own = ownNumber();
    const std::string member = text(q, kQZLoginId);
    // Only the notice uses this form; the store is given the real number. If our number is 100, a
    // request for 100 gives "You Left" and one for 200 gives "200 Left".
    const std::string shown = member == own ? "You" : member;
    yx::Status error = answerStatus(rc, "Failed to leave group");
    if (done) {
        YX_LOG(
            "::VUDEVE:: Completion Handler Response is %s in Group Response after "
            "Leaving the Group and Error is %s",
            yx::describe(q).c_str(), error.ok() ? "(null)" : error.message().c_str());
    }
    if (!error.ok()) return callBack(*this, std::move(done), q, std::move(error));
    applyKept(
        "group left", q, std::move(done),
        [groupID, member, shown](Impl& d) {
            return d.store.leaveGroup_member(groupID, member) &&
                   d.addNotice(groupID, format1("%@ Left", shown), kEndNoticeStatus);
        },
        [](Impl& d) { d.owner().loadGroups(); }, q);
}

// Deletes the group locally once the service has done so. A status group goes in one call without
// a notice; an ordinary group gets a "Group Deleted" notice in the same batch as its deletion.
void Impl::applyDeleteReply(const YXResponse& r, const YXRequest& q, yx::Completion done) {
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    const std::string groupID = text(q, kQZGroupID);
    const std::string own = ownNumber();
    yx::Status error = answerStatus(rc, "Failed to leave Group");
    if (!error.ok()) return callBack(*this, std::move(done), {}, std::move(error));
    yx::platform::console("On contact Group Response");
    yx::platform::console("E_DELETE_GROUP_RSP");
    // Has to be read before the writes: the stored step needs it as well, and by then the deletion
    // has run.
    const bool statusGroup = store.getGroupTypeWith(groupID) == YXGroupStatusStatus;
    applyKept(
        "deleted group", q, std::move(done),
        [groupID, own, statusGroup](Impl& d) {
            if (statusGroup) return d.store.deleteGroupCompletelyWithGroupID(groupID);
            // A failed read is not "no group": the deletion is not stored either way.
            const std::optional<bool> exists = d.store.groupExists(groupID);
            if (!exists) return false;
            // A group that is not in the store counts as already deleted: nothing is written, no
            // notice is added, and the callback hears success.
            return !*exists || (d.store.deleteGroup(groupID) &&
                                d.addNotice(groupID, "Group Deleted", kEndNoticeStatus, own));
        },
        [statusGroup](Impl& d) {
            if (!statusGroup) d.owner().loadGroups();
            yx::platform::console("Group Deleted from Server successfully");
        });
}

void Impl::applyPermissionsReply(const YXResponse& r, const YXRequest& q, yx::Completion done) {
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    if (rc != retcodes::k200Ok) return;
    // Only two values are ever stored: any status other than YXGroupStatusNotification, a missing
    // one included, becomes YXGroupStatusPermanent.
    const std::int64_t permission = yx::getInt64(q, kQZGroupStatus) == YXGroupStatusNotification
                                        ? YXGroupStatusNotification
                                        : YXGroupStatusPermanent;
    // Even this single write goes through applyKept, which gives it the login check and the gate's
    // handling of failed writes. The empty last argument means nothing is reloaded or posted
    // before the callback.
    applyKept("group permission", q, std::move(done),
              [groupID = text(r, kQZGroupID), permission](Impl& d) {
                  return d.store.updateGroupPermission_withPermission(groupID, permission);
              },
              {});
}
