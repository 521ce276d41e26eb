#pragma once
// YXContactStore: the contact list of the SDK and its sync with the service.
//
// It keeps the in-memory contact list (from the host's address book, or from
// the contacts table when the address book is not used), syncs the numbers with
// the service, discovers which contacts use the service, and applies profiles,
// presence, privacy, mute and block settings. The composition root builds the
// one store of the process and wires it to the link; it lives until the process
// ends.
//
// Threads: every operation may be called from any thread. Imports and the sync
// pipeline run on the global background queue, one run at a time. Replies and
// pushes are handled on the thread that holds the link's streams. Notifications
// and callbacks reach the host on the main loop; the store never holds one of
// its locks (nor the local store's) while it posts or calls host code, the
// address book's enumerateContacts() included.
//
// Lock order: the contact-list lock, then the local store's mutex.

#include <YXAddressBook.h>
#include <YXContact.h>
#include <YXGroup.h>
#include <YXExport.h>
#include <YXNumber.h>
#include <yx/Value.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yx::contacts {
class ContactStoreFactory;
}  // namespace yx::contacts
namespace yx::dispatch {
class Answer;
}  // namespace yx::dispatch

class YX_EXPORT YXContactStore : public std::enable_shared_from_this<YXContactStore> {
  public:
    // The block and unblock callback: no error on success.
    using BlockHandler = std::function<void(const YXError* error)>;

    // The SDK's one contact store, built by YXClient::sharedInstance() (null
    // before). Defined by the composition root.
    static std::shared_ptr<YXContactStore> sharedInstance();
    // The address book the SDK's store reads, installed by the host before the
    // first YXClient::sharedInstance() (from any thread). Without one the SDK
    // reads the vCard file or folder the configuration names
    // (YXConfiguration::getAddressBookPath), else it treats the address book as
    // restricted. False, and nothing changes, once the SDK is built (or being
    // built): the store keeps the book it was made with. Null clears a book
    // installed before.
    static bool installAddressBook(std::shared_ptr<YXAddressBook> book);

    ~YXContactStore();
    YXContactStore(const YXContactStore&) = delete;
    YXContactStore& operator=(const YXContactStore&) = delete;

    // ---- Address-book access

    // True once access to the address book was granted.
    bool isAccessGrantedForContacts() const;
    // Asks the user for access when still undecided (the host calls it). Refused,
    // denied or restricted: "ContactSyncCompletedNotification" follows.
    void promptContactAccess();
    // Reads the permission without asking; loads the list when it is granted, or
    // from the contacts table when the address book is disabled.
    void checkAddressBookAccessWithoutPrompt();
    // Builds the list from the contacts table, synchronously.
    void loadLocalContacts();
    // Starts an import of the address book on the background queue.
    void fetchNativeContacts();
    // Copies the stored app-user status into the list.
    void refreshAppUserStatus();
    // Copies one stored row's status and profile into the list.
    void refreshContactWithNumber(std::string_view number);
    // Whether the number parses as a valid number with the region (the locale's
    // when none is given).
    static bool isValidPhoneNumber_defaultRegion(std::string_view number,
                                                 std::optional<std::string_view> region);

    // ---- Sync and discovery

    // Runs the sync pipeline on the background queue (one run at a time).
    void doDBUpdateAndServerSyncInBackground();
    // Asks the service for the profile of the number.
    void fetchProfileDetailsForNumber(std::string_view number);

    // ---- The list

