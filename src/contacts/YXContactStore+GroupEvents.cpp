// Group events: what the service pushes about our groups (members and admins
// added or removed, exits, deletion, info and permission changes) and the
// blocked lists it sends after a pull. Each kind has its function in the table
// of handleGroupEvent; most store the change and return its acknowledgement
// and announcement, which the inbound gate sends only when the change
// committed. An event's writes are one transaction: a redelivery after a
// failure writes each of them once.

#include "link/ConsoleKeys.h"
#include "YXContactStore.h"

#include <YXTimeText.h>
#include <yx/Platform.h>

#include <chrono>

#include "contacts/ContactStoreImpl.h"
#include "dispatch/AnswerDoor.h"
#include "contacts/GroupSupport.h"
#include "store/StoreWrites.h"

namespace contacts = yx::contacts;
namespace kinds = yx::kinds;
using Impl = YXContactStore::Impl;
using Reply = Impl::GroupEventReply;
using namespace yx::contacts::group;
using yx::store::GroupChange;

namespace {

// Which function takes each pushed group kind, and what a peer's event of the
// kind changes (asked of the authority before it is applied).
struct GroupEventRoute {
    std::int32_t kind;
    Reply (Impl::*apply)(const YXResponse& event);
    // Left empty for the kinds that skip the authority: handleGroupEvent then calls the function
    // directly instead of going through peerEvent.
    std::optional<GroupChange> change = std::nullopt;
};

// Searched from the top and the first match wins, so a second row for the same kind would never
// run. Kinds may share a function: the two admin kinds do, and onAdminsChangedEvent reads the kind
// again to tell them apart.
constexpr GroupEventRoute kGroupEventRoutes[] = {
    {kinds::kUserAddedToGroupRqt, &Impl::onMembersAddedEvent, GroupChange::MembersAdded},
    {kinds::kUserDeletedToGroupRqt, &Impl::onMembersRemovedEvent, GroupChange::MembersRemoved},
    {kinds::kAdminAddedToGroupRqt, &Impl::onAdminsChangedEvent, GroupChange::AdminsAdded},
    {kinds::kAdminDeletedToGroupRqt, &Impl::onAdminsChangedEvent, GroupChange::AdminsRemoved},
    {kinds::kUserExitedToGroupRqt, &Impl::onMembersExitedEvent, GroupChange::MembersExited},
    {kinds::kGroupDeletedToGroupRqt, &Impl::onGroupDeletedEvent, GroupChange::Deleted},
    {kinds::kUpdatedInfoToGroupRqt, &Impl::onGroupInfoEvent, GroupChange::Info},
    {kinds::kDeleteGroupRqt, &Impl::onDeleteGroupEvent},
    {kinds::kSetGroupPermissionsReq, &Impl::onPermissionsEvent, GroupChange::Permissions},
    {kinds::kPullBlockGroupDetailsRes, &Impl::onBlockedListEvent},
    {kinds::kPullBlockContactDetailsRes, &Impl::onBlockedListEvent},
};

// The numbers an event of the kind is about.
std::vector<std::string> namedNumbers(const YXResponse& r, GroupChange change) {
    // Admin events list the numbers they concern under another key than the rest. For a kind that
    // concerns no particular member, such as an info change, the default simply reads whatever the
    // event has under kQZPhoneNumbers.
    switch (change) {
        case GroupChange::AdminsAdded:
        case GroupChange::AdminsRemoved:
            return strings(r, kQZAdminNumbers);
        default:
            return strings(r, kQZPhoneNumbers);
    }
}

}  // namespace

