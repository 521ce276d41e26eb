// Groups: the operations the host calls, the group pull, group photos, and
// the entry of the service's group messages (the replies and events are in
// YXContactStore+GroupReplies.cpp and YXContactStore+GroupEvents.cpp).
//
// Replies and events run on the thread that holds the link's streams: store
// writes, acknowledgements, reloads and the requests they start happen there,
// in order. Only notifications and callbacks move to the main loop, each as its
// own task carrying the values it needs.
//
// Transactions: the creation answer, the pull answers and the block answers
// remove their transactions; the other answers leave theirs registered, so a
// repeated answer would find its request again. Every callback is therefore
// wrapped to run at most once.

#include "YXContactStore.h"

#include <YXErrorDomain.h>
#include <YXSettings.h>
#include <YXTimeText.h>
#include <yx/Platform.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "contacts/ContactStoreImpl.h"
#include "contacts/GroupSupport.h"
#include "link/LifeStamp.h"
#include "proto/WireValues.h"
#include "store/DocumentFiles.h"
#include "store/FileDownloads.h"
#include "store/HistoryRow.h"

namespace contacts = yx::contacts;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;
using Impl = YXContactStore::Impl;
using namespace yx::contacts::group;

namespace {

// Builds the group requests and sends them, and supplies the helpers that group reply and event
// code can use to acknowledge, store notices and announce changes. A host operation wraps its
// callback, puts it into the request dictionary itself, and registers that request under a new
// transaction id before sending, so an answer that finds the request also finds the callback. With
// a photo, the request waits for the upload and goes out from the upload's callback. An incoming
// group message is offered to the event handler first and becomes a reply only if no event claims
// it. The group map is shared under groupLock, while the sync count and pull number belong to the
// latest pull.
constexpr char kImagePng[] = "image/png";
constexpr char kImageJpeg[] = "image/jpeg";
constexpr char kNetworkDomain[] = "com.VudEVE.NetworkDomain";
// Used for creation only, with a retry count of 0; sendGroupRequest passes no timeout of its own
// when it registers a request.
constexpr std::int32_t kCreateTimeoutSeconds = 10;

// Keeps an absent argument distinct from an empty one: nullopt stays nullopt, while an empty
// string becomes a value holding an empty string.
template <typename T>
std::optional<yx::Value> opt(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    return yx::Value(*v);
}

// The callback shapes of the operations, kept in the request as its one
// completion handler, each called at most once.
yx::CompletionHandler onceHandler(yx::CompletionHandler h) {
    if (!h) return nullptr;
    // The flag is on the heap because the handler is copied along with the request that holds it.
    // Every copy points to the same flag, so calling two different copies still runs the callback
    // once.
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [h = std::move(h), called](const yx::Dictionary& d, const yx::Error* e) {
        // exchange returns the old value in one atomic step: the first caller gets false and runs
        // the callback, a second gets true and does nothing, even if both arrive at once on
        // different threads.
        if (!called->exchange(true)) h(d, e);
    };
}

yx::CompletionHandler wrap(YXContactStore::GroupHandler h) {
    // Tested before wrapping, because a lambda around an empty callback would itself count as set
    // and the later checks for a handler would take it for a real one.
    if (!h) return nullptr;
    return onceHandler([h = std::move(h)](const yx::Dictionary&, const yx::Error* e) { h(e); });
}

// Unlike the plain group callback, this one also hands the dictionary to the host.
yx::CompletionHandler wrap(YXContactStore::GroupLeaveHandler h) {
    if (!h) return nullptr;
    return onceHandler(
        [h = std::move(h)](const yx::Dictionary& request, const yx::Error* e) { h(request, e); });
}

yx::CompletionHandler wrap(YXContactStore::GroupCreateHandler h) {
    if (!h) return nullptr;
    return onceHandler([h = std::move(h)](const yx::Dictionary& reply, const yx::Error* e) {
        // The host gets either a reply or an error, with the reply null on error. The pointer
        // refers to the caller's dictionary, so the host may use it only during the call.
        h(e ? nullptr : &reply, e);
    });
}

// The operations list the handler last, so a missing one cannot cut off another entry.
std::optional<yx::Value> handlerValue(const yx::CompletionHandler& h) {
    if (!h) return std::nullopt;
    return yx::Value(h);
}

}  // namespace

