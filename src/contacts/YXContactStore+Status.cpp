// Status groups: the audience group of a status post (group status 2), its
// members, and the deletions of status posts and status groups at the service
// and here.
//
// Deletions at the service go to the post's status group (kind 375, for
// everyone) and only for the user's own posts: another user's post cannot be
// deleted by us, so it is only removed here.

#include <YXDataStore.h>
#include <YXSettings.h>
#include <YXTimeText.h>
#include <yx/Platform.h>

#include <chrono>

#include "YXContactStore.h"
#include "contacts/ContactStoreImpl.h"
#include "platform/Status.h"
#include "proto/WireValues.h"

namespace contacts = yx::contacts;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;
using Impl = YXContactStore::Impl;

namespace {

// Registered with a retry count of 0, so a status group creation that gets no answer ends in the
// timeout handler instead of being sent again.
constexpr std::int32_t kStatusCreateTimeoutSeconds = 10;

// Based on yx::adjustedDate(), so creation times and deletion timestamps in these requests share
// one corrected clock. The cast drops the fraction: 1.2349 s gives 1234.
std::int64_t correctedMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(yx::adjustedDate().time_since_epoch()).count();
}

// Taken from a history row: groupID is its remoteNumber and poster its memberNumber, empty when
// the row names no member.
struct StatusPost {
    std::string groupID, poster;
};

// The stored status post of that id: its status group and its poster.
std::optional<StatusPost> statusPost(YXDataStore& store, std::string_view messageID) {
    std::vector<std::shared_ptr<YXHistoryIndex>> all;
    // Loads every status record and scans for the id, so each lookup costs a full read. A caller
    // with many posts should read the records once and loop, as deleteAllChatforStatus does.
    store.getChatIDforAllStatusRecords(all);
    for (const auto& e : all) {
        const auto& h = *e->details();
        // A matching row without a remote number is passed over, since a deletion would have no
        // group to go to; the test also guards the dereference below.
        if (h.messageID() == messageID && h.remoteNumber())
            return StatusPost{*h.remoteNumber(), h.memberNumber().value_or("")};
    }
    return std::nullopt;
}

// The comparison is exact text, so the poster must be stored in the same form as the login id:
// "+4915" and "4915" count as two different posters.
bool isOwn(const StatusPost& p) {
    return p.poster == YXSettings::getLoginId().value_or("");
}

}  // namespace

// Differs from the self form below in the request kind, and through that kind in the group
// description that sendStatusGroupCreation adds.
void YXContactStore::createGroupforStatus_completionHandler(std::string_view name,
                                                            GroupCreateHandler handler) {
    yx::platform::console("createGroupStatus inside function");
    sendStatusGroupCreation(kinds::kCreateGroupRqt, name, std::move(handler));
}

void YXContactStore::createSelfGroupforStatus_completionHandler(std::string_view name,
                                                                GroupCreateHandler handler) {
    sendStatusGroupCreation(kinds::kSelfGroupCreatedRqt, name, std::move(handler));
}

void Impl::applySelfGroupCreated(const YXResponse& reply, const YXRequest& request,
                                 yx::Completion done) {
    YX_LOG("::VUDEVE:: Self Group Created Response is %s", yx::describe(reply).c_str());
    const std::string groupID = yx::getString(reply, kQZGroupID).value_or("");
    owner().pullGroupDetails(groupID);
    // A reply without a message type gives an empty optional, which equals no kind, so it stops
    // here as well.
    if (yx::getInt32(reply, kQZMessageType) != kinds::kSelfGroupCreatedRsp) return;
    yx::platform::console("E_SELF_GROUP_CREATED_RSP before adding to DB ");
    // The completion moves on with the reply: applyCreateReply owns it from here, and it must not
    // be used in this method afterwards.
    applyCreateReply(reply, request, std::move(done));
}