// Returns whether the kind belongs to this table, not whether its change was stored: that outcome
// travels in the Reply which the callback hands to passInbound. An event without a kind is looked
// up as 0.
bool Impl::handleGroupEvent(const YXResponse& r) {
    const std::int32_t kind = yx::getInt32(r, kQZMessageType).value_or(0);
    for (const GroupEventRoute& route : kGroupEventRoutes) {
        if (route.kind == kind) {
            // The acknowledgement goes out on the link's thread, as the event
            // came (on the retry's, for an event stored again); announcements
            // post to the main queue themselves.
            passInbound(r,
                        "group event " + std::to_string(kind) + " for " +
                            yx::escapedForLog(text(r, kQZGroupID)),
                        [route](Impl& d, const YXResponse& event) {
                            // The callback works on the Impl and event passed to it and holds only
                            // a copy of the route, so it can also run later, for an event stored
                            // again, when `r` is gone.
                            Reply reply = route.change
                                              ? d.peerEvent(event, *route.change, route.apply)
                                              : (d.*(route.apply))(event);
                            // Set here for both paths, so a reply that returned early on a failed
                            // lookup is tied to its group as well.
                            reply.about(text(event, kQZGroupID));
                            return reply;
                        });
            return true;
        }
    }
    return false;
}

// Puts the event to the authority and then takes one of three ways: allowed, the kind's function
// runs and its reply is returned; undecided because the store failed, the uncommitted reply goes
// back without an acknowledgement; refused, the event is acknowledged but nothing is stored or
// announced.
Reply Impl::peerEvent(const YXResponse& r, GroupChange change,
                      Reply (Impl::*apply)(const YXResponse& event)) {
    const std::vector<std::string> numbers = namedNumbers(r, change);
    const yx::store::PeerDecision decision = yx::store::peerMayChangeGroup(
        store, change, text(r, kQZGroupID), text(r, kQZRemoteNumber), numbers, ownNumber());
    Reply reply;
    if (decision.allows(reply)) return (this->*apply)(r);
    if (!reply.committed()) return reply;  // the store could not tell: the event comes again
    YX_LOG("::VUDEVE:: group event %d for %s from %s not applied: %s",
           yx::getInt32(r, kQZMessageType).value_or(0),
           yx::escapedForLog(text(r, kQZGroupID)).c_str(),
           yx::escapedForLog(text(r, kQZRemoteNumber)).c_str(), decision.why());
    // Acknowledged as taken, or the service would push it again and again.
    const std::int32_t kind = yx::getInt32(r, kQZMessageType).value_or(0);
    // A refusal has to be answered in the same form as an applied event. The exit branch repeats
    // the keys of onMembersExitedEvent and the permission branch the own number of
    // onPermissionsEvent, so a change to either acknowledgement there must be made here too.
    if (change == GroupChange::MembersExited)
        reply.acknowledge(acknowledgement(r, kind + 1, {kQZRemoteNumber, kQZPhoneNumbers}));
    else if (change == GroupChange::Permissions)
        reply.acknowledge(acknowledgement(
            r, kinds::kSetGroupPermissionsRes, {},
            std::make_pair(static_cast<const char*>(kQZRemoteNumber), yx::Value(ownNumber()))));
    else
        reply.acknowledge(acknowledgement(r, kind + 1));
    return reply;
}