// ---- Helpers

void Impl::sendGroupRequest(YXRequest request) {
    // The request must already carry its transaction id. The operations list it right after the
    // message type, ahead of the optional values, so a request whose group id is absent still has
    // it here.
    const auto id = *yx::getUInt64(request, kQZTransactionId);
    // Registered before it is sent: an answer may come in on the link's thread at once and must
    // find its request. The registry gets its own copy, which keeps the callback and the pull
    // number for that answer.
    registry.updateTransactID_withRequest(id, std::make_shared<YXRequest>(request));
    deps.send(request);
}

// A detail request; `pull` > 0 counts it in that pull.
void Impl::sendDetailRequest(std::string_view groupID, std::int64_t pull) {
    YXRequest request;
    request[kQZMessageType] = kinds::kPullMyGroupDetailsRqt;
    request[kQZTransactionId] = registry.generateTransactID();
    request[kQZGroupID] = std::string(groupID);
    // The number stays in the registered request, so the answer can be matched to the pull that
    // asked. With 0, as from pullGroupDetails, the key is left out and the request belongs to no
    // pull.
    if (pull > 0) request[kGroupPullKey] = pull;
    sendGroupRequest(std::move(request));
}

// Reduces the stored group type to the two values a notice row may carry: anything other than the
// status type counts as permanent.
std::int64_t Impl::noticeStatus(const std::string& groupID) {
    return store.getGroupTypeWith(groupID) == YXGroupStatusStatus ? YXGroupStatusStatus
                                                                  : YXGroupStatusPermanent;
}

// Each call makes a new message id, so the store cannot recognise a repeated notice by its id.
// Callers must avoid repeats themselves, as ensureGroup does by looking for the group first. False
// means that the row was not inserted.
bool Impl::addNotice(const std::string& groupID, const std::string& notice, std::int64_t status,
                     const std::string& member) {
    // A notice is outgoing and viewed, so that it never counts as unread.
    const std::string messageID = yx::platform::newUuid();
    const std::string when = yx::stringForCurrentTime();
    return yx::store::insertHistoryRow(store, {.shape = yx::store::RowShape::Text,
                                               .remoteNumber = groupID,
                                               .memberNumber = member,
                                               .recordType = YXRecordTypeInfo,
                                               .direction = YXHistoryDirectionOutgoing,
                                               .messageID = messageID,
                                               .startTime = when,
                                               .data = notice,
                                               .status = YXHistoryStatusViewed,
                                               .groupStatus = status})
        .ok();
}

// Builds the whole answer now, copying the event's transaction id, group id and the listed keys,
// and returns a step that only hands it over. The step owns its dictionary, so it can run after
// the event is gone.
Impl::InboundReply::Ack Impl::acknowledgement(
    const YXResponse& event, std::int32_t kind, std::initializer_list<const char*> eventKeys,
    std::optional<std::pair<const char*, yx::Value>> extra) const {
    Listed ack;
    ack.add(kQZMessageType, yx::Value(kind));
    const yx::Value* id = yx::find(event, kQZTransactionId);
    ack.add(kQZTransactionId, id ? std::optional<yx::Value>(*id) : std::nullopt);
    const yx::Value* group = yx::find(event, kQZGroupID);
    ack.add(kQZGroupID, group ? std::optional<yx::Value>(*group) : std::nullopt);
    for (const char* key : eventKeys) {
        const yx::Value* v = yx::find(event, key);
        ack.add(key, v ? std::optional<yx::Value>(*v) : std::nullopt);
    }
    if (extra) ack.add(extra->first, extra->second);
    ack.add(kQZReturnCode, yx::Value(std::int32_t{retcodes::k200Ok}));
    // Not registered: nothing answers an acknowledgement.
    return [request = ack.take()](Impl&, std::uint64_t) -> std::optional<yx::Dictionary> {
        // Both arguments go unused: the transaction id was already copied from the event, and
        // nothing has to be looked up when the step runs.
        return request;
    };
}

