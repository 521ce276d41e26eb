#pragma once
// The private state of YXContactStore, shared by the files it is split into.
//
// Lock order: contactLock, then the local store's mutex (the import reads and
// writes the store while it holds contactLock). Nothing is posted, and no host
// code but the address book's enumeration runs, under contactLock. Both
// contactLock and pipelineLock are taken through yx::log::LockedLogging, so log
// lines under them reach the host's sink after the unlock.

#include <YXClient.h>
#include <YXContactStore.h>
#include <YXErrorDomain.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contacts/ContactStoreFactory.h"
#include "contacts/NumberIndex.h"
#include "dispatch/Answer.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "store/ContactDirectory.h"
#include "store/DocumentFiles.h"
#include "store/InboundGate.h"
#include "store/PeerAuthority.h"
#include "store/StatusRemote.h"

namespace yx::contacts {

// Notification names of the contact store.
inline constexpr char kReloadContactsNotification[] = "ReloadContactsNotification";
inline constexpr const auto& kContactSyncCompletedNotification =
    kYXContactSyncCompletedNotification;
inline constexpr const auto& kContactSyncFailedNotification = kYXContactSyncFailedNotification;
// The reasons "ContactSyncFailedNotification" gives.
inline constexpr char kAccessRestricted[] = "Address book access restricted";
inline constexpr char kAccessDenied[] = "Address book access denied";
inline constexpr char kAccessRefused[] = "Address book access refused";
inline constexpr char kAddressBookReadFailed[] = "Address book read failed";
inline constexpr char kContactUpdatedNotification[] = "ContactUpdatedNotification";
inline constexpr const auto& kPresenceNotification = kYXPresenceNotification;
inline constexpr char kReloadGroupInfoNotification[] = "ReloadGroupInfoNotification";
inline constexpr char kAddressBookChangedNotification[] = "CNContactStoreDidChangeNotification";
inline constexpr const auto& kAppStateNotification = kYXAppStateNotification;

// Batches of numbers sent in one add or is-app-contact request.
inline constexpr std::size_t kBatchSize = 100;
// The brand PIN of builds without a brand: no PIN and no OS type are sent.
inline constexpr char kNoBrandPin[] = "73615";
// Address-book changes are acted on at most once in this window.
inline constexpr auto kChangeWindow = std::chrono::seconds(18);

inline constexpr char kCreateGroupResponseNotification[] = "CreateGroupResponseNotification";
inline constexpr char kGroupModifiedResponseNotification[] = "GroupModifiedResponseNotification";

// Where the local store sends its status-post deletions at the service:
// forwards to the contact store while it lives.
class StatusRemoteAdapter final : public yx::store::StatusRemote {
  public:
    explicit StatusRemoteAdapter(std::weak_ptr<YXContactStore> s) : store_(std::move(s)) {}
    void sendDeleteStatusGroupRequestToServerWith_messageID(std::string_view groupID,
                                                            std::string_view messageID) override;
    void deleteAllChatforStatus(bool forRemote) override;
    void deleteAllStatusGroupfromRemote() override;

  private:
    std::weak_ptr<YXContactStore> store_;
};

// The contact directory the local store reads names through: forwards to the
// contact store while it lives.
class DirectoryAdapter final : public yx::store::ContactDirectory {
  public:
    explicit DirectoryAdapter(std::weak_ptr<YXContactStore> s) : store_(std::move(s)) {}
    std::shared_ptr<YXContact> lookupContactsByNumber(std::string_view number) override {
        auto s = store_.lock();
        return s ? s->lookupContactsByNumber(number) : nullptr;
    }
    std::shared_ptr<YXGroup> lookupGroupsByID(std::string_view groupID) override {
        auto s = store_.lock();
        return s ? s->lookupGroupsByID(groupID) : nullptr;
    }

  private:
    std::weak_ptr<YXContactStore> store_;
};

}  // namespace yx::contacts

struct YXContactStore::Impl {
    explicit Impl(yx::contacts::ContactStoreCollaborators c);