// Handles both a group we do not know yet, which is created first, and one we hold, which only
// gains members and admins. `exists` is read once before the transaction and decides between the
// two throughout, including whether the photo is fetched.
Reply Impl::onMembersAddedEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    const std::string own = ownNumber();
    const auto phones = strings(r, kQZPhoneNumbers);
    auto admins = strings(r, kQZAdminNumbers);
    Reply reply;
    const yx::Result<bool> exists = yx::store::findGroup(store, groupID);
    // A failed read is not "no group": the event comes again.
    if (!exists.ok()) return std::move(reply.wrote(exists.status(), "group lookup"));
    const std::string name = text(r, kQZGroupName);
    const std::string description = text(r, kQZGroupDescription);
    // Either sign is enough: "status_" anywhere in the name, or both parameters in the
    // description. A description with only "appparam1" does not make a status group.
    const bool statusGroup =
        containsText(name, "status_") ||
        (containsText(description, "appparam1") && containsText(description, "appparam2"));
    // Without admins the event's sender is named as the creator, and of a new
    // status group also stored as its admin: a status group without one would
    // refuse every post.
    const std::string creator = admins.empty() ? text(r, kQZRemoteNumber) : admins.front();
    // The number added here passes through both the member and the admin writes below, so the
    // creator of such a group becomes a member as well.
    if (!*exists && statusGroup && admins.empty() && !creator.empty()) admins.push_back(creator);
    if (!*exists)
        YX_LOG("::VUDEVE:: Time when the Group is Created is %s",
               yx::stringForCurrentTime().c_str());
    YX_LOG("::VUDEVE:: Own Number is %s", own.c_str());
    // The creation time stored for a status group is this device's clock when the event is
    // handled, not a time taken from the event.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // Returning false anywhere in the body gives up the whole batch, so a group is never left
    // behind without its members or notices. The status is kept and handed to the reply
    // afterwards.
    yx::Status stored = yx::store::batch(store, [&] {
        if (!*exists) {
            // The notice's status is given outright because the group is not stored at this point;
            // the member notices further down can ask noticeStatus() for it. The && keeps the
            // group from being added when its notice fails.
            const bool created =
                addNotice(groupID, format1("%@ has created the group", creator),
                          statusGroup ? YXGroupStatusStatus : YXGroupStatusPermanent) &&
                (statusGroup
                     ? store.addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                           groupID, name, description, text(r, kQZProfilePicture), 2,
                           std::to_string(seconds))
                     : store.addGroup_withName_description_andPhoto(groupID, name, description,
                                                                    text(r, kQZProfilePicture)));
            if (!created) return false;
        }
        // Admins are written twice on purpose, first as members and then as admins, since the
        // event may name an admin who is not among its phone numbers.
        if (!store.addNumbersToGroup_numbers(groupID, phones) ||
            !store.addNumbersToGroup_numbers(groupID, admins) ||
            !store.addAdminsToGroup_numbers(groupID, admins))
            return false;
        // Being added again brings back a group we already hold, for instance one that
        // onMembersRemovedEvent deleted when we were removed. A group created just above skips
        // this, and an event about other people leaves the group's state alone.
        if (*exists && (contains(phones, own) || contains(admins, own)) &&
            !store.activateGroup(groupID))
            return false;
        for (const auto& n : phones) {
            // One notice for each number: with own number 5 and phones {5, 7} the group gets "You
            // are added to Group" and " 7 is added to Group".
            if (!addNotice(
                    groupID,
                    n == own ? "You are added to Group" : format1(" %@ is added to Group", n),
                    noticeStatus(groupID)))
                return false;
        }
        return true;
    });
    reply.wrote(std::move(stored), "group and members");
    // Steps given to then() run after this function has returned, once the change has committed,
    // so they copy the event and get the Impl as an argument instead of capturing locals by
    // reference.
    if (!*exists) reply.then([r](Impl& d) { d.fetchGroupPhoto(r); });
    reply.acknowledge(acknowledgement(r, kinds::kUserAddedToGroupRsp));
    reply.then([](Impl& d) { d.owner().loadGroups(); });
    // Only our own number among the added members raises an announcement; for other people the
    // reload of the groups is all that follows.
    if (contains(phones, own))
        reply.then([r](Impl& d) {
            YX_LOG(
                "::VUDEVE:: GroupInfo after User added to Group before Posting "
                "Notification is %s",
                yx::describe(r).c_str());
            d.announce("You are added to Group", r, {kQZPhoneNumbers, kQZAdminNumbers});
        });
    return reply;
}

// Removes the numbers, writes a notice for each, and deletes the group as well when we are one of
// them, all in one transaction.
Reply Impl::onMembersRemovedEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    const std::string own = ownNumber();
    const auto phones = strings(r, kQZPhoneNumbers);
    Reply reply;
    reply.wrote(
        yx::store::batch(
            store,
            [&] {
                if (!store.deleteNumbersFromGroup_numbers(groupID, phones)) return false;
                // With phones {7, 5} and own number 5 this writes "Removed 7", then "You are
                // Removed", then deletes the group. The loop goes on after our own number, so
                // those listed behind it still get their notices.
                for (const auto& n : phones) {
                    const bool isOwn = n == own;
                    if (!addNotice(groupID, isOwn ? "You are Removed" : format1("Removed %@", n),
                                   kEndNoticeStatus))
                        return false;
                    if (isOwn && !store.deleteGroup(groupID)) return false;
                }
                return true;
            }),
        "members");
    reply.acknowledge(acknowledgement(r, kinds::kUserDeletedToGroupRsp));
    reply.then([](Impl& d) { d.owner().loadGroups(); });
    if (contains(phones, own))
        reply.then([r](Impl& d) { d.announce("You are Removed", r, {kQZPhoneNumbers}); });
    return reply;
}