    // A copy of the listed contact holding the number (also tried with "+" in
    // front when the number has none), or nullptr. The copy is light: it shares
    // the listed number objects, and its referenceIndex, its own, is the
    // position of the number found.
    std::shared_ptr<YXContact> lookupContactsByNumber(std::string_view number);
    std::shared_ptr<YXGroup> lookupGroupsByID(std::string_view groupID);
    // Position in the list of the contact with that record id, or -1.
    std::int64_t lookupRecordID(std::string_view recordID);
    // Copies of all listed contacts (all = true) or of those with an app-user
    // number. Each copy has number objects of its own, their texts stripped of
    // "(", ")", "-" and white space. Returns true.
    bool getContactList_flag(std::vector<std::shared_ptr<YXContact>>& list, bool all);
    // Copies of the contacts with a favourite number, likewise. Returns true.
    bool getfavouriteContactList(std::vector<std::shared_ptr<YXContact>>& list);
    // Adds a contact holding just this number (as written) unless it is stored
    // already, and asks the service about it. False when its row could not be
    // stored (a full disk, another process holding the file): nothing is
    // listed, posted or sent then.
    bool addContactWithID(std::string_view number);
    bool addContactWithID_sipUsername_mobNumber_email(std::string_view number,
                                                      std::string_view sipUsername,
                                                      std::string_view mobileNumber,
                                                      std::string_view email);
    // Asks the service to delete the number; its row goes with the answer.
    void deleteContactWithID(std::string_view number);
    // Does nothing.
    void updateContact_name(std::string_view number, std::string_view name);
    // The callback, when given, runs on the main loop with the service's answer.
    void blockContact_completionHandler(std::string_view number, BlockHandler handler);
    void unblockContact_completionHandler(std::string_view number, BlockHandler handler);

    // ---- Privacy, presence and mute

    // A controlOptions value: 0 everyone, 1 my contacts, 2 nobody.
    void setUserLastSeenSettings(std::int64_t option);
    void setUserTypingSettings(std::int64_t option);
    void setUserPresenceSettings(std::int64_t option);
    void setUserReadReceiptSettings(bool on);
    // The answer reaches the chat of that number.
    void getPresenceForNumber(std::string_view number);
    // Mutes (or unmutes) a conversation: `kind` a muteAction value (3: a group id),
    // `expiryOption` 1 hour, 2 day, 3 week, 4 year, else now.
    // Which mute call for what:
    // - one conversation (a chat or a group): this one. `kind` is 2 (chat)
    //   for a peer's number, 3 (group) for a group id (1 calls, 4 all). It
    //   tells the service and stores the conversation's mute value and expiry
    //   at once (YXDataStore::updateMuteNotificationValueForRemoteID_withExpiry_
    //   andMuteStatus, "MuteChatNotification"), whatever the answer:
    //     store->setMuteNotificationForRemoteId_withMuteStatus_forType_andWithExpiry(
    //         "+15550002", true, 2, 2);  // this chat, for a day
    // - every conversation of a kind, account-wide: YXClient::muteNotifications_forType.
    // - YXDataStore::updateMuteNotificationValue...: the local mark alone, which
    //   the call above already writes; the service is not told. Read it back with
    //   YXDataStore::getChatRecordNotificationMutedValueFor.
    //
    // The mark is stored first: false when it could not be (a full disk,
    // another process holding the file); the old mark stays and the service
    // is not asked.
    bool setMuteNotificationForRemoteId_withMuteStatus_forType_andWithExpiry(
        std::string_view remoteId, bool mute, std::int64_t kind, std::int64_t expiryOption);

    // ---- Groups
    //
    // Operations that talk to the service build a request, register it and hand
    // it to the link; nothing is stored before the reply. Each callback is
    // called exactly once (YXClient.h says with what), on the main loop, after
    // the reply's store writes.
    // Arguments that may be missing are optional: a missing one cuts the
    // request short after the keys before it (the callback is kept all the same).
    //
    // A user another member adds to a group needs nothing of the host to get
    // its messages: the addition stores the group, and each message of it is
    // stored and posted ("ChatNotification" with kQZGroupID) through the
    // group's chat object, which the SDK opens itself when none is registered.
    // YXChat::initForGroup_withDelegate is for writing into it.

    // (the reply, no error) on success; (nullptr, the error) on a timeout after
    // 10 s, and on a refusal (YXClientErrorDomain, code = the return code).
    // Each handler below is called exactly once, on the main loop (see YXClient.h):
    // no error for the service's return code 1; any other code sets the error
    // (YXClientErrorDomain, code = the return code); no answer, the 408 timeout.
    using GroupCreateHandler =
        std::function<void(const YXResponse* response, const YXError* error)>;
    // No error on success.
    using GroupHandler = std::function<void(const YXError* error)>;
    // The request that was sent, and no error on success.
    using GroupLeaveHandler = std::function<void(const YXRequest& request, const YXError* error)>;

