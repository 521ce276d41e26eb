// Group events: what the service pushes about our groups (members and admins
// added or removed, exits, deletion, info and permission changes) and the
// blocked lists it sends after a pull. Each kind has its function in the table
// of handleGroupEvent; most store the change, acknowledge it with its answer
// kind and announce it.

#include "YXContactStore.h"

#include <YXTimeText.h>
#include <yx/Platform.h>

#include <chrono>

#include "contacts/ContactStoreImpl.h"
#include "contacts/GroupSupport.h"

namespace contacts = yx::contacts;
namespace kinds = yx::kinds;
using Impl = YXContactStore::Impl;
using namespace yx::contacts::group;

namespace {

// Which function takes each pushed group kind.
struct GroupEventRoute {
    std::int32_t kind;
    void (Impl::*apply)(const YXResponse& event);
};

constexpr GroupEventRoute kGroupEventRoutes[] = {
    {kinds::kUserAddedToGroupRqt, &Impl::onMembersAddedEvent},
    {kinds::kUserDeletedToGroupRqt, &Impl::onMembersRemovedEvent},
    {kinds::kAdminAddedToGroupRqt, &Impl::onAdminsChangedEvent},
    {kinds::kAdminDeletedToGroupRqt, &Impl::onAdminsChangedEvent},
    {kinds::kUserExitedToGroupRqt, &Impl::onMembersExitedEvent},
    {kinds::kGroupDeletedToGroupRqt, &Impl::onGroupDeletedEvent},
    {kinds::kUpdatedInfoToGroupRqt, &Impl::onGroupInfoEvent},
    {kinds::kDeleteGroupRqt, &Impl::onDeleteGroupEvent},
    {kinds::kSetGroupPermissionsReq, &Impl::onPermissionsEvent},
    {kinds::kPullBlockGroupDetailsRes, &Impl::onBlockedListEvent},
    {kinds::kPullBlockContactDetailsRes, &Impl::onBlockedListEvent},
};

}  // namespace

bool Impl::handleGroupEvent(const YXResponse& r) {
    const std::int32_t kind = yx::getInt32(r, kQZMessageType).value_or(0);
    for (const GroupEventRoute& route : kGroupEventRoutes) {
        if (route.kind == kind) {
            (this->*(route.apply))(r);
            return true;
        }
    }
    return false;
}

void Impl::onMembersAddedEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    const std::string own = ownNumber();
    const auto phones = strings(r, kQZPhoneNumbers);
    const auto admins = strings(r, kQZAdminNumbers);
    if (!store.isGroupExists(groupID)) {
        // Without admins the event's sender is named as the creator.
        const std::string creator = admins.empty() ? text(r, kQZRemoteNumber) : admins.front();
        const std::string now = yx::stringForCurrentTime();
        YX_LOG("::VUDEVE:: Time when the Group is Created is %s", now.c_str());
        const std::string name = text(r, kQZGroupName);
        const std::string description = text(r, kQZGroupDescription);
        const bool statusGroup =
            containsText(name, "status_") ||
            (containsText(description, "appparam1") && containsText(description, "appparam2"));
        addNotice(groupID, format1("%@ has created the group", creator),
                  statusGroup ? YXGroupStatusStatus : YXGroupStatusPermanent);
        if (statusGroup) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
            store.addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                groupID, name, description, text(r, kQZProfilePicture), 2, std::to_string(seconds));
        } else {
            store.addGroup_withName_description_andPhoto(groupID, name, description,
                                                         text(r, kQZProfilePicture));
        }
        store.addNumbersToGroup_numbers(groupID, phones);
        store.addNumbersToGroup_numbers(groupID, admins);
        store.addAdminsToGroup_numbers(groupID, admins);
        fetchGroupPhoto(r);
    } else {
        store.addNumbersToGroup_numbers(groupID, phones);
        store.addNumbersToGroup_numbers(groupID, admins);
        store.addAdminsToGroup_numbers(groupID, admins);
        if (contains(phones, own)) store.activateGroup(groupID);
        if (contains(admins, own)) store.activateGroup(groupID);
    }
    YX_LOG("::VUDEVE:: Own Number is %s", own.c_str());
    bool added = false;
    for (const auto& n : phones) {
        const bool isOwn = n == own;
        added = added || isOwn;
        addNotice(groupID, isOwn ? "You are added to Group" : format1(" %@ is added to Group", n),
                  noticeStatus(groupID));
    }
    acknowledge(r, kinds::kUserAddedToGroupRsp);
    owner().loadGroups();
    if (added) {
        YX_LOG(
            "::VUDEVE:: GroupInfo after User added to Group before Posting "
            "Notification is %s",
            yx::describe(r).c_str());
        announce("You are added to Group", r, {kQZPhoneNumbers, kQZAdminNumbers});
    }
}

void Impl::onMembersRemovedEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    const std::string own = ownNumber();
    const auto phones = strings(r, kQZPhoneNumbers);
    store.deleteNumbersFromGroup_numbers(groupID, phones);
    bool removed = false;
    for (const auto& n : phones) {
        const bool isOwn = n == own;
        removed = removed || isOwn;
        addNotice(groupID, isOwn ? "You are Removed" : format1("Removed %@", n), kEndNoticeStatus);
        if (isOwn) store.deleteGroup(groupID);
    }
    acknowledge(r, kinds::kUserDeletedToGroupRsp);
    owner().loadGroups();
    if (removed) announce("You are Removed", r, {kQZPhoneNumbers});
}