    yx::contacts::ContactStoreCollaborators deps;
    YXDataStore& store;
    YXIDGenerator& registry;
    yx::platform::NotificationCenter& center;
    yx::platform::RunLoop& mainLoop;
    yx::platform::BackgroundQueue& background;

    // The contact list. contactMap: number text -> index in contactArray.
    mutable std::mutex contactLock;  // through yx::log::LockedLogging only
    std::vector<std::shared_ptr<YXContact>> contactArray;
    yx::contacts::NumberIndex contactMap;
    // Numbers an add by id is storing (guarded by contactLock): a second add of
    // one of them meanwhile adds nothing, as it would once the row is stored.
    std::unordered_set<std::string> addsUnderWay;
    std::atomic<bool> contactReadCompleted{false};

    mutable std::mutex groupLock;  // guards groupMap only
    std::map<std::string, std::shared_ptr<YXGroup>> groupMap;

    std::atomic<std::int64_t> grantStatus{2};

    // One pipeline run at a time.
    std::mutex pipelineLock;  // through yx::log::LockedLogging only
    // Transaction ids of the batch-form is-app-contact requests that the last
    // discovery run sent and that are not yet answered successfully.
    mutable std::mutex discoveryLock;  // guards discoveryIds only
    std::unordered_set<std::uint64_t> discoveryIds;

    // Numbers ("+" form) with a block request on its way: the sync keeps their
    // rows and the blocked-list pull leaves them, until the reply.
    mutable std::mutex blockLock;  // guards blocksUnderWay only
    std::unordered_map<std::string, int> blocksUnderWay;
    bool isBlockUnderWay(const std::string& plusNumber) const;

    // Address-book changes: main loop only.
    std::optional<yx::platform::TimePoint> lastNotifyTime;
    yx::platform::TimerId deferredReread = 0;
    std::atomic<bool> changeObserverInstalled{false};

    std::shared_ptr<yx::contacts::DirectoryAdapter> directory;
    std::shared_ptr<yx::contacts::StatusRemoteAdapter> statusRemote;
    yx::platform::ObserverToken appStateToken = 0;
    yx::platform::ObserverToken changeToken = 0;

    YXContactStore* self = nullptr;  // the owner, set by its constructor
    YXContactStore& owner() const { return *self; }

    // ---- Helpers

    // Registers the request under a new transaction id and sends it (unless
    // `send` is false: then it is only built). Returns the id.
    std::uint64_t sendRegistered(YXRequest request, bool send = true);
    // Posts `name` (sender: `owner`) on the main loop.
    void postOnMain(std::string name, const void* owner, yx::Dictionary userInfo = {});
    bool nativeContactsEnabled() const;
    bool notSyncToServer() const;
    std::int64_t clientState() const;

    // ---- Steps (see the .cpp files)

    void handleAddressBookChange(const yx::platform::Notification& n);
    // See ContactStoreFactory::startOver.
    void startOver();
    void accessGranted();
    void importAddressBook();
    static bool isListedIn(const YXContact::Numbers& list, const std::string& number);
    // Under contactLock (the caller's): every listed contact with a number that
    // `match` accepts is replaced by a new contact whose accepted numbers are new
    // objects that `change` was applied to. Listed objects are never written.
    void patchListed(const std::function<bool(const YXNumber&)>& match,
                     const std::function<void(YXNumber&)>& change);
    struct Extra {
        std::string sip, mobile, email;
    };
    [[nodiscard]] bool addById(std::string_view number, std::optional<Extra> extra);