// Serves both adding and removing admins. The kind decides the store call, the wording, the notice
// status and the acknowledgement, so it is read again from the event.
Reply Impl::onAdminsChangedEvent(const YXResponse& r) {
    const std::int32_t kind = yx::getInt32(r, kQZMessageType).value_or(0);
    const std::string groupID = text(r, kQZGroupID);
    const std::string own = ownNumber();
    const auto admins = strings(r, kQZAdminNumbers);
    // Whatever is not an addition is treated as a removal. That holds because the table sends just
    // these two kinds here; a third one would need its own case.
    const bool adding = kind == kinds::kAdminAddedToGroupRqt;
    Reply reply;
    reply.wrote(
        yx::store::batch(store,
                         [&] {
                             // Called inside the batch so that whatever it writes for the group is
                             // undone together with the admin change if a later step fails.
                             if (!ensureGroup(r)) return false;
                             if (!(adding ? store.addAdminsToGroup_numbers(groupID, admins)
                                          : store.deleteAdminsFromGroup_numbers(groupID, admins)))
                                 return false;
                             for (const auto& n : admins) {
                                 const bool isOwn = n == own;
                                 // Additions take the status noticeStatus() gives for the group,
                                 // removals the fixed kEndNoticeStatus, as the notices for removed
                                 // members do.
                                 const bool noted =
                                     adding ? addNotice(groupID,
                                                        isOwn ? "You are added as Admin"
                                                              : format1("%@ added as Admin", n),
                                                        noticeStatus(groupID))
                                            : addNotice(groupID,
                                                        isOwn ? "You are removed as Admin"
                                                              : format1("%@ removed as Admin", n),
                                                        kEndNoticeStatus);
                                 if (!noted) return false;
                             }
                             return true;
                         }),
        "admins");
    reply.then([r](Impl& d) { d.fetchGroupPhoto(r); });
    // The answer's kind is the request's plus one for both admin kinds, which lets one line
    // acknowledge either.
    reply.acknowledge(acknowledgement(r, kind + 1));
    reply.then([](Impl& d) { d.owner().loadGroups(); });
    if (contains(admins, own))
        reply.then([r, adding](Impl& d) {
            d.announce(adding ? "You are added as Admin" : "You are removed as Admin", r,
                       {kQZAdminNumbers});
        });
    return reply;
}

// Unlike a removal, an exit has no case for our own number: each number gets a "left" notice and
// the group itself stays.
Reply Impl::onMembersExitedEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    const auto phones = strings(r, kQZPhoneNumbers);
    YX_LOG("::VUDEVE:: Exited Numbers are %s",
           yx::Value(yx::List(phones.begin(), phones.end())).description().c_str());
    Reply reply;
    reply.wrote(
        yx::store::batch(
            store,
            [&] {
                // The order matters: ensureGroup() runs before the members are deleted, and the ||
                // stops at the first failure, so no notice is written for an exit that was not
                // stored.
                if (!ensureGroup(r) || !store.deleteNumbersFromGroup_numbers(groupID, phones))
                    return false;
                for (const auto& n : phones) {
                    if (!addNotice(groupID, format1("%@ left", n), noticeStatus(groupID)))
                        return false;
                }
                return true;
            }),
        "members");
    for (const auto& n : phones) YX_LOG("::VUDEVE:: Number Existed is %s", n.c_str());
    reply.then([r](Impl& d) { d.fetchGroupPhoto(r); });
    // Sends back who reported the exit and which numbers left. peerEvent builds its refusal with
    // the same two keys, so keep them alike.
    reply.acknowledge(
        acknowledgement(r, kinds::kUserExitedToGroupRsp, {kQZRemoteNumber, kQZPhoneNumbers}));
    reply.then([](Impl& d) { d.owner().loadGroups(); });
    reply.then([r](Impl& d) { d.announce("User Exited", r, {kQZPhoneNumbers}); });
    return reply;
}