void YXContactStore::sendStatusGroupCreation(std::int32_t kind, std::string_view name,
                                             GroupCreateHandler handler) {
    Impl& d = *impl_;
    // Drawn before the request is built because the same id goes into the request, the registry
    // entry and the timeout's withdrawal; the three must agree.
    const auto id = d.registry.generateTransactID();
    YXRequest request{
        {kQZMessageType, yx::Value(kind)},
        {kQZTransactionId, yx::Value(id)},
        {kQZGroupName, yx::Value(std::string(name))},
        {kQZGroupStatus, yx::Value(std::int32_t{2})},
        {kQZCreationTime, yx::Value(correctedMillis())},
    };
    if (kind == kinds::kCreateGroupRqt)
        request[kQZGroupDescription] = std::string("appparam1 appparam2");
    // Stays empty when the caller gave no handler. The request then carries no completion, and the
    // timeout handler returns at once.
    yx::CompletionHandler h;
    if (handler) {
        // The completion is copied into the request and into the timeout handler. The flag sits
        // behind a shared_ptr so that all copies see the same one; a flag held by value would be
        // copied along and let the handler run twice.
        auto called = std::make_shared<std::atomic<bool>>(false);
        h = [handler = std::move(handler), called](const yx::Dictionary& reply,
                                                   const yx::Error* e) {
            // exchange returns the old value: the first caller gets false and runs the handler, a
            // late answer after a timeout gets true and does nothing. On an error the reply
            // pointer is null, so the empty dictionary of a timeout is not taken for an answer.
            if (!called->exchange(true)) handler(e ? nullptr : &reply, e);
        };
        request[kQZCompletionHandler] = h;
    }
    // Copied only after the completion was added; a key set on the request later would be missing
    // from the registered copy.
    auto shared = std::make_shared<YXRequest>(request);
    YXIDGenerator* registry = &d.registry;
    yx::platform::RunLoop* main = &d.mainLoop;
    d.registry.updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, shared, kStatusCreateTimeoutSeconds, 0,
        [h, registry, main, id, kind](const YXError& e) {
            if (!h) return;
            registry->withdraw(id, kind, e);
            // The block runs after this callback has returned, so it takes its own copy of the
            // error; e is only a reference to the caller's.
            main->post([h, e] { h({}, &e); });
        });
    // Sent after it is registered, so that a quick answer finds its entry.
    d.deps.send(request);
}

// The handler hears only the error, null on success; the reply's contents are dropped. An empty
// list of numbers is still sent, as an empty list.
void YXContactStore::updateGroupforStatus_addMembers_completionHandler(
    std::string_view groupID, const std::vector<std::string>& numbers, GroupHandler handler) {
    yx::platform::console("updateGroupforStatus ");
    Impl& d = *impl_;
    yx::List list;
    for (const auto& n : numbers) {
        yx::platform::console("contact %s", n.c_str());
        list.emplace_back(n);
    }
    YXRequest request{
        {kQZMessageType, yx::Value(kinds::kAddUsersToGroupRqt)},
        {kQZTransactionId, yx::Value(d.registry.generateTransactID())},
        {kQZGroupID, yx::Value(std::string(groupID))},
        {kQZPhoneNumbers, yx::Value(std::move(list))},
    };
    if (handler) {
        auto called = std::make_shared<std::atomic<bool>>(false);
        request[kQZCompletionHandler] = yx::CompletionHandler(
            [handler = std::move(handler), called](const yx::Dictionary&, const yx::Error* e) {
                // Runs straight from the completion, with no hop to the main loop here, so the
                // handler cannot count on a particular thread from this code.
                if (!called->exchange(true)) handler(e);
            });
    }
    yx::platform::console("sendAsyncRequest start");
    d.sendGroupRequest(std::move(request));
    yx::platform::console("updateGroupforStatus End");
}

// Reads the audience from the store at each call, so changes to the contacts show up the next
// time. With a null handler no completion is attached, and the outcome of the request is not
// reported back here.
void Impl::fillStatusAudience(const std::string& groupID) {
    const auto audience = store.fetchNumbersForaGroupStatusfromContacts(0);
    owner().updateGroupforStatus_addMembers_completionHandler(groupID, audience, nullptr);
    yx::platform::console("In Update Groups ");
}

// The group flag picks the kind and the address key together, and the two must stay paired: true
// gives kGroupChatDeleteRqt with kQZGroupID, false gives kChatDeleteRqt with kQZRemoteNumber. The
// stored row is not touched; deleteChat_forRemote removes it before calling.
void YXContactStore::deleteChat_messageID_ForGroup(std::string_view groupOrNumber,
                                                   std::string_view messageID, bool group) {
    yx::platform::console("deleteChatforStatus from remote");
    Impl& d = *impl_;
    YXRequest request{
        {kQZMessageType, yx::Value(group ? kinds::kGroupChatDeleteRqt : kinds::kChatDeleteRqt)},
        {kQZTransactionId, yx::Value(d.registry.generateTransactID())},
        {group ? kQZGroupID : kQZRemoteNumber, yx::Value(std::string(groupOrNumber))},
        {kQZMessageID, yx::Value(std::string(messageID))},
        {kQZTimestamp, yx::Value(correctedMillis())},
        {kQZbIsForMe, yx::Value(std::int32_t{0})},
    };
    d.sendGroupRequest(std::move(request));
}