    void runPipeline();
    void markDeletedContacts();
    void syncContactsToServer();
    void addContactsToServer(std::vector<std::string> numbers, std::vector<std::int64_t> types);
    void deleteContactFromServer(std::string_view number);
    void checkForQuelnetUsers();
    void checkForAppContact(std::string_view number);
    void fetchProfileDetails();
    void fetchProfileImageForNumber(const std::string& number, const std::string& key);
    void applyIsAppContactReply(const YXResponse& reply, const YXRequest& request);
    void block(std::string_view number, bool block, BlockHandler handler);
    void applyBlockReply(std::int32_t kind, std::int64_t rc, const YXRequest& request,
                         yx::Completion done);
    void applyProfile(const std::string& number, const YXResponse& profile);
    // The writes of applyProfile; false when one failed. Inside a batch, the
    // profile is stored whole or not at all.
    [[nodiscard]] bool storeProfile(const std::string& number, const YXResponse& profile);
    // The download of the profile's picture, when it names one (after storeProfile).
    void fetchProfilePicture(const std::string& number, const YXResponse& profile);
    void requestProfile(const std::string& number);

    // ---- Inbound records and the gate (YXContactStore+Profiles.cpp)

    // What a pushed record's store step returns: the results of its writes and
    // what to send (acknowledgement, follow-up requests, notifications).
    using InboundReply = yx::store::InboundReply<Impl>;
    // A pushed record's store step: it reads only the record and the store,
    // so that it can run again.
    using InboundStep = std::function<InboundReply(Impl&, const YXResponse& push)>;
    // The one place the pushes of this store (users, profiles, group events)
    // are acknowledged: `step`'s reply goes out on the calling thread (the
    // link's) only when every write committed. Otherwise nothing goes out,
    // and the step runs again in the retry (when there is one) until it
    // stores, or the service delivers the record again. A record stored once
    // is only acknowledged when it comes again. `what` names it in the log.
    void passInbound(const YXResponse& push, std::string what, InboundStep step);
    // The one way out for this store's acknowledgements, which only the
    // inbound gate makes.
    void sendAcknowledgement(const yx::Acknowledgement& acknowledgement) const;
    InboundReply onUserJoined(const YXResponse& push);      // 5
    InboundReply onProfileChanged(const YXResponse& push);  // 81

    // ---- Groups (YXContactStore+Groups.cpp and the group files beside it)

    // Detail replies the running pull waits for, and which pull that is: its
    // detail requests carry the pull's number, so other detail replies (a
    // refresh after members were added) do not count.
    std::atomic<std::int64_t> groupSyncCount{0};
    std::atomic<std::int64_t> groupPullNumber{0};

    // The files of the documents folder (pictures in "profile").
    yx::store::DocumentFiles& files() const { return yx::store::DocumentFiles::of(deps.documents); }
    std::filesystem::path profileFolder() const { return files().profile(); }
    // Registers (with the handler kept, whatever the cut) and sends.
    void sendGroupRequest(YXRequest request);
    // A detail request; `pull` > 0 counts it in that pull.
    void sendDetailRequest(std::string_view groupID, std::int64_t pull);

    // Replies to our group requests, by kind (YXContactStore+GroupReplies.cpp);
    // each route gets the request's completion beside it, to call once.
    void handleGroupReply(yx::dispatch::Answer r);
    void applyCreateReply(const YXResponse& reply, const YXRequest& request, yx::Completion done);
    void applyGroupListReply(const YXResponse& reply, const YXRequest& request,
                             yx::Completion done);
    void applyInfoUpdateReply(const YXResponse& reply, const YXRequest& request,
                              yx::Completion done);
    void applyMembersAddedReply(const YXResponse& reply, const YXRequest& request,
                                yx::Completion done);
    void applyMemberRemovedReply(const YXResponse& reply, const YXRequest& request,
                                 yx::Completion done);
    void applyAdminAddedReply(const YXResponse& reply, const YXRequest& request,
                              yx::Completion done);
    void applyAdminRemovedReply(const YXResponse& reply, const YXRequest& request,
                                yx::Completion done);
    void applyLeaveReply(const YXResponse& reply, const YXRequest& request, yx::Completion done);
    void applyDeleteReply(const YXResponse& reply, const YXRequest& request, yx::Completion done);
    void applyPermissionsReply(const YXResponse& reply, const YXRequest& request,
                               yx::Completion done);
    // A successful answer's group writes, in one transaction, through the
    // answers' gate: kept and written again when they fail (the service never
    // sends the answer again); `stored`, then the request's handler with
    // `argument`, follow only once they are stored, and the handler hears an
    // error when they cannot be kept.
    void applyKept(const char* what, const YXRequest& request, yx::Completion done,
                   std::function<bool(Impl&)> writes, std::function<void(Impl&)> stored,
                   yx::Dictionary argument = {});