// A status group is wiped with deleteGroupCompletely(), another known group gets a closing notice
// and deleteGroup(), and an unknown one needs no write. The event is acknowledged in each case, so
// that a group already gone does not keep it coming back.
Reply Impl::onGroupDeletedEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    Reply reply;
    const yx::Result<bool> exists = yx::store::findGroup(store, groupID);
    // Returns before anything is deleted or acknowledged, so a failed read is not taken for an
    // unknown group.
    if (!exists.ok()) return std::move(reply.wrote(exists.status(), "group lookup"));
    if (store.getGroupTypeWith(groupID) == YXGroupStatusStatus) {
        reply.wrote(yx::store::deleteGroupCompletely(store, groupID), "status group");
    } else if (*exists) {
        reply.wrote(yx::store::batch(store,
                                     [&] {
                                         // The notice is given the number of whoever deleted the
                                         // group, and the deletion is tried only once the notice
                                         // is stored.
                                         return addNotice(groupID, "Group Deleted",
                                                          kEndNoticeStatus,
                                                          text(r, kQZRemoteNumber)) &&
                                                store.deleteGroup(groupID);
                                     }),
                    "group");
    }
    reply.acknowledge(acknowledgement(r, kinds::kGroupDeletedToGroupRsp));
    reply.then([](Impl& d) { d.owner().loadGroups(); });
    reply.then([r](Impl& d) { d.announce("Group Deleted", r, {}); });
    return reply;
}

// The batch makes photo key, description and name change together or not at all; the picture
// itself is fetched only after the commit.
Reply Impl::onGroupInfoEvent(const YXResponse& r) {
    Reply reply;
    reply.wrote(yx::store::batch(store, [&] { return storeGroupInfo(r); }), "group info");
    reply.then([r](Impl& d) { d.fetchChangedGroupPhoto(r); });
    reply.acknowledge(acknowledgement(r, kinds::kUpdatedInfoToGroupRsp));
    // Both calls share one step so that loadGroups() is called before listeners are told to reload
    // the group's info.
    reply.then([](Impl& d) {
        d.owner().loadGroups();
        d.postOnMain(contacts::kReloadGroupInfoNotification, d.self);
    });
    return reply;
}

// Without a matching request of ours nothing is deleted, but the event is still acknowledged. This
// kind has no entry for the authority in the table, so the match with our own request is what
// permits the deletion.
Reply Impl::onDeleteGroupEvent(const YXResponse& r) {
    const std::string own = ownNumber();
    Reply reply;
    // The service's echo of our own deletion: it acts only on a deletion of
    // ours under its id (never on another request that id names), and on the
    // group it names where it names one. The dispatch found it for us.
    if (const YXRequest* found = yx::dispatch::echoedRequest(r)) {
        // The group is taken from our own request, not from the event, and is the only one touched
        // below.
        const std::string requested = text(*found, kQZGroupID);
        if (store.getGroupTypeWith(requested) == YXGroupStatusStatus) {
            reply.wrote(yx::store::deleteGroupCompletely(store, requested), "status group");
        } else {
            owner().loadGroups();
            const yx::Result<bool> exists = yx::store::findGroup(store, requested);
            // Leaves without the acknowledgement at the end, as the other functions do when the
            // lookup fails.
            if (!exists.ok()) return std::move(reply.wrote(exists.status(), "group lookup"));
            if (*exists)
                reply.wrote(yx::store::batch(store,
                                             [&] {
                                                 return store.deleteGroup(requested) &&
                                                        addNotice(requested, "Group Deleted",
                                                                  kEndNoticeStatus, own);
                                             }),
                            "group");
        }
        // Keeps the success line off the console when one of the writes above failed.
        if (reply.committed()) yx::platform::console("Group Deleted from Server successfully");
    }
    reply.acknowledge(acknowledgement(r, kinds::kDeleteGroupRsp));
    return reply;
}