// An event without a photo key starts no download and leaves the group's download status as it is.
void Impl::fetchGroupPhoto(const YXResponse& event) {
    const std::string key = text(event, kQZProfilePicture);
    if (!key.empty()) owner().fetchProfileImageForGroup_withKey(text(event, kQZGroupID), key);
}

// Makes sure that the group has a row before an event is applied to it. True means that the group
// was already there, or that both its row and its "Created Group" notice were written now.
bool Impl::ensureGroup(const YXResponse& event) {
    const std::string groupID = text(event, kQZGroupID);
    const std::optional<bool> exists = store.groupExists(groupID);
    if (!exists) return false;  // a failed read is not "no group"
    if (*exists) return true;
    // The && fixes the order: the notice is tried only after the group row was stored, and a
    // failure of either makes the result false.
    return store.addGroup_withName_description_andPhoto(groupID, text(event, kQZGroupName),
                                                        text(event, kQZGroupDescription),
                                                        text(event, kQZProfilePicture)) &&
           addNotice(groupID, "Created Group", noticeStatus(groupID));
}

// Gathers copies of the values for the reload notification, so the task on the main loop does not
// depend on the event. The announcement text goes under the message type key, where a wire message
// has its number.
void Impl::announce(const std::string& announcement, const YXResponse& event,
                    std::initializer_list<const char*> lists) {
    Listed info;
    info.add(kQZMessageType, yx::Value(announcement));
    for (const char* key : {kQZRemoteNumber, kQZGroupID, kQZGroupName}) {
        const yx::Value* v = yx::find(event, key);
        info.add(key, v ? std::optional<yx::Value>(*v) : std::nullopt);
    }
    for (const char* key : lists) {
        const yx::Value* v = yx::find(event, key);
        info.add(key, v ? std::optional<yx::Value>(*v) : std::nullopt);
    }
    postOnMain(contacts::kReloadGroupInfoNotification, self, info.take());
}

// `then` runs at most once, with the stored key, or with nullopt when no transfer is installed or
// the upload failed. It does not run if the login ended meanwhile; `handler` gets the error
// instead, which is why it is passed separately from the request inside `then`. Without a
// transfer, `then` runs before this method returns.
void Impl::uploadGroupPhoto(const std::filesystem::path& path, const std::string& key,
                            const std::string& contentType, yx::CompletionHandler handler,
                            std::function<void(std::optional<std::string> key)> then) {
    if (!deps.groupPhotos) {
        YX_LOG("group photo %s: no transfer installed, sent without it", key.c_str());
        then(std::nullopt);
        return;
    }
    // The life stamp is taken as the upload starts, so the callback can tell whether the login
    // that began it is still the current one.
    deps.groupPhotos->uploadFile(
        path, key, contentType, 0,
        [then = std::move(then), handler = std::move(handler), life = yx::LifeStamp(deps.life),
         main = &mainLoop](const std::string& stored, yx::Status error) {
            // Tested before the error: ending a login cancels the upload, and that cancellation
            // would otherwise look like an ordinary failure and send the request without its
            // photo.
            if (!life.current()) {
                // Its login has ended (which cancels the upload): the request
                // would go out under the next login.
                YX_LOG("group photo upload ended with its login; request not sent");
                // The error is moved into the task because the handler receives a pointer to it,
                // and it must still exist when the main loop gets there.
                if (handler) main->post([handler, e = life.endedError()] { handler({}, &e); });
                return;
            }
            if (!error.ok()) {
                // The group goes without the photo rather than naming an object
                // that was never stored.
                YX_LOG("group photo upload failed (%lld %s); request sent without it",
                       static_cast<long long>(error.error().code), error.message().c_str());
                then(std::nullopt);
                return;
            }
            // Passes on the name that the transfer reports, not the key that was asked for.
            then(stored);
        });
}

// ---- Reads