    // Active groups that are not status groups, with their member numbers.
    std::vector<std::shared_ptr<YXGroup>> getGroups();
    std::vector<std::shared_ptr<YXGroup>> getStatusGroups();
    // nullptr when the read fails; an empty group when none has the id.
    std::shared_ptr<YXGroup> getGroup(std::string_view groupID);
    // Photo bytes, when given, are stored in "profile" and uploaded first;
    // `contentType` "image/png" or "image/jpeg" names the file's extension.
    // Without a photo `contentType` is not read: pass "". A creation takes no
    // members: the new group holds the user alone (as its admin); add the
    // members, by account id, with updateGroup_addMembers_completionHandler
    // once the handler (or "CreateGroupResponseNotification") gave the
    // group's kQZGroupID (`members`: YXNumber rows, each setNumber(account id)):
    //   store->createGroup_withDescription_andPhoto_contentType_completionHandler(
    //       "Team", std::nullopt, std::nullopt, "",
    //       [store, members](const YXResponse* r, const YXError* e) {
    //           if (!e && r)
    //               store->updateGroup_addMembers_completionHandler(
    //                   yx::getString(*r, kQZGroupID), members, nullptr);
    //       });
    void createGroup_withDescription_andPhoto_contentType_completionHandler(
        std::optional<std::string> name, std::optional<std::string> description,
        std::optional<std::vector<std::uint8_t>> photo, std::string_view contentType,
        GroupCreateHandler handler);
    // `photoPath`: a file to copy into "profile" and upload as the new photo;
    // without one the photo is cleared.
    void updateGroup_withName_description_photoUrl_completionHandler(
        std::optional<std::string> groupID, std::optional<std::string> name,
        std::optional<std::string> description, std::optional<std::filesystem::path> photoPath,
        GroupHandler handler);
    void updateGroup_addMembers_completionHandler(
        std::optional<std::string> groupID,
        std::optional<std::vector<std::shared_ptr<YXNumber>>> members, GroupHandler handler);
    void updateGroup_removeMember_completionHandler(std::optional<std::string> groupID,
                                                    std::optional<std::string> number,
                                                    GroupHandler handler);
    void updateGroup_addAdmin_completionHandler(std::optional<std::string> groupID,
                                                std::optional<std::string> number,
                                                GroupHandler handler);
    void updateGroup_removeAdmin_completionHandler(std::optional<std::string> groupID,
                                                   std::optional<std::string> number,
                                                   GroupHandler handler);
    void leaveGroup_completionHandler(std::optional<std::string> groupID,
                                      GroupLeaveHandler handler);
    void deleteGroup_completionHandler(std::optional<std::string> groupID, GroupHandler handler);
    // ---- Status groups: the audience of a status post (group status 2)

    // Asks for a status group (kind 31, 10-second timeout). Its successful
    // reply stores the group and fills it with the contacts whose status-privacy
    // mark is 0; the members' reply posts "YXStatusNotification" (no object,
    // the add-members request as user info).
    void createGroupforStatus_completionHandler(std::string_view name, GroupCreateHandler handler);
    // A status group made with kind 325 (no description, no audience fill).
    void createSelfGroupforStatus_completionHandler(std::string_view name,
                                                    GroupCreateHandler handler);
    void updateGroupforStatus_addMembers_completionHandler(std::string_view groupID,
                                                           const std::vector<std::string>& numbers,
                                                           GroupHandler handler);
    // Deletes the user's own post for its status group (kind 375, for
    // everyone), then the group (kind 33).
    void sendDeleteStatusGroupRequestToServerWith_messageID(std::string_view groupID,
                                                            std::string_view messageID);
    // The above after deleting the group here; posts "StatusDeleteNotification".
    // False when the group could not be deleted here (a full disk, another
    // process holding the file): it stays, nothing is sent or posted.
    bool deleteSelfUserStatusfromRemote_messageID(std::string_view groupID,
                                                  std::string_view messageID);
    // Deletes the message here (with its status group when it is a status
    // post); with `forRemote` also at the service, for an own status post only.
    // The rows go here first: false when they could not be deleted (a full
    // disk, another process holding the file, or the row's group could not be
    // read); the rows stay then and the service is not asked.
    bool deleteChat_forRemote(std::string_view messageID, bool forRemote);
    // One deletion request: kind 375 to a group (true) or 361 to a number.
    void deleteChat_messageID_ForGroup(std::string_view groupOrNumber, std::string_view messageID,
                                       bool group);
    // The service deletions of status posts go to the post's status group and
    // only for the user's own posts; other users' posts send nothing.
    void deleteStatusChatIDfromRemote(std::string_view messageID);
    // Deletes one status post at the service by those rules: the user's own post
    // goes to its status group (kind 375, for everyone) whichever member's number
    // is given, since the service deletes the post for its whole audience; other
    // users' posts, and ids with no stored post, send nothing. `forRemote` is not
    // read. The handler, when given, is called once on the main loop: with the
    // service's answer (no error for YXServiceReturnCode200Ok, else an error of
    // YXClientErrorDomain with the return code), or the request-timeout error
    // 408 when none comes (see YXClient.h); at once with an error of
    // YXClientErrorDomain code 3 when there is nothing of the user's to delete
    // (nothing is asked of the service then).
    void deleteChatforStatus_remoteNumber_forRemote_completionHandler(std::string_view messageID,
                                                                      std::string_view remoteNumber,
                                                                      bool forRemote,
                                                                      GroupHandler handler);
    void deleteAllChatforStatus(bool forRemote);
    void deleteStatusGroupIDfromRemote(std::string_view groupID);
    void deleteAllStatusGroupfromRemote();

