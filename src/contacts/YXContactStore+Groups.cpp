// Groups: the operations the host calls, the replies and events the service
// sends, the group pull, and group photos.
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
#include <fstream>
#include <system_error>
#include <utility>

#include "contacts/ContactStoreImpl.h"
#include "store/FileDownloads.h"

namespace contacts = yx::contacts;
namespace kinds = yx::kinds;
using Impl = YXContactStore::Impl;

namespace {

constexpr char kImagePng[] = "image/png";
constexpr char kImageJpeg[] = "image/jpeg";
constexpr char kNetworkDomain[] = "com.VudEVE.NetworkDomain";
// Marks the requests of one group pull with the pull's number. Never sent on
// the wire: the link encodes only the keys a kind reads.
constexpr char kGroupPullKey[] = "groupPullNumber";
constexpr std::int32_t kCreateTimeoutSeconds = 10;

std::string ownNumber() {
    return YXSettings::getLoginId().value_or(std::string());
}

std::string text(const yx::Dictionary& d, const char* key) {
    return yx::getString(d, key).value_or(std::string());
}

// A list of strings under the key; anything else reads as empty.
std::vector<std::string> strings(const yx::Dictionary& d, const char* key) {
    std::vector<std::string> out;
    const yx::Value* v = yx::find(d, key);
    if (!v || !v->listPtr()) return out;
    for (const auto& e : *v->listPtr())
        if (const std::string* s = e.stringPtr()) out.push_back(*s);
    return out;
}

bool containsText(const std::string& s, std::string_view part) {
    return s.find(part) != std::string::npos;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    for (const auto& e : list)
        if (e == value) return true;
    return false;
}

// The pattern with its one "%@" filled.
std::string format1(std::string_view pattern, const std::string& value) {
    const auto at = pattern.find("%@");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string out(pattern.substr(0, at));
    out += value;
    out += pattern.substr(at + 2);
    return out;
}

// Builds a request from pairs in order: a missing value leaves out its pair
// and every later one.
class Listed {
  public:
    Listed& add(const char* key, std::optional<yx::Value> value) {
        if (open_ && value)
            request_[key] = std::move(*value);
        else
            open_ = false;
        return *this;
    }
    YXRequest take() { return std::move(request_); }

  private:
    YXRequest request_;
    bool open_ = true;
};

template <typename T>
std::optional<yx::Value> opt(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    return yx::Value(*v);
}

// The callback shapes of the operations, kept in the request as its one
// completion handler, each called at most once.
yx::CompletionHandler onceHandler(yx::CompletionHandler h) {
    if (!h) return nullptr;
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [h = std::move(h), called](const yx::Dictionary& d, const yx::Error* e) {
        if (!called->exchange(true)) h(d, e);
    };
}

yx::CompletionHandler wrap(YXContactStore::GroupHandler h) {
    if (!h) return nullptr;
    return onceHandler([h = std::move(h)](const yx::Dictionary&, const yx::Error* e) { h(e); });
}

yx::CompletionHandler wrap(YXContactStore::GroupLeaveHandler h) {
    if (!h) return nullptr;
    return onceHandler(
        [h = std::move(h)](const yx::Dictionary& request, const yx::Error* e) { h(request, e); });
}

yx::CompletionHandler wrap(YXContactStore::GroupCreateHandler h) {
    if (!h) return nullptr;
    return onceHandler([h = std::move(h)](const yx::Dictionary& reply, const yx::Error* e) {
        h(e ? nullptr : &reply, e);
    });
}

std::optional<yx::Value> handlerValue(const yx::CompletionHandler& h) {
    if (!h) return std::nullopt;
    return yx::Value(h);
}

yx::CompletionHandler handlerOf(const YXRequest& request) {
    const yx::Value* v = yx::find(request, kQZCompletionHandler);
    const yx::CompletionHandler* h = v ? v->handlerPtr() : nullptr;
    return h ? *h : nullptr;
}

// Writes the bytes to `path` through a temporary file and a rename.
bool writeAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path temp = path.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) std::filesystem::remove(temp, ec);
    return !ec;
}

}  // namespace

// ---- Helpers