void YXContactStore::loadGroups() {
    // The map is read before groupLock is taken, so other users of the lock wait only for the move
    // and not for the store. An installed fetchGroupMap replaces the store's own read.
    auto groups =
        impl_->deps.fetchGroupMap ? impl_->deps.fetchGroupMap() : impl_->store.fetchGroupMap();
    std::lock_guard lock(impl_->groupLock);
    impl_->groupMap = std::move(groups);
}

// Goes to the store on each call and not to groupMap, so the result does not depend on an earlier
// loadGroups.
std::vector<std::shared_ptr<YXGroup>> YXContactStore::getGroups() {
    return impl_->store.fetchGroups();
}

std::vector<std::shared_ptr<YXGroup>> YXContactStore::getStatusGroups() {
    return impl_->store.fetchGroupsforStatus();
}

std::shared_ptr<YXGroup> YXContactStore::getGroup(std::string_view groupID) {
    return impl_->store.fetchGroup(groupID);
}

std::int64_t YXContactStore::groupSyncCount() const {
    // An atomic read that needs no lock. pullGroups sets the count back to 0, so it speaks for the
    // latest pull and not for a total.
    return impl_->groupSyncCount.load();
}

// ---- Operations

void YXContactStore::createGroup_withDescription_andPhoto_contentType_completionHandler(
    std::optional<std::string> name, std::optional<std::string> description,
    std::optional<std::vector<std::uint8_t>> photo, std::string_view contentType,
    GroupCreateHandler handler) {
    YX_LOG("createGroup:withDescription:andPhoto:contentType:completionHandler:");
    Impl& d = *impl_;
    // Kept in a variable because it is needed twice: in the request, and later in `send` to
    // register that same request with its timeout.
    const auto id = d.registry.generateTransactID();
    Listed listed;
    listed.add(kQZMessageType, yx::Value(kinds::kCreateGroupRqt))
        .add(kQZTransactionId, yx::Value(id))
        .add(kQZGroupName, opt(name));
    YXRequest request = listed.take();
    // Set after the list is taken, so an absent description leaves out its own key and nothing
    // else.
    if (description) request[kQZGroupDescription] = *description;
    if (auto h = wrap(std::move(handler))) request[kQZCompletionHandler] = h;

    // An upload may finish after the store is gone. `send` therefore holds it weakly and does
    // nothing when it can no longer be locked.
    std::weak_ptr<YXContactStore> weak = weak_from_this();
    auto send = [weak, id](YXRequest r) {
        auto self = weak.lock();
        if (!self) return;
        Impl& i = *self->impl_;
        // One request object is shared by the registry and the timeout handler, so the handler
        // finds the callback in the very request that was registered.
        auto shared = std::make_shared<YXRequest>(r);
        YXIDGenerator* registry = &i.registry;
        yx::platform::RunLoop* main = &i.mainLoop;
        i.registry.updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
            id, shared, kCreateTimeoutSeconds, 0, [shared, registry, main, id](const YXError& e) {
                // Without a callback the request stays: a late reply still
                // creates the group and posts its notification.
                auto h = handlerOf(*shared);
                if (!h) return;
                // With a callback, the request is withdrawn first and the timeout reported
                // afterwards, so the host hears of the failure only once the request has been
                // given up.
                registry->withdraw(id, kinds::kCreateGroupRqt, e);
                main->post([h, e] { h({}, &e); });
            });
        i.deps.send(r);
    };

    // Only an absent photo takes this short way. An empty vector still counts as a photo and goes
    // through the file and the upload.
    if (!photo) {
        send(std::move(request));
        return;
    }
    // The name serves both as the file in the profile folder and as the storage key. "image/png"
    // gives the UUID plus ".png", "image/jpeg" the UUID plus ".jpg", and any other type the bare
    // UUID.
    std::string fileName = yx::platform::newUuid();
    if (contentType == kImagePng)
        fileName += ".png";
    else if (contentType == kImageJpeg)
        fileName += ".jpg";
    const std::filesystem::path path = d.profileFolder() / fileName;
    const std::string_view bytes(reinterpret_cast<const char*>(photo->data()), photo->size());
    // A failed write does not stop the creation; the result of the upload decides whether the
    // request names a photo.
    if (!yx::store::writeFile(path, bytes).ok())
        YX_LOG("group photo %s not written", fileName.c_str());
    // Taken out before the call below, because the request is moved into the continuation there
    // and function arguments have no fixed order of evaluation.
    auto ended = handlerOf(request);
    d.uploadGroupPhoto(
        path, fileName, std::string(contentType), std::move(ended),
        [request = std::move(request), send](std::optional<std::string> key) mutable {
            // Without a stored key the picture entry is left out altogether, and the group is
            // still created.
            if (key) request[kQZProfilePicture] = *key;
            send(std::move(request));
        });
}