void Impl::onAdminsChangedEvent(const YXResponse& r) {
    const std::int32_t kind = yx::getInt32(r, kQZMessageType).value_or(0);
    const std::string groupID = text(r, kQZGroupID);
    const std::string own = ownNumber();
    const auto admins = strings(r, kQZAdminNumbers);
    const bool adding = kind == kinds::kAdminAddedToGroupRqt;
    ensureGroup(r);
    if (adding)
        store.addAdminsToGroup_numbers(groupID, admins);
    else
        store.deleteAdminsFromGroup_numbers(groupID, admins);
    fetchGroupPhoto(r);
    bool mine = false;
    for (const auto& n : admins) {
        const bool isOwn = n == own;
        mine = mine || isOwn;
        if (adding)
            addNotice(groupID, isOwn ? "You are added as Admin" : format1("%@ added as Admin", n),
                      noticeStatus(groupID));
        else
            addNotice(groupID,
                      isOwn ? "You are removed as Admin" : format1("%@ removed as Admin", n),
                      kEndNoticeStatus);
    }
    acknowledge(r, kind + 1);
    owner().loadGroups();
    if (mine)
        announce(adding ? "You are added as Admin" : "You are removed as Admin", r,
                 {kQZAdminNumbers});
}

void Impl::onMembersExitedEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    const auto phones = strings(r, kQZPhoneNumbers);
    ensureGroup(r);
    YX_LOG("::VUDEVE:: Exited Numbers are %s",
           yx::Value(yx::List(phones.begin(), phones.end())).description().c_str());
    store.deleteNumbersFromGroup_numbers(groupID, phones);
    fetchGroupPhoto(r);
    for (const auto& n : phones) {
        YX_LOG("::VUDEVE:: Number Existed is %s", n.c_str());
        addNotice(groupID, format1("%@ left", n), noticeStatus(groupID));
    }
    acknowledge(r, kinds::kUserExitedToGroupRsp, {kQZRemoteNumber, kQZPhoneNumbers});
    owner().loadGroups();
    announce("User Exited", r, {kQZPhoneNumbers});
}

void Impl::onGroupDeletedEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    if (store.getGroupTypeWith(groupID) == YXGroupStatusStatus) {
        store.deleteGroupCompletelyWithGroupID(groupID);
    } else if (store.isGroupExists(groupID)) {
        addNotice(groupID, "Group Deleted", kEndNoticeStatus, text(r, kQZRemoteNumber));
        store.deleteGroup(groupID);
    }
    acknowledge(r, kinds::kGroupDeletedToGroupRsp);
    owner().loadGroups();
    announce("Group Deleted", r, {});
}

void Impl::onGroupInfoEvent(const YXResponse& r) {
    owner().onGroupInfoUpdatedRequest(r);
    acknowledge(r, kinds::kUpdatedInfoToGroupRsp);
    owner().loadGroups();
    postOnMain(contacts::kReloadGroupInfoNotification, self);
}

void Impl::onDeleteGroupEvent(const YXResponse& r) {
    const std::string own = ownNumber();
    const auto id = yx::getUInt64(r, kQZTransactionId).value_or(0);
    if (auto found = registry.lookupTransactID(id); found && *found) {
        const std::string requested = text(**found, kQZGroupID);
        if (store.getGroupTypeWith(requested) == YXGroupStatusStatus) {
            store.deleteGroupCompletelyWithGroupID(requested);
        } else {
            owner().loadGroups();
            if (store.isGroupExists(requested)) {
                store.deleteGroup(requested);
                addNotice(requested, "Group Deleted", kEndNoticeStatus, own);
            }
        }
        yx::platform::console("Group Deleted from Server successfully");
    }
    acknowledge(r, kinds::kDeleteGroupRsp);
}

void Impl::onPermissionsEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    const std::string own = ownNumber();
    yx::platform::console("E_SET_GROUP_PERMISSIONS_REQ req : %s", yx::describe(r).c_str());
    store.updateGroupPermission_withPermission(
        groupID, yx::getInt64(r, kQZGroupStatus) == YXGroupStatusNotification
                     ? YXGroupStatusNotification
                     : YXGroupStatusPermanent);
    acknowledge(r, kinds::kSetGroupPermissionsRes, {},
                std::make_pair(static_cast<const char*>(kQZRemoteNumber), yx::Value(own)));
}

void YXContactStore::onGroupInfoUpdatedRequest(const YXResponse& r) {
    Impl& d = *impl_;
    const std::string groupID = text(r, kQZGroupID);
    if (yx::find(r, kQZProfilePicture)) {
        const std::string key = text(r, kQZProfilePicture);
        d.store.updateGroup_withPhoto(groupID, key);
        if (!key.empty()) fetchProfileImageForGroup_withKey(groupID, key);
    }
    if (yx::find(r, kQZGroupDescription))
        d.store.updateGroup_withDescription(groupID, text(r, kQZGroupDescription));
    if (yx::find(r, kQZGroupName)) d.store.updateGroup_withName(groupID, text(r, kQZGroupName));
    // Called by the link only through the info-change event, which posts itself.
    if (yx::getInt32(r, kQZMessageType) != kinds::kUpdatedInfoToGroupRqt)
        d.postOnMain(contacts::kReloadGroupInfoNotification, this);
}