    // Events the service pushes, by kind (YXContactStore+GroupEvents.cpp);
    // false when the message is none of them. Each handler stores the event
    // and returns what to send; handleGroupEvent hands that to the inbound
    // gate, which sends it only when the writes committed.
    using GroupEventReply = InboundReply;
    bool handleGroupEvent(const YXResponse& r);
    // A peer's group event of `change`, applied by `apply` when the authority
    // allows it; acknowledged and not applied when it refuses.
    GroupEventReply peerEvent(const YXResponse& event, yx::store::GroupChange change,
                              GroupEventReply (Impl::*apply)(const YXResponse& event));
    GroupEventReply onMembersAddedEvent(const YXResponse& event);
    GroupEventReply onMembersRemovedEvent(const YXResponse& event);
    GroupEventReply onAdminsChangedEvent(const YXResponse& event);
    GroupEventReply onMembersExitedEvent(const YXResponse& event);
    GroupEventReply onGroupDeletedEvent(const YXResponse& event);
    GroupEventReply onGroupInfoEvent(const YXResponse& event);
    GroupEventReply onDeleteGroupEvent(const YXResponse& event);
    GroupEventReply onPermissionsEvent(const YXResponse& event);
    // The blocked lists pulled at login (400 numbers, 398 groups), in
    // YXContactStore+Sync.cpp beside blocking.
    GroupEventReply onBlockedListEvent(const YXResponse& event);
    // A group's name, description and photo key as an info change gives them;
    // false when a write failed.
    [[nodiscard]] bool storeGroupInfo(const YXResponse& event);
    void fetchChangedGroupPhoto(const YXResponse& event);

    // A new status group gets the contacts whose status-privacy mark is 0 (kind 37).
    void fillStatusAudience(const std::string& groupID);
    // Answers to a status group made with kind 325 (YXContactStore+Status.cpp).
    void applySelfGroupCreated(const YXResponse& reply, const YXRequest& request,
                               yx::Completion done);
    void applyDetailsReply(const YXResponse& reply, const YXRequest& request, yx::Completion done);
    // Whether the notice row was stored.
    [[nodiscard]] bool addNotice(const std::string& groupID, const std::string& text,
                                 std::int64_t status, const std::string& member = {});
    std::int64_t noticeStatus(const std::string& groupID);
    // The event's acknowledgement, for the gate to hand to the link (not
    // registered): the kind, the event's id and group, the event's values
    // under `eventKeys`, `extra`, and return code 1; a missing value ends the list.
    InboundReply::Ack acknowledgement(
        const YXResponse& event, std::int32_t kind,
        std::initializer_list<const char*> eventKeys = {},
        std::optional<std::pair<const char*, yx::Value>> extra = std::nullopt) const;
    // Stores the event's group (with its "Created Group" notice) unless it is
    // stored already; false when a read or a write failed.
    [[nodiscard]] bool ensureGroup(const YXResponse& event);
    void fetchGroupPhoto(const YXResponse& event);
    void announce(const std::string& text, const YXResponse& event,
                  std::initializer_list<const char*> lists);
    // Uploads a group's photo, then `then` sends the request (with the key,
    // or without the photo when the upload failed). When the login that asked
    // has ended meanwhile, nothing is sent and `handler` hears why.
    void uploadGroupPhoto(const std::filesystem::path& path, const std::string& key,
                          const std::string& contentType, yx::CompletionHandler handler,
                          std::function<void(std::optional<std::string> key)> then);
};
