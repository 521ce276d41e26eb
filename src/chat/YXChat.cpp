// The chat object's public face: where a host gets one (for a number or a
// group, one per conversation through the controller) and the operations it
// calls, each handed to the chat's session (ChatSession*.cpp), which holds the
// conversation and does the work.

#include "YXChat.h"

#include <yx/Log.h>

#include <memory>
#include <utility>

#include "chat/ChatFactory.h"
#include "chat/ChatServices.h"
#include "chat/ChatSession.h"
#include "client/SdkRuntime.h"

using yx::chat::ChatSession;

// ---------------------------------------------------------------- creation

namespace {
// The SDK's own chat services, once it is built.
const yx::ChatServices* sharedChatServices() {
    // Null until the runtime exists, and also while the runtime has no chat services, so callers
    // need just one null check. The pointer is borrowed from the runtime and is not the caller's
    // to delete.
    const yx::SdkRuntime* runtime = yx::sdkRuntime();
    return runtime ? runtime->chat : nullptr;
}
}  // namespace

std::shared_ptr<YXChat> YXChat::initForNumber_withDelegate(std::string_view number,
                                                           std::weak_ptr<YXChatDelegate> delegate) {
    // Looked up on every call and not cached, so a host that got null too early can simply try
    // again once the SDK is built.
    const yx::ChatServices* s = sharedChatServices();
    if (!s) {
        YX_LOG("::VUDEVE:: no chat object: the SDK is not built yet");
        return nullptr;
    }
    // Can still be null here: the factory refuses an empty number or services without a
    // controller.
    return yx::chat::ChatFactory::forNumber(*s, number, std::move(delegate));
}

std::shared_ptr<YXChat> YXChat::initForGroup_withDelegate(std::string_view groupID,
                                                          std::weak_ptr<YXChatDelegate> delegate) {
    const yx::ChatServices* s = sharedChatServices();
    if (!s) {
        YX_LOG("::VUDEVE:: no chat object: the SDK is not built yet");
        return nullptr;
    }
    return yx::chat::ChatFactory::forGroup(*s, groupID, std::move(delegate));
}

// Makes a fresh object each time and registers it nowhere. Code that needs the one shared object
// of a conversation goes through forNumber or forGroup, which call this only from the controller's
// creation callback.
std::shared_ptr<YXChat> yx::chat::ChatFactory::create(const ChatServices& services,
                                                      std::int64_t chatMode, std::string key,
                                                      std::weak_ptr<YXChatDelegate> delegate) {
    // ConstructionKey is what the constructor demands, so the services, mode, key and delegate
    // arrive together as one value.
    return std::make_shared<YXChat>(
        YXChat::ConstructionKey{services, chatMode, std::move(key), std::move(delegate)});
}

std::shared_ptr<YXChat> yx::chat::ChatFactory::forNumber(const ChatServices& services,
                                                         std::string_view number,
                                                         std::weak_ptr<YXChatDelegate> delegate) {
    // An empty number is refused before the controller sees it, so no chat is ever looked up or
    // created under an empty key here.
    if (!services.controller || number.empty()) return nullptr;
    // The lambda captures by reference, so it may run only during this call; a controller that
    // kept it for later would read dead locals. The delegate is used nowhere else, so when the
    // controller returns an object it already had, that object keeps its old delegate and the
    // caller has to use setDelegate.
    auto chat = services.controller->chatSessionForNumber_orCreate(
        number, [&](const std::string& key) -> std::shared_ptr<XYChatDelegate> {
            // Mode 1 marks a one-to-one conversation; forGroup passes 0. The delegate is copied,
            // not moved, which leaves the captured one intact.
            return create(services, 1, key, delegate);
        });
    // The controller deals in XYChatDelegate pointers. The cast gives null if it returned null or
    // an object of another type, and otherwise shares ownership with the controller's pointer.
    return std::dynamic_pointer_cast<YXChat>(chat);
}

// Follows the same path as forNumber and differs only in the mode. Both use the same controller
// method with a bare key, and the mode travels only in the creation callback, so a group id and a
// number are not told apart at the lookup.
std::shared_ptr<YXChat> yx::chat::ChatFactory::forGroup(const ChatServices& services,
                                                        std::string_view groupID,
                                                        std::weak_ptr<YXChatDelegate> delegate) {
    if (!services.controller || groupID.empty()) return nullptr;
    auto chat = services.controller->chatSessionForNumber_orCreate(
        groupID, [&](const std::string& key) -> std::shared_ptr<XYChatDelegate> {
            // Mode 0 is group mode, the value that makes own rows carry a member number.
            return create(services, 0, key, delegate);
        });
    return std::dynamic_pointer_cast<YXChat>(chat);
}