void Impl::sendGroupRequest(YXRequest request) {
    const auto id = *yx::getUInt64(request, kQZTransactionId);
    registry.updateTransactID_withRequest(id, std::make_shared<YXRequest>(request));
    deps.send(request);
}

// Calls the request's callback on the main loop with `argument` and the error.
static void callBack(Impl& impl, const YXRequest& request, yx::Dictionary argument,
                     std::optional<YXError> error) {
    auto h = handlerOf(request);
    if (!h) return;
    impl.mainLoop.post([h = std::move(h), argument = std::move(argument), error] {
        h(argument, error ? &*error : nullptr);
    });
}

static std::optional<YXError> failure(std::int64_t rc, const char* textOnFailure) {
    if (rc == 1) return std::nullopt;
    return YXError{YXClientErrorDomain, rc, textOnFailure};
}

std::int64_t Impl::noticeStatus(const std::string& groupID) {
    return store.getGroupTypeWith(groupID) == 2 ? 2 : 0;
}

void Impl::addNotice(const std::string& groupID, const std::string& notice, std::int64_t status,
                     const std::string& member) {
    store.addHistoryRecord_sentToNumber_forInfo_timestamp_groupStatusType_memberNumber(
        yx::platform::newUuid(), groupID, notice, yx::stringForCurrentTime(), status, member);
}

void Impl::acknowledge(const YXResponse& event, std::int32_t kind,
                       std::initializer_list<const char*> eventKeys,
                       std::optional<std::pair<const char*, yx::Value>> extra) {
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
    ack.add(kQZReturnCode, yx::Value(1));
    deps.send(ack.take());  // not registered: nothing answers an acknowledgement
}

void Impl::fetchGroupPhoto(const YXResponse& event) {
    const std::string key = text(event, kQZProfilePicture);
    if (!key.empty()) owner().fetchProfileImageForGroup_withKey(text(event, kQZGroupID), key);
}

void Impl::ensureGroup(const YXResponse& event) {
    const std::string groupID = text(event, kQZGroupID);
    if (store.isGroupExists(groupID)) return;
    store.addGroup_withName_description_andPhoto(groupID, text(event, kQZGroupName),
                                                 text(event, kQZGroupDescription),
                                                 text(event, kQZProfilePicture));
    addNotice(groupID, "Created Group", noticeStatus(groupID));
}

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

void Impl::uploadGroupPhoto(const std::filesystem::path& path, const std::string& key,
                            const std::string& contentType,
                            std::function<void(std::optional<std::string> key)> then) {
    if (!deps.groupPhotos) {
        YX_LOG("group photo %s: no transfer installed, sent without it", key.c_str());
        then(std::nullopt);
        return;
    }
    deps.groupPhotos->uploadFile(
        path, key, contentType, 0,
        [then = std::move(then)](const std::string& stored, std::optional<YXError> error) {
            if (error) {
                // The group goes without the photo rather than naming an object
                // that was never stored.
                YX_LOG("group photo upload failed (%lld %s); request sent without it",
                       static_cast<long long>(error->code), error->description.c_str());
                then(std::nullopt);
                return;
            }
            then(stored);
        });
}

// ---- Reads

void YXContactStore::loadGroups() {
    auto groups =
        impl_->deps.fetchGroupMap ? impl_->deps.fetchGroupMap() : impl_->store.fetchGroupMap();
    std::lock_guard lock(impl_->groupLock);
    impl_->groupMap = std::move(groups);
}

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
    return impl_->groupSyncCount.load();
}

// ---- Operations