namespace {

// The deletion of one of the user's status posts, for its whole audience.
YXRequest statusPostDeletion(YXIDGenerator& registry, std::string_view groupID,
                             std::string_view messageID) {
    // Returned unsent and without a completion, so a caller can still add one. Each call draws a
    // new transaction id, even for the same post.
    return YXRequest{
        {kQZMessageType, yx::Value(kinds::kGroupChatDeleteRqt)},
        {kQZTransactionId, yx::Value(registry.generateTransactID())},
        {kQZGroupID, yx::Value(std::string(groupID))},
        {kQZMessageID, yx::Value(std::string(messageID))},
        {kQZTimestamp, yx::Value(correctedMillis())},
        {kQZbIsForMe, yx::Value(true)},
    };
}

}  // namespace

// Does not compare the poster. The callers that start from a stored history row check first that
// the post is the user's own, and a new caller must do the same.
void YXContactStore::sendStatusPostDeletion(std::string_view groupID, std::string_view messageID) {
    impl_->sendGroupRequest(statusPostDeletion(impl_->registry, groupID, messageID));
}

// The post's deletion is addressed to the group, so it goes out before the group's own. Neither
// waits for the other's answer.
void YXContactStore::sendDeleteStatusGroupRequestToServerWith_messageID(
    std::string_view groupID, std::string_view messageID) {
    sendStatusPostDeletion(groupID, messageID);
    // The callback can run after the caller's string_view has ended, so it holds its own copy of
    // the id.
    const std::string id(groupID);
    deleteGroup_completionHandler(id, [id](const YXError* error) {
        if (!error) yx::platform::console("Group deleted with ID : %s", id.c_str());
    });
}

bool YXContactStore::deleteSelfUserStatusfromRemote_messageID(std::string_view groupID,
                                                              std::string_view messageID) {
    // Here first: a group that stays here is not deleted at the service or
    // announced, so the user's next try does all of it.
    if (!impl_->store.deleteGroupCompletelyWithGroupID(groupID)) {
        YX_LOG("::VUDEVE:: ERROR: own status group not deleted here: nothing sent");
        return false;
    }
    sendDeleteStatusGroupRequestToServerWith_messageID(groupID, messageID);
    impl_->postOnMain(kYXStatusDeleteNotification, this);
    // True means deleted here and requested at the service; no answer has been waited for.
    return true;
}

// Works in three steps: read what the request will need, delete here, then send. Each false return
// comes before the sending step, so false means that nothing went out.
bool YXContactStore::deleteChat_forRemote(std::string_view messageID, bool forRemote) {
    yx::platform::console("deleteSelfUserStatusRemote ");
    Impl& d = *impl_;
    // Read before any deletion, because the address, the group status and the poster all come from
    // the row about to go.
    const auto row = d.store.getHistoryRecordByMessageID(messageID);
    const std::optional<std::string> remote = row ? row->remoteNumber() : std::nullopt;
    // Includes the remote number, so wherever this is true *remote may be read. A row of group
    // status 2 without one is treated as an ordinary message with no address.
    const bool statusPost = row && row->groupStatus() == 2 && remote;
    // An ordinary message goes to the service in the group form in a stored
    // group, else to the number. When that cannot be read, nothing goes out
    // and the row stays, for the user to delete again.
    std::optional<bool> group;
    // With forRemote false this read is skipped, so a failing group lookup cannot stop a deletion
    // that is only local.
    if (forRemote && !statusPost && remote) {
        group = d.store.groupExists(*remote);
        if (!group) {
            YX_LOG("::VUDEVE:: ERROR: deleteChat:forRemote: %s kept: group read failed",
                   std::string(messageID).c_str());
            return false;
        }
    }
    // Deleted here before the service is asked: a row that stays here is not
    // deleted at the service either, so the user's next try does both.
    if (statusPost && !d.store.deleteContactGroupForSelfStatus(*remote)) {
        YX_LOG("deleteChat:forRemote: status group of %s not deleted here: nothing sent",
               std::string(messageID).c_str());
        return false;
    }
    if (!d.store.deleteChatForMessageID(messageID)) {
        YX_LOG("deleteChat:forRemote: %s not deleted here: nothing sent",
               std::string(messageID).c_str());
        return false;
    }
    if (forRemote) {
        if (statusPost) {
            // Only the poster can delete a status post for its audience.
            if (row->memberNumber().value_or("") == YXSettings::getLoginId().value_or(""))
                sendStatusPostDeletion(*remote, messageID);
            else
                YX_LOG("deleteChat:forRemote: %s is another user's status post: nothing sent",
                       std::string(messageID).c_str());
        } else if (group) {
            // The branch tests whether the optional holds a value, not the value itself: a group
            // of false still comes here and sends the number form.
            deleteChat_messageID_ForGroup(*remote, messageID, *group);
        } else {
            // Also reached when the row exists but has no remote number, since the group lookup
            // was skipped for it.
            YX_LOG("deleteChat:forRemote: no stored row for %s: nothing sent",
                   std::string(messageID).c_str());
        }
    }
    yx::platform::console("deleteSelfUserStatusRemote End");
    return true;
}