// The session receives a reference to this chat while session_ is still unset. The ChatSession
// constructor may keep that reference, but must not call back into the chat's forwarding methods,
// which would go through the unset pointer. The key is taken by value, so its string and delegate
// can be moved on.
YXChat::YXChat(ConstructionKey key)
    : session_(std::make_unique<ChatSession>(*this, key.services, key.chatMode, std::move(key.key),
                                             std::move(key.delegate))) {}

// Defined here, where ChatSession.h is included, because deleting the session needs its complete
// type. The session ends with the chat, so its reference back to the chat does not outlive the
// object by this path.
YXChat::~YXChat() = default;

// ---------------------------------------------------------------- the face: every operation is the
// session's

std::int64_t YXChat::chatMode() const {
    // 1 for a chat made by number, 0 for one made by group id; test for 0 to recognise a group.
    return session_->chatMode();
}
std::int64_t YXChat::groupType() const {
    return session_->groupType();
}
void YXChat::setGroupType(std::int64_t v) {
    session_->setGroupType(v);
}
// The chat does not keep its delegate alive: lock the result and check it before each use, since
// it may be empty or expired.
std::weak_ptr<YXChatDelegate> YXChat::delegate() const {
    return session_->delegate();
}
void YXChat::setDelegate(std::weak_ptr<YXChatDelegate> d) {
    session_->setDelegate(std::move(d));
}
// The reference is handed on from the session, so it must not be used after the chat is gone; copy
// the string to keep it longer.
const std::string& YXChat::remoteNumber() const {
    return session_->remoteNumber();
}
const std::string& YXChat::groupID() const {
    return session_->groupID();
}
// nullopt and an empty list are different answers, so test the optional before reading the ids.
std::optional<std::vector<std::string>> YXChat::arrayWithMessageIDs() const {
    return session_->arrayWithMessageIDs();
}
// Text arguments are views into the caller's memory and are passed on uncopied. The session has to
// copy whatever it needs after this call returns.
std::string YXChat::sendMessage(std::string_view text) {
    return session_->sendMessage(text);
}
// The plain and the groupStatusType forms each call their own session method. No default status
// type is filled in here; what the shorter form implies is decided in the session.
std::string YXChat::sendMessage_groupStatusType(std::string_view text,
                                                std::int64_t groupStatusType) {
    return session_->sendMessage_groupStatusType(text, groupStatusType);
}
// The three flags are adjacent bools, in the order edited, reply, forwarded. Swapping two of them
// still compiles, so check the order against the name at each call: (text, id, false, true, false)
// is a reply.
std::string YXChat::sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
    std::string_view text, std::string_view oldChatID, bool isEdited, bool isReply,
    bool isForwarded) {
    return session_->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
        text, oldChatID, isEdited, isReply, isForwarded);
}
std::string
YXChat::sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage_groupStatusType(
    std::string_view text, std::string_view oldChatID, bool isEdited, bool isReply,
    bool isForwarded, std::int64_t groupStatusType) {
    return session_
        ->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage_groupStatusType(
            text, oldChatID, isEdited, isReply, isForwarded, groupStatusType);
}
// Latitude comes before longitude, and both are plain doubles, so the compiler cannot catch a
// swap. No range check is made at this level.
std::string YXChat::sendLocation_latpos_lonpos(const std::optional<std::string>& address,
                                               double latitude, double longitude) {
    return session_->sendLocation_latpos_lonpos(address, latitude, longitude);
}
std::string YXChat::sendLocation_latpos_lonpos_groupStatusType(
    const std::optional<std::string>& address, double latitude, double longitude,
    std::int64_t groupStatusType) {
    return session_->sendLocation_latpos_lonpos_groupStatusType(address, latitude, longitude,
                                                                groupStatusType);
}
// Caption and content type share one type, with the caption first. A missing value stays nullopt
// on its way to the session, distinct from an empty string.
std::string YXChat::
    sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::optional<std::string>& address, double latitude, double longitude,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType) {
    return session_
        ->sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
            address, latitude, longitude, oldChatID, isReply, isForwarded, caption, contentType);
}
std::string YXChat::
    sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::optional<std::string>& address, double latitude, double longitude,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType,
        std::int64_t groupStatusType) {
    return session_
        ->sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
            address, latitude, longitude, oldChatID, isReply, isForwarded, caption, contentType,
            groupStatusType);
}
// The contact is passed by non-const reference through to the session, which can therefore change
// the caller's object; a const or temporary contact will not compile.
std::string YXChat::sendContact(YXContact& contact) {
    return session_->sendContact(contact);
}
std::string YXChat::sendContact_groupStatusType(YXContact& contact, std::int64_t groupStatusType) {
    return session_->sendContact_groupStatusType(contact, groupStatusType);
}
std::string YXChat::
    sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        YXContact& contact, std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType) {
    return session_
        ->sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
            contact, oldChatID, isReply, isForwarded, caption, contentType);
}
std::string YXChat::
    sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        YXContact& contact, std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType,
        std::int64_t groupStatusType) {
    return session_
        ->sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
            contact, oldChatID, isReply, isForwarded, caption, contentType, groupStatusType);
}
bool YXChat::sendReadReceipt(std::string_view messageID) {
    return session_->sendReadReceipt(messageID);
}
// The list goes on as it is: an empty list or repeated ids are not filtered out before the session
// sees them.
bool YXChat::sendReadReceiptForMessages(const std::vector<std::string>& messageIDs) {
    return session_->sendReadReceiptForMessages(messageIDs);
}
bool YXChat::sendStatus_status_timestamp(std::string_view messageID, std::int32_t status,
                                         YXDate timestamp) {
    return session_->sendStatus_status_timestamp(messageID, status, timestamp);
}
void YXChat::sendResponse_transactionID(std::string_view messageID, std::uint64_t transactionID) {
    session_->sendResponse_transactionID(messageID, transactionID);
}
// Here the transaction id stands before the status. Both are integers that convert into each
// other, so a swapped call would compile and answer the wrong transaction.
void YXChat::sendStatusResponse_transactID_status_timestamp(std::string_view messageID,
                                                            std::uint64_t transactionID,
                                                            std::int32_t status, YXDate timestamp) {
    session_->sendStatusResponse_transactID_status_timestamp(messageID, transactionID, status,
                                                             timestamp);
}
// The name says remoteNumber, but the argument in that place is the group member's number, not the
// conversation's key.
void YXChat::sendGroupStatusResponse_transactID_remoteNumber_status_timestamp(
    std::string_view messageID, std::uint64_t transactionID, std::string_view memberNumber,
    std::int32_t status, YXDate timestamp) {
    session_->sendGroupStatusResponse_transactID_remoteNumber_status_timestamp(
        messageID, transactionID, memberNumber, status, timestamp);
}
void YXChat::sendSelfChatResponse_transactID_msgType(std::string_view messageID,
                                                     std::uint64_t transactionID,
                                                     std::int64_t kind) {
    session_->sendSelfChatResponse_transactID_msgType(messageID, transactionID, kind);
}
// The group id comes from the caller and is passed on as given; it is not replaced by, or compared
// with, this chat's own groupID().
void YXChat::sendSelfGroupChatResponse_groupID_transactID_msgType(std::string_view messageID,
                                                                  std::string_view groupID,
                                                                  std::uint64_t transactionID,
                                                                  std::int64_t kind) {
    session_->sendSelfGroupChatResponse_groupID_transactID_msgType(messageID, groupID,
                                                                   transactionID, kind);
}
void YXChat::sendIsTypingResponse(std::uint64_t transactionID) {
    session_->sendIsTypingResponse(transactionID);
}
std::string YXChat::getDisappearDisplayStringForRemoteUser_withTime(const std::string& number,
                                                                    std::int64_t option) {
    return session_->getDisappearDisplayStringForRemoteUser_withTime(number, option);
}
void YXChat::sendTypingStatus(bool typing) {
    session_->sendTypingStatus(typing);
}
void YXChat::getPresenceStatus() {
    session_->getPresenceStatus();
}
// Unlike deleteChatForAllWithChatID_isGroupChat, this returns the session's bool, so the caller
// can tell the two outcomes apart.
bool YXChat::deleteChat_forRemote(std::string_view messageID, bool forRemote) {
    return session_->deleteChat_forRemote(messageID, forRemote);
}
void YXChat::deleteChatForAllWithChatID_isGroupChat(std::string_view messageID, bool isGroupChat) {
    session_->deleteChatForAllWithChatID_isGroupChat(messageID, isGroupChat);
}
// Has no forRemote argument and does not go through deleteChat_forRemote on this object; the
// session's own deleteChat settles what it means.
bool YXChat::deleteChat(std::string_view messageID) {
    return session_->deleteChat(messageID);
}
std::string YXChat::setDisappearSettingsOnChatWithTime(std::int64_t option) {
    return session_->setDisappearSettingsOnChatWithTime(option);
}
void YXChat::retryPendingRequests() {
    session_->retryPendingRequests();
}
// The response is borrowed for the length of the call, as in the handlers below; whatever the
// session wants to keep has to be copied out of it.
void YXChat::onChatResponse(const YXResponse& response) {
    session_->onChatResponse(response);
}
void YXChat::onGroupChatResponse(const YXResponse& response) {
    session_->onGroupChatResponse(response);
}
void YXChat::onSelfChatRequest(const YXResponse& response) {
    session_->onSelfChatRequest(response);
}
// Group and one-to-one answers have separate entry points, and nothing here checks chatMode, so
// the code delivering a response must pick the matching one.
void YXChat::onSelfGroupChatResponse(const YXResponse& response) {
    session_->onSelfGroupChatResponse(response);
}