void YXContactStore::updateGroup_withName_description_photoUrl_completionHandler(
    std::optional<std::string> groupID, std::optional<std::string> name,
    std::optional<std::string> description, std::optional<std::filesystem::path> photoPath,
    GroupHandler handler) {
    YX_LOG("updateGroup:withName:description:photoUrl:completionHandler:");
    Impl& d = *impl_;
    // The same wrapped handler goes into the request and to the upload. Its copies share one flag,
    // so the host is called once whichever of them reports first.
    const auto h = wrap(std::move(handler));
    Listed listed;
    listed.add(kQZMessageType, yx::Value(kinds::kUpdateGroupInfoRqt))
        .add(kQZTransactionId, yx::Value(d.registry.generateTransactID()))
        .add(kQZGroupID, opt(groupID))
        .add(kQZGroupName, opt(name))
        .add(kQZCompletionHandler, handlerValue(h));
    YXRequest request = listed.take();
    if (h) request[kQZCompletionHandler] = h;  // kept when the list was cut short
    if (description) request[kQZGroupDescription] = *description;

    // No new photo is sent as an empty picture string. That differs from a failed upload below,
    // where the picture key is missing from the request.
    if (!photoPath || photoPath->empty()) {
        request[kQZProfilePicture] = std::string();
        d.sendGroupRequest(std::move(request));
        return;
    }
    // The copy is named by its storage key, so that the stored photo name
    // finds it in "profile".
    const std::string key = yx::platform::newUuid();
    const std::filesystem::path copy = d.profileFolder() / key;
    if (const yx::Status copied = yx::store::copyFile(*photoPath, copy); !copied.ok())
        YX_LOG("group photo copy failed: %s", copied.message().c_str());
    std::weak_ptr<YXContactStore> weak = weak_from_this();
    d.uploadGroupPhoto(copy, key, kImagePng, h,
                       [weak, request = std::move(request)](std::optional<std::string> k) mutable {
                           auto self = weak.lock();
                           if (!self) return;
                           if (k) request[kQZProfilePicture] = *k;
                           self->impl_->sendGroupRequest(std::move(request));
                       });
}

// The listed requests of the member and admin operations.
static void sendMemberRequest(Impl& d, std::int32_t kind, const std::optional<std::string>& groupID,
                              std::optional<yx::Value> numbers, yx::CompletionHandler h) {
    // Two things vary between the callers: the message kind, and what goes under the phone numbers
    // key. Adding members passes a list there, while removing a member and both admin changes pass
    // a single string.
    Listed listed;
    listed.add(kQZMessageType, yx::Value(kind))
        .add(kQZTransactionId, yx::Value(d.registry.generateTransactID()))
        .add(kQZGroupID, opt(groupID))
        .add(kQZPhoneNumbers, std::move(numbers))
        .add(kQZCompletionHandler, handlerValue(h));
    YXRequest request = listed.take();
    if (h) request[kQZCompletionHandler] = h;
    d.sendGroupRequest(std::move(request));
}

void YXContactStore::updateGroup_addMembers_completionHandler(
    std::optional<std::string> groupID,
    std::optional<std::vector<std::shared_ptr<YXNumber>>> members, GroupHandler handler) {
    YX_LOG("updateGroup:addMembers:completionHandler:");
    std::optional<yx::Value> numbers;
    // An absent vector leaves `numbers` without a value, while an empty vector gives an empty
    // list.
    if (members) {
        yx::List list;
        // Null entries are skipped, but a contact without a number still adds an empty string.
        // Three entries, one of them null and one without a number, give a list of two.
        for (const auto& n : *members)
            if (n) list.emplace_back(n->number().value_or(std::string()));
        numbers = yx::Value(std::move(list));
    }
    sendMemberRequest(*impl_, kinds::kAddUsersToGroupRqt, groupID, std::move(numbers),
                      wrap(std::move(handler)));
}