// Asks the service only; the stored row stays. An unknown id or another user's post ends here
// without a request.
void YXContactStore::deleteStatusChatIDfromRemote(std::string_view messageID) {
    yx::platform::console("deleteStatusChatIDfromRemote");
    const auto post = statusPost(impl_->store, messageID);
    if (post && isOwn(*post)) sendStatusPostDeletion(post->groupID, messageID);
}

// The request goes to the group found in the stored post; the remoteNumber passed in is used only
// for the log line.
void YXContactStore::deleteChatforStatus_remoteNumber_forRemote_completionHandler(
    std::string_view messageID, std::string_view remoteNumber, bool /*forRemote*/,
    GroupHandler handler) {
    yx::platform::console("deleteChatforStatus from remote");
    Impl& d = *impl_;
    const auto post = statusPost(d.store, messageID);
    if (!post || !isOwn(*post)) {
        // Nothing of the user's to delete: nothing to ask the service, so the
        // handler hears it at once (still from the main loop).
        YX_LOG("deleteChatforStatus: %s for %s is no status post of the user's: nothing sent",
               std::string(messageID).c_str(), std::string(remoteNumber).c_str());
        if (handler)
            d.mainLoop.post([handler = std::move(handler)] {
                // Built inside the posted block so that it is alive while the handler runs. The
                // pointer ends with the call, so the handler must not keep it.
                const YXError error{YXClientErrorDomain, 3, "Not the user's own status post"};
                handler(&error);
            });
        return;
    }
    YXRequest request = statusPostDeletion(d.registry, post->groupID, messageID);
    if (handler) {
        // Registered with the handler, the request gets the registry's timeout
        // form; the answer comes back through the session controller.
        request[kQZCompletionHandler] =
            yx::CompletionHandler([handler = std::move(handler), main = &d.mainLoop](
                                      const yx::Dictionary& answer, const yx::Error* timeout) {
                // Begins as success. A timeout takes precedence; otherwise a missing return code
                // is read as 0, and a code other than k200Ok becomes an error carrying that code.
                yx::Status status;
                if (timeout) {
                    status = *timeout;
                } else if (const auto rc = yx::getInt64(answer, kQZReturnCode).value_or(0);
                           rc != retcodes::k200Ok) {
                    status = YXError{YXClientErrorDomain, rc, "Status post not deleted"};
                }
                // The status is captured by value, so the pointer from errorOrNull() refers to the
                // block's own copy and not to this completion's local.
                main->post([handler, status] { handler(status.errorOrNull()); });
            });
    }
    d.sendGroupRequest(std::move(request));
}

// Sends one request for each of the user's own posts and leaves the rows here in place.
void YXContactStore::deleteAllChatforStatus(bool /*forRemote*/) {
    std::vector<std::shared_ptr<YXHistoryIndex>> all;
    impl_->store.getChatIDforAllStatusRecords(all);
    const std::string own = YXSettings::getLoginId().value_or("");
    for (const auto& e : all) {
        const auto& h = *e->details();
        // A deletion needs both a group and a message id, so rows lacking either are skipped. Of
        // five rows, three of them the user's and one of those without a message id, two requests
        // go out.
        if (h.memberNumber().value_or("") != own || !h.remoteNumber() || !h.messageID()) continue;
        sendStatusPostDeletion(*h.remoteNumber(), *h.messageID());
    }
}

// The empty callback drops the result, so a refused deletion is not reported to the caller.
void YXContactStore::deleteStatusGroupIDfromRemote(std::string_view groupID) {
    deleteGroup_completionHandler(std::string(groupID), [](const YXError*) {});
}

void YXContactStore::deleteAllStatusGroupfromRemote() {
    for (const auto& g : getStatusGroups())
        deleteGroup_completionHandler(g->groupID(), [](const YXError*) {});
}

namespace yx::contacts {

// Holds the store weakly and locks it for each call: the strong pointer keeps the store alive
// until the call returns, and once the store is gone the call does nothing.
void StatusRemoteAdapter::sendDeleteStatusGroupRequestToServerWith_messageID(
    std::string_view groupID, std::string_view messageID) {
    if (auto s = store_.lock())
        s->sendDeleteStatusGroupRequestToServerWith_messageID(groupID, messageID);
}

// The flag is passed on, but the store's method ignores it: true and false send the same
// deletions.
void StatusRemoteAdapter::deleteAllChatforStatus(bool forRemote) {
    if (auto s = store_.lock()) s->deleteAllChatforStatus(forRemote);
}

void StatusRemoteAdapter::deleteAllStatusGroupfromRemote() {
    if (auto s = store_.lock()) s->deleteAllStatusGroupfromRemote();
}

}  // namespace yx::contacts