void YXContactStore::createGroup_withDescription_andPhoto_contentType_completionHandler(
    std::optional<std::string> name, std::optional<std::string> description,
    std::optional<std::vector<std::uint8_t>> photo, std::string_view contentType,
    GroupCreateHandler handler) {
    YX_LOG("createGroup:withDescription:andPhoto:contentType:completionHandler:");
    Impl& d = *impl_;
    const auto id = d.registry.generateTransactID();
    Listed listed;
    listed.add(kQZMessageType, yx::Value(kinds::kCreateGroupRqt))
        .add(kQZTransactionId, yx::Value(id))
        .add(kQZGroupName, opt(name));
    YXRequest request = listed.take();
    if (description) request[kQZGroupDescription] = *description;
    if (auto h = wrap(std::move(handler))) request[kQZCompletionHandler] = h;

    std::weak_ptr<YXContactStore> weak = weak_from_this();
    auto send = [weak, id](YXRequest r) {
        auto self = weak.lock();
        if (!self) return;
        Impl& i = *self->impl_;
        auto shared = std::make_shared<YXRequest>(r);
        YXIDGenerator* registry = &i.registry;
        yx::platform::RunLoop* main = &i.mainLoop;
        i.registry.updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
            id, shared, kCreateTimeoutSeconds, 0, [shared, registry, main, id](const YXError& e) {
                // Without a callback the request stays: a late reply still
                // creates the group and posts its notification.
                auto h = handlerOf(*shared);
                if (!h) return;
                registry->removeTransactID(id);
                main->post([h, e] { h({}, &e); });
            });
        i.deps.send(r);
    };

    if (!photo) {
        send(std::move(request));
        return;
    }
    std::string fileName = yx::platform::newUuid();
    if (contentType == kImagePng)
        fileName += ".png";
    else if (contentType == kImageJpeg)
        fileName += ".jpg";
    const std::filesystem::path path = d.profileFolder() / fileName;
    if (!writeAtomically(path, *photo)) YX_LOG("group photo %s not written", fileName.c_str());
    d.uploadGroupPhoto(
        path, fileName, std::string(contentType),
        [request = std::move(request), send](std::optional<std::string> key) mutable {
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

    if (!photoPath || photoPath->empty()) {
        request[kQZProfilePicture] = std::string();
        d.sendGroupRequest(std::move(request));
        return;
    }
    // The copy is named by its storage key, so that the stored photo name
    // finds it in "profile".
    const std::string key = yx::platform::newUuid();
    const std::filesystem::path copy = d.profileFolder() / key;
    std::error_code ec;
    std::filesystem::copy_file(*photoPath, copy, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) YX_LOG("group photo copy failed: %s", ec.message().c_str());
    std::weak_ptr<YXContactStore> weak = weak_from_this();
    d.uploadGroupPhoto(copy, key, kImagePng,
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
    if (members) {
        yx::List list;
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

void YXContactStore::allowUsersToPostMessageWithGroupID_allow(std::string_view groupID,
                                                              bool allow) {
    Impl& d = *impl_;
    YXRequest request;
    request[kQZTransactionId] = d.registry.generateTransactID();
    request[kQZMessageType] = kinds::kSetGroupPermissionsReq;
    request[kQZGroupID] = std::string(groupID);
    request[kQZGroupStatus] = std::int32_t{allow ? 0 : 3};
    d.sendGroupRequest(std::move(request));
}

// ---- Pull and photos

void YXContactStore::doPullGroups() {
    yx::platform::console("fetching Groups");
    std::weak_ptr<YXContactStore> weak = weak_from_this();
    impl_->background.post([weak] {
        auto self = weak.lock();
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
    const std::int64_t pull = ++d.groupPullNumber;
    YXRequest request;
    request[kQZMessageType] = kinds::kPullMyGroupListRqt;
    request[kQZTransactionId] = d.registry.generateTransactID();
    request[kGroupPullKey] = pull;
    d.sendGroupRequest(std::move(request));
}

// A detail request; `pull` > 0 counts it in that pull.
static void sendDetailRequest(Impl& d, std::string_view groupID, std::int64_t pull) {
    YXRequest request;
    request[kQZMessageType] = kinds::kPullMyGroupDetailsRqt;
    request[kQZTransactionId] = d.registry.generateTransactID();
    request[kQZGroupID] = std::string(groupID);
    if (pull > 0) request[kGroupPullKey] = pull;
    d.sendGroupRequest(std::move(request));
}

void YXContactStore::pullGroupDetails(std::string_view groupID) {
    sendDetailRequest(*impl_, groupID, 0);
}

void YXContactStore::refreshGroupWithID(std::string_view) {}

void YXContactStore::fetchProfileImageForGroup_withKey(std::string_view groupID,
                                                       std::string_view key) {
    if (key.empty()) return;
    Impl& d = *impl_;
    const std::string id(groupID);
    // The key came from the service: only the strict form names a file.
    if (!yx::store::isSafeStorageKey(key) || !d.deps.groupPhotos) {
        YX_LOG("group photo of %s not fetched: %s", id.c_str(),
               d.deps.groupPhotos ? "unsafe key" : "no transfer installed");
        d.store.updateGroup_downloadStatus(id, 0);
        return;
    }
    std::weak_ptr<YXContactStore> weak = weak_from_this();
    d.deps.groupPhotos->downloadFile(std::string(key), d.profileFolder() / std::string(key),
                                     kImagePng, 0, [weak, id](std::optional<YXError> error) {
                                         auto self = weak.lock();
                                         if (!self) return;
                                         Impl& i = *self->impl_;
                                         if (error) {
                                             i.store.updateGroup_downloadStatus(id, 0);
                                             return;
                                         }
                                         i.store.updateGroup_downloadStatus(id, 2);
                                         i.postOnMain(contacts::kReloadGroupInfoNotification,
                                                      self.get());
                                     });
}

// ---- Replies of the general path

void Impl::applyCreateReply(const YXResponse& reply, const YXRequest& request) {
    const std::int32_t kind = yx::getInt32(reply, kQZMessageType).value_or(0);
    YX_LOG("::VUDEVE:: Group Created Response is %s", yx::describe(reply).c_str());
    yx::platform::console("E_CREATE_GROUP_RSP before adding to DB ");
    const std::string groupID = text(reply, kQZGroupID);
    if (yx::getInt64(request, kQZGroupStatus) == 2) {
        // A status audience group: kept with its creation time.
        store.addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
            groupID, text(request, kQZGroupName), text(request, kQZGroupDescription),
            text(request, kQZProfilePicture), 2,
            std::to_string(yx::getInt64(request, kQZCreationTime).value_or(0)));
        if (kind == kinds::kCreateGroupRsp) fillStatusAudience(groupID);
    } else {
        store.addGroup_withName_description_andPhoto(groupID, text(request, kQZGroupName),
                                                     text(request, kQZGroupDescription),
                                                     text(request, kQZProfilePicture));
    }
    if (yx::find(request, kQZProfilePicture)) store.updateGroup_downloadStatus(groupID, 2);
    const std::vector<std::string> own{ownNumber()};
    store.addNumbersToGroup_numbers(groupID, own);
    store.addAdminsToGroup_numbers(groupID, own);
    owner().loadGroups();
    if (auto h = handlerOf(request)) {
        mainLoop.post([h, reply] {
            YX_LOG("::VUDEVE:: Completion Handler Response is %s", yx::describe(reply).c_str());
            h(reply, nullptr);
        });
    } else {
        postOnMain(contacts::kCreateGroupResponseNotification, self, reply);
    }
}

void Impl::applyDetailsReply(const YXResponse& reply, const YXRequest& request) {
    yx::platform::console("respone %s", yx::describe(reply).c_str());
    const std::string groupID = text(reply, kQZGroupID);
    const std::string name = text(reply, kQZGroupName);
    const auto status = yx::getInt64(reply, kQZGroupStatus);
    // Before the insert: a group not yet stored comes in without the restriction.
    if (status == 3) store.updateGroupPermission_withPermission(groupID, 3);
    if (status == 2) {
        YX_LOG("response objectForKey:kQZGroupStatus: groupstatus  %d", 2);
        store.addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
            groupID, name, text(reply, kQZGroupDescription), text(reply, kQZProfilePicture), 2,
            std::to_string(yx::getInt64(reply, kQZCreationTime).value_or(0)));
    } else {
        store.addGroup_withName_description_andPhoto(
            groupID, name, text(reply, kQZGroupDescription), text(reply, kQZProfilePicture));
    }
    store.addNumbersToGroup_numbers(groupID, strings(reply, kQZPhoneNumbers));
    store.addAdminsToGroup_numbers(groupID, strings(reply, kQZAdminNumbers));
    fetchGroupPhoto(reply);
    YX_LOG("ID:%s name :%s", groupID.c_str(), name.c_str());
    // Only the detail requests of the running pull count toward its end.
    const auto pull = yx::getInt64(request, kGroupPullKey);
    bool last = false;
    if (pull && *pull == groupPullNumber.load()) last = --groupSyncCount == 0;
    owner().loadGroups();
    YX_LOG("count = %lld", static_cast<long long>(groupSyncCount.load()));
    if (last) {
        YXSettings::setPullGroupPending(false);
        postOnMain(contacts::kReloadGroupInfoNotification, self);
    }
}

// ---- The handler

void YXContactStore::onContactGroupResponse(const YXResponse& r) {
    YX_LOG("::VUDEVE:: onContactGroupResponse is %s", yx::describe(r).c_str());
    YX_LOG("onContactGroupResponse type: %d id : %lld returncode : %d",
           yx::getInt32(r, kQZMessageType).value_or(0),
           static_cast<long long>(yx::getInt64(r, kQZTransactionId).value_or(0)),
           yx::getInt32(r, kQZReturnCode).value_or(0));
    switch (yx::getInt32(r, kQZMessageType).value_or(0)) {
        case kinds::kUserAddedToGroupRqt:
        case kinds::kUserDeletedToGroupRqt:
        case kinds::kAdminAddedToGroupRqt:
        case kinds::kAdminDeletedToGroupRqt:
        case kinds::kUserExitedToGroupRqt:
        case kinds::kGroupDeletedToGroupRqt:
        case kinds::kUpdatedInfoToGroupRqt:
        case kinds::kDeleteGroupRqt:
        case kinds::kSetGroupPermissionsReq:
        case kinds::kPullBlockGroupDetailsRes:
        case kinds::kPullBlockContactDetailsRes:
            impl_->handleGroupEvent(r);
            return;
        default:
            impl_->handleGroupReply(r);
            return;
    }
}

void Impl::handleGroupReply(const YXResponse& r) {
    const std::int32_t kind = yx::getInt32(r, kQZMessageType).value_or(0);
    const std::int64_t rc = yx::getInt64(r, kQZReturnCode).value_or(0);
    const auto id = yx::getUInt64(r, kQZTransactionId).value_or(0);
    if (kind == kinds::kAddUsersToGroupRsp) yx::platform::console("E_ADD_USERS_TO_GROUP_RSP");
    const auto found = registry.lookupTransactID(id);
    const std::shared_ptr<YXRequest> request = found ? *found : nullptr;
    const bool general = kind == kinds::kCreateGroupRsp || kind == kinds::kBlockGroupRsp ||
                         kind == kinds::kUnblockGroupRsp || kind == kinds::kPullMyGroupListRsp ||
                         kind == kinds::kPullMyGroupDetailsRsp ||
                         kind == kinds::kSelfGroupCreatedRqt || kind == kinds::kSelfGroupCreatedRsp;
    if (kind == kinds::kSetGroupPermissionsRes) {
        yx::platform::console("E_SET_GROUP_PERMISSIONS_RES saved req : %s --- server res : %s",
                              request ? yx::describe(*request).c_str() : "(null)",
                              yx::describe(r).c_str());
    }
    if (!request) {
        if (general) YX_LOG("ContactGroup Response Tansaction Lookup failed");
        return;
    }
    const YXRequest& q = *request;
    const std::string groupID = text(q, kQZGroupID);

    if (general) {
        if (rc == 1) {
            if (kind == kinds::kCreateGroupRsp) {
                applyCreateReply(r, q);
            } else if (kind == kinds::kPullMyGroupListRsp) {
                const auto ids = strings(r, kQZGroupID);
                const auto pull = yx::getInt64(q, kGroupPullKey).value_or(0);
                const bool running = pull == groupPullNumber.load();
                if (running) groupSyncCount = static_cast<std::int64_t>(ids.size());
                if (ids.empty()) {
                    // Only the running pull ends here: a stale one's empty list
                    // says nothing of the newer pull still waiting for details.
                    if (running) YXSettings::setPullGroupPending(false);
                    owner().loadGroups();
                }
                for (const auto& g : ids) sendDetailRequest(*this, g, pull);
            } else if (kind == kinds::kPullMyGroupDetailsRsp) {
                applyDetailsReply(r, q);
            } else if (kind == kinds::kSelfGroupCreatedRqt || kind == kinds::kSelfGroupCreatedRsp) {
                applySelfGroupCreated(r, q);
            }
        }
        registry.removeTransactID(id);
        return;
    }

    std::optional<YXError> error;
    const std::string own = ownNumber();
    switch (kind) {
        case kinds::kUpdateGroupInfoRsp:
            error = failure(rc, "Failed to update group info");
            if (!error) {
                if (const yx::Value* photo = yx::find(q, kQZProfilePicture)) {
                    const std::string key = photo->asString().value_or(std::string());
                    YX_LOG("::VUDEVE:: Profile Pic Updated");
                    store.updateGroup_withPhoto(groupID, key);
                    store.updateGroup_downloadStatus(groupID, 2);
                    if (!key.empty()) {
                        YX_LOG("::VUDEVE:: Download the new Profile Pic");
                        owner().fetchProfileImageForGroup_withKey(groupID, key);
                    }
                }
                if (yx::find(q, kQZGroupDescription)) {
                    YX_LOG("::VUDEVE:: Group Description Updated");
                    store.updateGroup_withDescription(groupID, text(q, kQZGroupDescription));
                }
                if (yx::find(q, kQZGroupName)) {
                    YX_LOG("::VUDEVE:: Group Name Updated");
                    store.updateGroup_withName(groupID, text(q, kQZGroupName));
                }
                owner().loadGroups();
                YX_LOG("::VUDEVE:: Posting Notification after the Group is Edited with Response %s",
                       yx::describe(q).c_str());
                postOnMain(contacts::kGroupModifiedResponseNotification, self, q);
            }
            callBack(*this, q, {}, error);
            return;
        case kinds::kAddUsersToGroupRsp: {
            yx::platform::console("groupID  %s", groupID.c_str());
            const bool statusGroup = store.getGroupTypeWith(groupID) == 2;
            yx::platform::console(statusGroup ? "group Status 2" : "group Status 0");
            error = failure(rc, "Failed to add user to group");
            if (!error) {
                const auto numbers = strings(q, kQZPhoneNumbers);
                store.addNumbersToGroup_numbers(groupID, numbers);
                owner().loadGroups();
                for (const auto& n : numbers) {
                    yx::platform::console("add record in History for Group Status");
                    addNotice(groupID, format1("Added %@", n), statusGroup ? 2 : 0);
                }
                if (statusGroup) {
                    yx::platform::console("before post notification");
                    postOnMain(contacts::kYXStatusNotification, nullptr, q);
                } else {
                    owner().pullGroupDetails(groupID);
                }
            }
            yx::platform::console("E_ADD_USERS_TO_GROUP_RSP End");
            callBack(*this, q, {}, error);
            return;
        }
        case kinds::kDelUsersToGroupRsp:
            error = failure(rc, "Failed to remove user from group");
            if (!error) {
                const std::string n = text(q, kQZPhoneNumbers);
                store.deleteNumbersFromGroup_numbers(groupID, {n});
                owner().loadGroups();
                addNotice(groupID, format1("Removed %@", n), 3);
            }
            callBack(*this, q, {}, error);
            return;
        case kinds::kAddAdminsToGroupRsp:
            error = failure(rc, "Failed to add Admin to group");
            if (!error) {
                const std::string n = text(q, kQZPhoneNumbers);
                store.addAdminsToGroup_numbers(groupID, {n});
                owner().loadGroups();
                addNotice(groupID, format1("%@ added as Admin", n), noticeStatus(groupID));
            }
            callBack(*this, q, {}, error);
            return;
        case kinds::kDelAdminsToGroupRsp:
            error = failure(rc, "Failed to remove Admin from group");
            if (!error) {
                const std::string n = text(q, kQZPhoneNumbers);
                store.deleteAdminsFromGroup_numbers(groupID, {n});
                owner().loadGroups();
                addNotice(groupID, format1("%@ removed as Admin", n), 3);
            }
            callBack(*this, q, {}, error);
            return;
        case kinds::kExitFromGroupRsp: {
            const std::string member = text(q, kQZLoginId);
            const std::string shown = member == own ? "You" : member;
            error = failure(rc, "Failed to leave group");
            if (!error) {
                store.leaveGroup_member(groupID, member);
                owner().loadGroups();
                addNotice(groupID, format1("%@ Left", shown), 3);
            }
            if (handlerOf(q)) {
                YX_LOG(
                    "::VUDEVE:: Completion Handler Response is %s in Group Response after "
                    "Leaving the Group and Error is %s",
                    yx::describe(q).c_str(), error ? error->description.c_str() : "(null)");
            }
            callBack(*this, q, q, error);
            return;
        }
        case kinds::kDeleteGroupRsp:
            error = failure(rc, "Failed to leave Group");
            if (!error) {
                yx::platform::console("On contact Group Response");
                yx::platform::console("E_DELETE_GROUP_RSP");
                if (store.getGroupTypeWith(groupID) == 2) {
                    store.deleteGroupCompletelyWithGroupID(groupID);
                } else {
                    owner().loadGroups();
                    if (store.isGroupExists(groupID)) {
                        store.deleteGroup(groupID);
                        addNotice(groupID, "Group Deleted", 3, own);
                    }
                }
                yx::platform::console("Group Deleted from Server successfully");
            }
            callBack(*this, q, {}, error);
            return;
        case kinds::kSetGroupPermissionsRes:
            if (rc == 1)
                store.updateGroupPermission_withPermission(
                    text(r, kQZGroupID), yx::getInt64(q, kQZGroupStatus) == 3 ? 3 : 0);
            return;
        default:
            YX_LOG("group reply %d: not handled", kind);
            return;
    }
}

// ---- Events, notices and blocked lists

void Impl::handleGroupEvent(const YXResponse& r) {
    const std::int32_t kind = yx::getInt32(r, kQZMessageType).value_or(0);
    const std::string groupID = text(r, kQZGroupID);
    const std::string own = ownNumber();
    const auto phones = strings(r, kQZPhoneNumbers);
    const auto admins = strings(r, kQZAdminNumbers);

    switch (kind) {
        case kinds::kUserAddedToGroupRqt: {
            if (!store.isGroupExists(groupID)) {
                // Without admins the event's sender is named as the creator.
                const std::string creator =
                    admins.empty() ? text(r, kQZRemoteNumber) : admins.front();
                const std::string now = yx::stringForCurrentTime();
                YX_LOG("::VUDEVE:: Time when the Group is Created is %s", now.c_str());
                const std::string name = text(r, kQZGroupName);
                const std::string description = text(r, kQZGroupDescription);
                const bool statusGroup =
                    containsText(name, "status_") || (containsText(description, "appparam1") &&
                                                      containsText(description, "appparam2"));
                addNotice(groupID, format1("%@ has created the group", creator),
                          statusGroup ? 2 : 0);
                if (statusGroup) {
                    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count();
                    store.addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                        groupID, name, description, text(r, kQZProfilePicture), 2,
                        std::to_string(seconds));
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
                addNotice(groupID,
                          isOwn ? "You are added to Group" : format1(" %@ is added to Group", n),
                          noticeStatus(groupID));
            }
            acknowledge(r, kind + 1);
            owner().loadGroups();
            if (added) {
                YX_LOG(
                    "::VUDEVE:: GroupInfo after User added to Group before Posting "
                    "Notification is %s",
                    yx::describe(r).c_str());
                announce("You are added to Group", r, {kQZPhoneNumbers, kQZAdminNumbers});
            }
            return;
        }
        case kinds::kUserDeletedToGroupRqt: {
            store.deleteNumbersFromGroup_numbers(groupID, phones);
            bool removed = false;
            for (const auto& n : phones) {
                const bool isOwn = n == own;
                removed = removed || isOwn;
                addNotice(groupID, isOwn ? "You are Removed" : format1("Removed %@", n), 3);
                if (isOwn) store.deleteGroup(groupID);
            }
            acknowledge(r, kind + 1);
            owner().loadGroups();
            if (removed) announce("You are Removed", r, {kQZPhoneNumbers});
            return;
        }
        case kinds::kAdminAddedToGroupRqt:
        case kinds::kAdminDeletedToGroupRqt: {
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
                    addNotice(groupID,
                              isOwn ? "You are added as Admin" : format1("%@ added as Admin", n),
                              noticeStatus(groupID));
                else
                    addNotice(
                        groupID,
                        isOwn ? "You are removed as Admin" : format1("%@ removed as Admin", n), 3);
            }
            acknowledge(r, kind + 1);
            owner().loadGroups();
            if (mine)
                announce(adding ? "You are added as Admin" : "You are removed as Admin", r,
                         {kQZAdminNumbers});
            return;
        }
        case kinds::kUserExitedToGroupRqt: {
            ensureGroup(r);
            YX_LOG("::VUDEVE:: Exited Numbers are %s",
                   yx::Value(yx::List(phones.begin(), phones.end())).description().c_str());
            store.deleteNumbersFromGroup_numbers(groupID, phones);
            fetchGroupPhoto(r);
            for (const auto& n : phones) {
                YX_LOG("::VUDEVE:: Number Existed is %s", n.c_str());
                addNotice(groupID, format1("%@ left", n), noticeStatus(groupID));
            }
            acknowledge(r, kind + 1, {kQZRemoteNumber, kQZPhoneNumbers});
            owner().loadGroups();
            announce("User Exited", r, {kQZPhoneNumbers});
            return;
        }
        case kinds::kGroupDeletedToGroupRqt:
            if (store.getGroupTypeWith(groupID) == 2) {
                store.deleteGroupCompletelyWithGroupID(groupID);
            } else if (store.isGroupExists(groupID)) {
                addNotice(groupID, "Group Deleted", 3, text(r, kQZRemoteNumber));
                store.deleteGroup(groupID);
            }
            acknowledge(r, kind + 1);
            owner().loadGroups();
            announce("Group Deleted", r, {});
            return;
        case kinds::kUpdatedInfoToGroupRqt:
            owner().onGroupInfoUpdatedRequest(r);
            acknowledge(r, kind + 1);
            owner().loadGroups();
            postOnMain(contacts::kReloadGroupInfoNotification, self);
            return;
        case kinds::kDeleteGroupRqt: {
            const auto id = yx::getUInt64(r, kQZTransactionId).value_or(0);
            if (auto found = registry.lookupTransactID(id); found && *found) {
                const std::string requested = text(**found, kQZGroupID);
                if (store.getGroupTypeWith(requested) == 2) {
                    store.deleteGroupCompletelyWithGroupID(requested);
                } else {
                    owner().loadGroups();
                    if (store.isGroupExists(requested)) {
                        store.deleteGroup(requested);
                        addNotice(requested, "Group Deleted", 3, own);
                    }
                }
                yx::platform::console("Group Deleted from Server successfully");
            }
            acknowledge(r, kinds::kDeleteGroupRsp);
            return;
        }
        case kinds::kSetGroupPermissionsReq:
            yx::platform::console("E_SET_GROUP_PERMISSIONS_REQ req : %s", yx::describe(r).c_str());
            store.updateGroupPermission_withPermission(
                groupID, yx::getInt64(r, kQZGroupStatus) == 3 ? 3 : 0);
            acknowledge(r, kind + 1, {},
                        std::make_pair(static_cast<const char*>(kQZRemoteNumber), yx::Value(own)));
            return;
        case kinds::kPullBlockGroupDetailsRes:
        case kinds::kPullBlockContactDetailsRes: {
            const auto list = strings(
                r, kind == kinds::kPullBlockGroupDetailsRes ? kQZGroupIDs : kQZPhoneNumbers);
            for (const auto& n : list) store.contactRecord_updateBlockedStatus(n, 1);
            YX_LOG("::VUDEVE:: E_PULL_BLOCK_CONTACT_DETAILS_RES oncontact group response %s",
                   yx::describe(r).c_str());
            YX_LOG("sync BlockedContactsListFromServer sent to server ended");
            if (!list.empty()) postOnMain(contacts::kReloadContactsNotification, self);
            return;
        }
        default:
            return;
    }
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