void YXContactStore::updateGroup_removeMember_completionHandler(std::optional<std::string> groupID,
                                                                std::optional<std::string> number,
                                                                GroupHandler handler) {
    YX_LOG("updateGroup:removeMember:completionHandler:");
    sendMemberRequest(*impl_, kinds::kDelUsersToGroupRqt, groupID, opt(number),
                      wrap(std::move(handler)));
}

void YXContactStore::updateGroup_addAdmin_completionHandler(std::optional<std::string> groupID,
                                                            std::optional<std::string> number,
                                                            GroupHandler handler) {
    sendMemberRequest(*impl_, kinds::kAddAdminsToGroupRqt, groupID, opt(number),
                      wrap(std::move(handler)));
}

void YXContactStore::updateGroup_removeAdmin_completionHandler(std::optional<std::string> groupID,
                                                               std::optional<std::string> number,
                                                               GroupHandler handler) {
    sendMemberRequest(*impl_, kinds::kDelAdminsToGroupRqt, groupID, opt(number),
                      wrap(std::move(handler)));
}

void YXContactStore::leaveGroup_completionHandler(std::optional<std::string> groupID,
                                                  GroupLeaveHandler handler) {
    Impl& d = *impl_;
    const auto h = wrap(std::move(handler));
    Listed listed;
    listed.add(kQZMessageType, yx::Value(kinds::kExitFromGroupRqt))
        .add(kQZTransactionId, yx::Value(d.registry.generateTransactID()))
        .add(kQZLoginId, opt(YXSettings::getLoginId()))
        .add(kQZGroupID, opt(groupID))
        .add(kQZCompletionHandler, handlerValue(h));
    YXRequest request = listed.take();
    if (h) request[kQZCompletionHandler] = h;
    d.sendGroupRequest(std::move(request));
}

void YXContactStore::deleteGroup_completionHandler(std::optional<std::string> groupID,
                                                   GroupHandler handler) {
    yx::platform::console("delete group request ");
    Impl& d = *impl_;
    const auto h = wrap(std::move(handler));
    Listed listed;
    listed.add(kQZMessageType, yx::Value(kinds::kDeleteGroupRqt))
        .add(kQZTransactionId, yx::Value(d.registry.generateTransactID()))
        .add(kQZGroupID, opt(groupID))
        .add(kQZCompletionHandler, handlerValue(h));
    YXRequest request = listed.take();
    if (h) request[kQZCompletionHandler] = h;
    d.sendGroupRequest(std::move(request));
}

// There is no callback, so the call itself reports nothing to the host. The registered request
// keeps the group id and the chosen status for the answer to refer to.
void YXContactStore::allowUsersToPostMessageWithGroupID_allow(std::string_view groupID,
                                                              bool allow) {
    Impl& d = *impl_;
    YXRequest request;
    request[kQZTransactionId] = d.registry.generateTransactID();
    request[kQZMessageType] = kinds::kSetGroupPermissionsReq;
    request[kQZGroupID] = std::string(groupID);
    request[kQZGroupStatus] =
        static_cast<std::int32_t>(allow ? YXGroupStatusPermanent : YXGroupStatusNotification);
    d.sendGroupRequest(std::move(request));
}

// ---- Pull and photos

void YXContactStore::doPullGroups() {
    yx::platform::console("fetching Groups");
    std::weak_ptr<YXContactStore> weak = weak_from_this();
    impl_->background.post([weak] {
        auto self = weak.lock();
        // The flag is read when the task runs, not when it is posted, so a pull completed in
        // between makes this a no-op. Because starting a pull does not clear the flag, two calls
        // made while it is set start two pulls.
        if (!self || !YXSettings::getPullGroupPending()) return;
        yx::platform::console("fetching pullGroups");
        // The flag stays set until the pull completes (an empty list, or the
        // last detail reply of this pull).
        self->pullGroups();
    });
}