Reply Impl::onPermissionsEvent(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    const std::string own = ownNumber();
    yx::platform::console("E_SET_GROUP_PERMISSIONS_REQ req : %s",
                          yx::describe(r, yx::isConsolePrivateKey).c_str());
    Reply reply;
    // Only two states are stored: YXGroupStatusNotification when the event says so, and
    // YXGroupStatusPermanent for another value or none at all.
    reply.wrote(
        yx::store::updateGroupPermission(
            store, groupID,
            yx::getInt64(r, kQZGroupStatus) == YXGroupStatusNotification ? YXGroupStatusNotification
                                                                         : YXGroupStatusPermanent),
        "permission");
    // Names our own number as the remote number instead of returning the one that came with the
    // event.
    reply.acknowledge(
        acknowledgement(r, kinds::kSetGroupPermissionsRes, {},
                        std::make_pair(static_cast<const char*>(kQZRemoteNumber), yx::Value(own))));
    return reply;
}

// Writes only the fields the event carries: a missing one keeps its stored value, while one that
// is present but empty is still written. It opens no transaction itself; in onGroupInfoEvent the
// batch around it undoes the photo key if the name fails.
bool Impl::storeGroupInfo(const YXResponse& r) {
    const std::string groupID = text(r, kQZGroupID);
    if (yx::find(r, kQZProfilePicture) &&
        !store.updateGroup_withPhoto(groupID, text(r, kQZProfilePicture)))
        return false;
    if (yx::find(r, kQZGroupDescription) &&
        !store.updateGroup_withDescription(groupID, text(r, kQZGroupDescription)))
        return false;
    if (yx::find(r, kQZGroupName) && !store.updateGroup_withName(groupID, text(r, kQZGroupName)))
        return false;
    return true;
}

void Impl::fetchChangedGroupPhoto(const YXResponse& r) {
    if (!yx::find(r, kQZProfilePicture)) return;
    const std::string key = text(r, kQZProfilePicture);
    // An empty key is stored by storeGroupInfo like another, but names no picture to fetch.
    if (!key.empty()) owner().fetchProfileImageForGroup_withKey(text(r, kQZGroupID), key);
}

// Takes the same change as onGroupInfoEvent but outside the inbound gate: there is no Reply here,
// so a refusal or a failed write is logged and ends the call without an acknowledgement.
void YXContactStore::onGroupInfoUpdatedRequest(const YXResponse& r) {
    Impl& d = *impl_;
    // A peer's change of a group, as the info event's: the authority decides.
    const yx::store::PeerDecision decision = yx::store::peerMayChangeGroup(
        d.store, GroupChange::Info, text(r, kQZGroupID), text(r, kQZRemoteNumber), {}, ownNumber());
    // Every verdict but Allowed stops here, so a check that came to no decision stores nothing
    // either.
    if (decision.verdict() != yx::store::PeerVerdict::Allowed) {
        YX_LOG("::VUDEVE:: group info of %s from %s not stored: %s",
               yx::escapedForLog(text(r, kQZGroupID)).c_str(),
               yx::escapedForLog(text(r, kQZRemoteNumber)).c_str(), decision.why());
        return;
    }
    if (!d.storeGroupInfo(r)) {
        YX_LOG("::VUDEVE:: group info of %s not stored",
               yx::escapedForLog(text(r, kQZGroupID)).c_str());
        return;
    }
    // Reached only after the store took the info, so no picture is fetched for a refused or failed
    // change.
    d.fetchChangedGroupPhoto(r);
    // Called by the link only through the info-change event, which posts itself.
    if (yx::getInt32(r, kQZMessageType) != kinds::kUpdatedInfoToGroupRqt)
        d.postOnMain(contacts::kReloadGroupInfoNotification, this);
}