    // Everyone may post (true) or only admins (false); no callback.
    void allowUsersToPostMessageWithGroupID_allow(std::string_view groupID, bool allow);

    // The group pull: after an activation ("PullGroupsPending" set) the first
    // active state asks for the user's groups and their details. The flag is
    // cleared only when the pull has completed, so a pull cut short by a lost
    // connection runs again at the next active state.
    void doPullGroups();
    void pullGroups();
    void pullGroupDetails(std::string_view groupID);
    // Downloads the group photo under `key` into "profile" (nothing for an
    // empty key or one that is no safe file name).
    void fetchProfileImageForGroup_withKey(std::string_view groupID, std::string_view key);
    // Does nothing.
    void refreshGroupWithID(std::string_view groupID);
    // Reads the groups known to lookupGroupsByID again from the local store.
    void loadGroups();
    // Detail replies the running pull still waits for.
    std::int64_t groupSyncCount() const;

    // ---- Records from the service (the link's thread)

    void onContactResponse(const YXResponse& response);        // 20, 22, 26, 28, 30
    void onUserJoinedRequest(const YXResponse& response);      // 5
    void onProfileUpdatedRequest(const YXResponse& response);  // 81
    void onGetProfileResponse(const YXResponse& response);     // 66
    void onPresenceUpdateRequest(const YXResponse& response);  // 293
    void onControlOptionResponse(const YXResponse& response);
    // Group replies and events (the kinds the link hands the contact delegate).
    void onContactGroupResponse(const YXResponse& response);
    // As above, for a record the link's dispatch met with a request of ours:
    // the request's completion comes beside the record.
    YX_HIDDEN void onContactResponse(yx::dispatch::Answer response);
    YX_HIDDEN void onContactGroupResponse(yx::dispatch::Answer response);
    // Applies a group's name, description and photo as an info-change event
    // does, without acknowledging anything; the link never calls it.
    void onGroupInfoUpdatedRequest(const YXResponse& response);

    // ---- State

    // 2 not yet determined, 0 denied or restricted, 1 granted.
    std::int64_t grantStatus() const;
    // False while a list is being built.
    bool contactReadCompleted() const;
    // Is-app-contact batches of the last discovery run not yet answered.
    std::int64_t requestCount() const;
    // Number of listed contacts.
    std::size_t contactCount() const;

    struct YX_HIDDEN Impl;

  private:
    // Kind 31 or 325 for a status group, with the 10-second creation timeout.
    YX_HIDDEN void sendStatusGroupCreation(std::int32_t kind, std::string_view name,
                                           GroupCreateHandler handler);
    // Kind 375 for everyone in the post's status group.
    YX_HIDDEN void sendStatusPostDeletion(std::string_view groupID, std::string_view messageID);
    friend class yx::contacts::ContactStoreFactory;
    YX_HIDDEN explicit YXContactStore(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};