void YXContactStore::pullGroups() {
    yx::platform::console("pullGroups request sent");
    Impl& d = *impl_;
    d.groupSyncCount = 0;
    // Gives each pull its own number, so answers to an older one can be told apart. If the last
    // pull was 3, this one is 4, and a detail request that carries 3 does not belong to it.
    const std::int64_t pull = ++d.groupPullNumber;
    YXRequest request;
    request[kQZMessageType] = kinds::kPullMyGroupListRqt;
    request[kQZTransactionId] = d.registry.generateTransactID();
    // The same key that sendDetailRequest sets, so the list request and the detail requests of one
    // pull can share a number.
    request[kGroupPullKey] = pull;
    d.sendGroupRequest(std::move(request));
}

void YXContactStore::pullGroupDetails(std::string_view groupID) {
    impl_->sendDetailRequest(groupID, 0);
}

void YXContactStore::refreshGroupWithID(std::string_view) {}

void YXContactStore::fetchProfileImageForGroup_withKey(std::string_view groupID,
                                                       std::string_view key) {
    // An empty key leaves the download status untouched, whereas a refused key below resets it to
    // none.
    if (key.empty()) return;
    Impl& d = *impl_;
    // Copied because the caller's view may no longer be valid when the download's callback uses
    // the id.
    const std::string id(groupID);
    // The key came from the service: only the strict form names a file, and
    // never the user's own photo.
    const auto picture = d.files().receivedPicture(key, false);
    if (!picture || !d.deps.groupPhotos) {
        YX_LOG("group photo of %s not fetched: %s", id.c_str(),
               d.deps.groupPhotos ? "refused key" : "no transfer installed");
        (void)d.store.updateGroup_downloadStatus(id, YXDownloadStatusNone);  // logged on failure
        return;
    }
    std::weak_ptr<YXContactStore> weak = weak_from_this();
    d.deps.groupPhotos->downloadFile(
        std::string(key), *picture, kImagePng, 0, [weak, id](yx::Status error) {
            auto self = weak.lock();
            if (!self) return;
            Impl& i = *self->impl_;
            // A busy fetch is not treated as a failed one: the status stays as it is, neither
            // reset nor marked as downloaded.
            if (!error.ok() && yx::store::isFetchBusy(error.error())) return;
            if (!error.ok()) {
                (void)i.store.updateGroup_downloadStatus(id, YXDownloadStatusNone);  // logged
                return;
            }
            // Not marked, the photo is fetched again by the next pull.
            if (!i.store.updateGroup_downloadStatus(id, YXDownloadStatusDownloaded)) return;
            // Reached only after the downloaded status was stored, so a host that reloads on this
            // notification finds it in the store.
            i.postOnMain(contacts::kReloadGroupInfoNotification, self.get());
        });
}

// ---- The handler

void YXContactStore::onContactGroupResponse(const YXResponse& r) {
    // Wraps a plain response so that both forms of the call follow the same path.
    onContactGroupResponse(yx::dispatch::Answer(r));
}

// Taken by value because an unclaimed answer is moved on to the reply handler, which becomes its
// owner. The event handler sees it before that move, and nothing may read it afterwards.
void YXContactStore::onContactGroupResponse(yx::dispatch::Answer r) {
    YX_LOG("::VUDEVE:: onContactGroupResponse is %s", yx::describe(r).c_str());
    YX_LOG("onContactGroupResponse type: %d id : %lld returncode : %d",
           yx::getInt32(r, kQZMessageType).value_or(0),
           static_cast<long long>(yx::getInt64(r, kQZTransactionId).value_or(0)),
           yx::getInt32(r, kQZReturnCode).value_or(0));
    // Pushed events (YXContactStore+GroupEvents.cpp), else answers to our
    // requests (YXContactStore+GroupReplies.cpp).
    if (!impl_->handleGroupEvent(r)) impl_->handleGroupReply(std::move(r));
}
