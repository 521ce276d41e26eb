// The chat session (ChatSession.h), behind the face YXChat.cpp gives the
// host: the requests' conventions, the sends of text, locations and contact
// cards, receipts and acknowledgements, and the resend of pending work after
// a login. What the service pushes into the conversation is in
// ChatSession+Incoming.cpp.

#include "YXChat.h"

#include <YXDataStore.h>
#include <YXGroup.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXTimeText.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <utility>

#include "chat/ChatBodies.h"
#include "chat/ChatServices.h"
#include "chat/ChatSession.h"
#include "chat/ChatStore.h"
#include "link/LoginLife.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"
#include "store/HistoryRow.h"
#include "store/StoreWrites.h"

using yx::chat::ChatSession;

namespace chattypes = yx::chattypes;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

namespace {

using yx::Value;

// The wire's unit of time: an instant 1.5 seconds after the epoch gives 1500. A default YXDate{},
// which the resends put in for a missing time, gives 0.
std::int64_t millisSince1970(YXDate date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

// What a message is to an earlier one. The callers' flags can overlap, but a message takes exactly
// one form, and that form decides the request's extra keys and the row's msgStatus.
enum class Form { Plain, Reply, Forward, Edit };

// Reply over forward over edit over plain.
Form chooseForm(bool isEdited, bool isReply, bool isForwarded) {
    // The order of the tests is the precedence. With isEdited and isReply both set the result is
    // Reply, so the message gets an id and a row of its own and no old row is rewritten.
    if (isReply) return Form::Reply;
    if (isForwarded) return Form::Forward;
    if (isEdited) return Form::Edit;
    return Form::Plain;
}

// The value kept in the row's msgStatus. storeAndSend also compares it with YXMsgStatusReply to
// decide whether a quote is stored, so a reply must keep a value of its own.
std::int64_t msgStatusOf(Form f) {
    switch (f) {
        case Form::Reply:
            return YXMsgStatusReply;
        case Form::Forward:
            return YXMsgStatusForwarded;
        case Form::Edit:
            return YXMsgStatusEdited;
        case Form::Plain:
            break;
    }
    return YXMsgStatusNormal;
}

// Record type of an unsent row to the chat type its resend carries; unknown for
// rows this layer does not resend.
chattypes::ChatType resendChatType(std::int64_t recordType) {
    // A new record type falls to unknown until it is listed here; resendRow then treats it as
    // media or leaves it pending. A type added here also needs a body that can be rebuilt from the
    // row.
    switch (recordType) {
        case YXRecordTypeText:
            return chattypes::kTextPlain;
        case YXRecordTypeLocation:
            return chattypes::kLocation;
        case YXRecordTypeContact:
            return chattypes::kContact;
        case YXRecordTypeDisappearNotice:
            return chattypes::kAnnouncements;
        default:
            return chattypes::kUnknownChatType;
    }
}

}  // namespace

// Mode 0 is a group and fills groupID_; any other mode fills remoteNumber_, and the other string
// stays empty. The key is moved only in the mode that does not copy it, so the order in which the
// two members are initialised does not matter. The services are copied, so the caller's struct
// need not outlive the session.
ChatSession::ChatSession(YXChat& face, const ChatServices& services, std::int64_t chatMode,
                         std::string key, std::weak_ptr<YXChatDelegate> delegate)
    : face_(face),
      services_(std::make_unique<const ChatServices>(services)),
      chatMode_(chatMode),
      remoteNumber_(chatMode == 0 ? std::string() : key),
      groupID_(chatMode == 0 ? std::move(key) : std::string()),
      delegate_(std::move(delegate)) {}

// Hands out a copy of the weak pointer taken under the mutex. The caller locks that copy after the
// mutex is released, so a delegate that calls setDelegate from its callback does not block on it.
std::weak_ptr<YXChatDelegate> ChatSession::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

void ChatSession::setDelegate(std::weak_ptr<YXChatDelegate> d) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(d);
}

// Empty when no loginId callback is set, so callers treat a missing callback like a missing
// account and must handle both through the optional.
std::optional<std::string> ChatSession::loginId() const {
    return services_->loginId ? services_->loginId() : std::nullopt;
}

// ---------------------------------------------------------------- request conventions

std::shared_ptr<YXRequest> ChatSession::newChatRequest(std::string_view messageID, YXDate now,
                                                       std::int32_t chatType,
                                                       std::string_view body) {
    // Only builds the request: nothing is stored, registered or sent yet. First sends and resends
    // both come through here, and each call draws a new transaction id, so what stays the same
    // between a send and its resend is the message id the caller passes in.
    auto r = std::make_shared<YXRequest>();
    YXRequest& q = *r;
    // Mode 0 addresses the group by its id, other modes the peer by number; the message kind has
    // to change along with the key.
    if (chatMode_ == 0) {
        q[kQZMessageType] = kinds::kGroupChatRqt;
        q[kQZGroupID] = groupID_;
    } else {
        q[kQZMessageType] = kinds::kChatRqt;
        q[kQZRemoteNumber] = remoteNumber_;
    }
    q[kQZTransactionId] = services_->registry->generateTransactID();
    q[kQZMessageID] = messageID;
    q[kQZSequenceNumber] = std::int64_t{0};
    q[kQZTimestamp] = millisSince1970(now);
    q[kQZChatType] = chatType;
    q[kQZReportFlags] = std::int32_t{0};
    q[kQZChatMessage] = body;
    return r;
}

// Registers the request under its transaction id before handing it to the connection, so that an
// answer that comes quickly already finds it. Without a send callback the request is registered
// all the same and simply not handed on. `send` tells the registry whether this is a first send or
// a resend.
void ChatSession::registerAndSend(const std::shared_ptr<YXRequest>& request,
                                  YXIDGenerator::MessageSend send) {
    // The request must carry its transaction id by now: one without it would be registered under
    // 0.
    const auto id = yx::getUInt64(*request, kQZTransactionId).value_or(0);
    services_->registry->updateTransactID_withMessageRequest(id, request, send);
    if (services_->send) services_->send(*request);
}

// Refuses a message outright, where sendOwn only delays it. Callers ask before they store the row,
// so a refused message leaves nothing pending behind. A session without a `life` service counts as
// having an account.
bool ChatSession::accountHoldsSession() const {
    if (!services_->life || services_->life->accountActive()) return true;
    YX_LOG("::VUDEVE:: message not sent: no account is logged in");
    return false;
}

// Expects the row to be stored as pending already, because that row is all that remains of the
// message when sends are closed. The early return also skips the registration, so no transaction
// waits for an answer to a request that never left; retryPendingRequests builds a new one from the
// row.
void ChatSession::sendOwn(const std::shared_ptr<YXRequest>& request) {
    if (services_->life && !services_->life->sendsOpen()) {
        YX_LOG("::VUDEVE:: message kept pending: it goes out with the retry after the login");
        return;
    }
    registerAndSend(request);
}

// The task may run after the chat is gone, so it holds the face weakly and reaches the session
// through it instead of capturing `this`. If the face has been released by then, the task is
// dropped without a word. The task must take its session from the argument for the same reason.
void ChatSession::postOnMain(std::function<void(ChatSession&)> task) {
    std::weak_ptr<YXChat> weak = face_.weak_from_this();
    services_->mainLoop->post([weak, task = std::move(task)] {
        if (auto self = weak.lock()) task(*self->session_);
    });
}

// Observers see the YXChat face as the sender, not this session, so they can filter on the object
// the host holds.
void ChatSession::post(const char* name, yx::Dictionary info) {
    services_->center->post(name, &face_, std::move(info));
}

// ---------------------------------------------------------------- text

namespace {
// The row of one of the user's own messages: outgoing and pending until the
// service answers. Its views point into the caller's strings.
yx::store::HistoryRow ownRow(yx::store::RowShape shape, std::int64_t recordType,
                             std::string_view conversation, std::string_view messageID,
                             std::string_view when, std::string_view data,
                             std::int64_t groupStatusType) {
    // Fields left out here keep their defaults, and callers fill in memberNumber, oldChatID,
    // msgStatus, caption or the coordinates afterwards. Since the row holds views, the id, time
    // and data strings must stay in named locals of the caller until the insert is done.
    return {.shape = shape,
            .remoteNumber = conversation,
            .recordType = recordType,
            .direction = YXHistoryDirectionOutgoing,
            .messageID = messageID,
            .startTime = when,
            .data = data,
            .status = YXHistoryStatusPending,
            .groupStatus = groupStatusType};
}

// Nothing goes out without its row: a message the store cannot keep is not
// sent, and the caller gets no id, as for any message that cannot be sent.
std::string notStored(std::string_view messageID) {
    // A string_view need not end in a zero byte, so the length is passed along with the pointer;
    // the cast gives `%.*s` the int it requires. The empty string returned is the callers' sign
    // for a message that was not sent.
    YX_LOG("::VUDEVE:: message %.*s not sent: it could not be stored",
           static_cast<int>(messageID.size()), messageID.data());
    return {};
}

// The mentions and the replied-to message kept with a stored row. The row
// itself is stored, so the message goes out; what failed here only leaves
// the row without its mark-up or its quote, which is logged as an error.
void keepExtras(YXDataStore& store, std::string_view messageID, std::string_view text,
                std::string_view oldChatID) {
    // The two writes are independent: a failure of the mentions does not keep the quote from being
    // tried. An empty oldChatID means there is no quote, which is how callers switch that part off
    // for messages that are not replies.
    if (!yx::chat::keepMentions(store, text, messageID).ok())
        YX_LOG("::VUDEVE:: ERROR: mentions of %s not stored", yx::escapedForLog(messageID).c_str());
    if (!oldChatID.empty() && !store.addReplyDataToChatID_withOldChatID(messageID, oldChatID))
        YX_LOG("::VUDEVE:: ERROR: reply data of %s not stored",
               yx::escapedForLog(messageID).c_str());
}
}  // namespace

std::string ChatSession::sendMessage(std::string_view text) {
    return sendMessage_groupStatusType(text, 0);
}

// The order is the rule for all own messages: account check, request, row, extras, send. The
// request is built before the row but leaves only after the insert has succeeded, so a failed
// insert costs no more than an unused transaction id.
std::string ChatSession::sendMessage_groupStatusType(std::string_view text,
                                                     std::int64_t groupStatusType) {
    if (!accountHoldsSession()) return {};
    // One instant serves both the request's milliseconds and the row's start time, so a resend,
    // which reads the time back from the row, starts from the same moment.
    const YXDate now = yx::adjustedDate();
    std::string messageID = yx::platform::newUuid();
    auto request = newChatRequest(messageID, now, chattypes::kTextPlain, text);
    // In a group the row names the user as the writer.
    const std::string member = chatMode_ == 0 ? loginId().value_or("") : std::string();
    const std::string when = yx::stringForTimestamp(now);
    auto row = ownRow(yx::store::RowShape::Text, YXRecordTypeText, key(), messageID, when, text,
                      groupStatusType);
    row.memberNumber = member;
    // Must come before keepExtras, which attaches its data to the message id of a stored row, and
    // before sendOwn, which relies on the row when sends are closed.
    if (!storeOwnRow(row).ok()) return notStored(messageID);
    keepExtras(*services_->store, messageID, text, {});
    sendOwn(request);
    return messageID;
}

std::string ChatSession::sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
    std::string_view text, std::string_view oldChatID, bool isEdited, bool isReply,
    bool isForwarded) {
    return sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage_groupStatusType(
        text, oldChatID, isEdited, isReply, isForwarded, 0);
}

// Text with a relation to an earlier message. Replies, forwards and plain text get a new row under
// a new id; an edit rewrites the existing row under its old id. Both ways end in the same extras
// and the same sendOwn, so both are covered by the retry after a login.
std::string ChatSession::
    sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage_groupStatusType(
        std::string_view text, std::string_view oldChatID, bool isEdited, bool isReply,
        bool isForwarded, std::int64_t groupStatusType) {
    const Form form = chooseForm(isEdited, isReply, isForwarded);
    // Checked before an id is drawn or a row written. Forwards and plain text pass with an empty
    // old id, since their requests do not carry one.
    if ((form == Form::Reply || form == Form::Edit) && oldChatID.empty()) {
        // Without the old id the peer cannot tell what is answered or edited.
        YX_LOG("::VUDEVE:: %s not sent: no old message id", form == Form::Reply ? "reply" : "edit");
        return {};
    }
    if (!accountHoldsSession()) return {};
    const YXDate now = yx::adjustedDate();
    std::string messageID = yx::platform::newUuid();
    // The id on the wire and in the store. Editing message A1 while the new id is B2 sends A1, so
    // the peer can match the text it already shows; a reply to A1 sends B2 and names A1 under
    // kQZOldChatId.
    const std::string sentID(form == Form::Edit ? oldChatID : std::string_view(messageID));
    auto request = newChatRequest(sentID, now, chattypes::kTextPlain, text);
    // Only a reply adds the old id as a key. An edit already carries it as its message id, and a
    // forward gets just its flag.
    switch (form) {
        case Form::Reply:
            (*request)[kQZOldChatId] = oldChatID;
            (*request)[kQZisReply] = std::int32_t{1};
            break;
        case Form::Forward:
            (*request)[kQZisForwarded] = std::int32_t{1};
            break;
        case Form::Edit:
            (*request)[kQZisEdit] = std::int32_t{1};
            break;
        case Form::Plain:
            break;
    }
    if (form == Form::Edit) {
        // The edited row goes back to pending until the edit's own answer. An
        // edit the row does not hold is not sent: the peer would show a text
        // this device never keeps nor resends.
        if (!services_->store->updateEditedMsgWithText_forMessageID(text, oldChatID))
            return notStored(sentID);
    } else {
        const std::string when = yx::stringForTimestamp(now);
        auto row = ownRow(yx::store::RowShape::TextReply, YXRecordTypeText, key(), sentID, when,
                          text, groupStatusType);
        // Set for any new row here, whatever its form; msgStatus tells how the row relates to that
        // id.
        row.oldChatID = oldChatID;
        row.msgStatus = msgStatusOf(form);
        if (!storeOwnRow(row).ok()) return notStored(sentID);
    }
    // For an edit sentID is the old id, so the mentions of the new text go to the row that was
    // just rewritten. Forwards and plain text pass an empty id, which stops keepExtras from
    // storing a quote.
    keepExtras(*services_->store, sentID, text, form == Form::Reply ? oldChatID : "");
    sendOwn(request);
    return messageID;
}

// In a group the store is first asked whether the user's message may go there, and a refusal
// returns before the insert. Callers see only a failed status, so a refused group and a failed
// write end alike: no row, no send, no id.
yx::Status ChatSession::storeOwnRow(const yx::store::HistoryRow& row) {
    if (chatMode_ == 0)
        YX_RETURN_IF_ERROR(yx::chat::ownMessageMayGoToGroup(*services_->store, key()));
    return yx::store::insertHistoryRow(*services_->store, row);
}

// ---------------------------------------------------------------- locations and contacts

std::string ChatSession::sendLocation_latpos_lonpos(const std::optional<std::string>& address,
                                                    double latitude, double longitude) {
    // The short form: longForm is false, so sendPlace uses the plain location row and passes no
    // LongForm on, and the empty arguments before it are not read into the request.
    return sendPlace(address, latitude, longitude, {}, false, false, std::nullopt, std::nullopt, 0,
                     false);
}

std::string ChatSession::sendLocation_latpos_lonpos_groupStatusType(
    const std::optional<std::string>& address, double latitude, double longitude,
    std::int64_t groupStatusType) {
    return sendPlace(address, latitude, longitude, {}, false, false, std::nullopt, std::nullopt,
                     groupStatusType, false);
}

std::string ChatSession::
    sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::optional<std::string>& address, double latitude, double longitude,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType) {
    // The final true selects the long form even when there is no reply, forward or caption: the
    // row then has the caption shape and the request has no extra keys.
    return sendPlace(address, latitude, longitude, oldChatID, isReply, isForwarded, caption,
                     contentType, 0, true);
}

std::string ChatSession::
    sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::optional<std::string>& address, double latitude, double longitude,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType,
        std::int64_t groupStatusType) {
    return sendPlace(address, latitude, longitude, oldChatID, isReply, isForwarded, caption,
                     contentType, groupStatusType, true);
}

std::string ChatSession::sendContact(YXContact& contact) {
    // As with locations, the final false means a plain row and a request without relation or
    // caption keys.
    return sendCard(contact, {}, false, false, std::nullopt, std::nullopt, 0, false);
}

std::string ChatSession::sendContact_groupStatusType(YXContact& contact,
                                                     std::int64_t groupStatusType) {
    return sendCard(contact, {}, false, false, std::nullopt, std::nullopt, groupStatusType, false);
}

std::string ChatSession::
    sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        YXContact& contact, std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType) {
    // Long form with group status type 0; the true selects the caption row even if no caption is
    // given.
    return sendCard(contact, oldChatID, isReply, isForwarded, caption, contentType, 0, true);
}

std::string ChatSession::
    sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        YXContact& contact, std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType,
        std::int64_t groupStatusType) {
    return sendCard(contact, oldChatID, isReply, isForwarded, caption, contentType, groupStatusType,
                    true);
}

namespace {

// The long form's additions: reply or forward keys and the caption.
std::int64_t addLongForm(YXRequest& q, std::string_view oldChatID, bool isReply, bool isForwarded,
                         const std::optional<std::string>& caption,
                         const std::optional<std::string>& contentType) {
    // The fixed false means that a location or contact card is never taken for an edit. With
    // isReply and isForwarded both set, reply wins: the old id and the reply flag go in, the
    // forward flag stays out, and the row is marked as a reply.
    const Form form = chooseForm(false, isReply, isForwarded);
    if (form == Form::Reply) {
        q[kQZOldChatId] = oldChatID;
        q[kQZisReply] = std::int32_t{1};
    } else if (form == Form::Forward) {
        q[kQZisForwarded] = std::int32_t{1};
    }
    // An absent caption leaves its key out, while an empty one still sends the key with an empty
    // string. The row does not keep this difference, as storeAndSend stores an empty caption for
    // both.
    if (caption) q[kQZCaptionMessage] = *caption;
    if (contentType) q[kQZCaptionContentType] = *contentType;
    return msgStatusOf(form);
}

}  // namespace

// Prepares the request and the matching row, then leaves the account check, the storing and the
// send to storeAndSend. The strings and the LongForm live here, so the row's views stay valid for
// the whole of that call.
std::string ChatSession::sendPlace(const std::optional<std::string>& address, double latitude,
                                   double longitude, std::string_view oldChatID, bool isReply,
                                   bool isForwarded, const std::optional<std::string>& caption,
                                   const std::optional<std::string>& contentType,
                                   std::int64_t groupStatusType, bool longForm) {
    const YXDate now = yx::adjustedDate();
    std::string messageID = yx::platform::newUuid();
    auto request = newChatRequest(messageID, now, chattypes::kLocation,
                                  yx::chat::locationBody(address, latitude, longitude));
    const std::string when = yx::stringForTimestamp(now);
    // The request's body is built from the optional address itself; the row has just a string, so
    // a missing address is stored as an empty one.
    const std::string place = address.value_or("");
    auto row =
        ownRow(longForm ? yx::store::RowShape::LocationCaption : yx::store::RowShape::Location,
               YXRecordTypeLocation, key(), messageID, when, place, groupStatusType);
    // The coordinates have their own columns because the row's data holds just the address;
    // resendRow needs all three to build the location body again.
    row.latpos = latitude;
    row.lonpos = longitude;
    const LongForm form{oldChatID, isReply, isForwarded, caption, contentType};
    return storeAndSend(request, row, longForm ? &form : nullptr);
}

std::string ChatSession::sendCard(YXContact& contact, std::string_view oldChatID, bool isReply,
                                  bool isForwarded, const std::optional<std::string>& caption,
                                  const std::optional<std::string>& contentType,
                                  std::int64_t groupStatusType, bool longForm) {
    // One body string serves both the request and the row's data. That is why resendRow can send a
    // contact row's data as it stands, unlike a location, whose body it has to rebuild.
    const YXDate now = yx::adjustedDate();
    std::string messageID = yx::platform::newUuid();
    const std::string body = yx::chat::contactBody(contact);
    auto request = newChatRequest(messageID, now, chattypes::kContact, body);
    const std::string when = yx::stringForTimestamp(now);
    // Cards use the text row shapes and differ from text by their record type, which is also what
    // makes a resend choose the contact chat type.
    auto row = ownRow(longForm ? yx::store::RowShape::TextCaption : yx::store::RowShape::Text,
                      YXRecordTypeContact, key(), messageID, when, body, groupStatusType);
    const LongForm form{oldChatID, isReply, isForwarded, caption, contentType};
    return storeAndSend(request, row, longForm ? &form : nullptr);
}

// Common end of sendPlace and sendCard. The request comes in built but not registered, and the row
// comes in filled except for the long form's fields. Returns the message id, or an empty string
// when there is no account or the row was not stored.
std::string ChatSession::storeAndSend(const std::shared_ptr<YXRequest>& request,
                                      yx::store::HistoryRow& row, const LongForm* longForm) {
    const std::string messageID(row.messageID);
    // Asked before the first write, so that a message without an account does not stay behind as a
    // pending row that a later login would send.
    if (!accountHoldsSession()) return {};
    if (!longForm) {
        if (!storeOwnRow(row).ok()) return notStored(messageID);
        sendOwn(request);
        return messageID;
    }
    // The request gets its extra keys before anything is stored, and the status returned describes
    // the same choice of form, so row and request cannot disagree on whether this is a reply or a
    // forward.
    const std::int64_t msgStatus =
        addLongForm(*request, longForm->oldChatID, longForm->isReply, longForm->isForwarded,
                    longForm->caption, longForm->contentType);
    // A named string, because row.caption only views it and must still be valid at the insert
    // below.
    const std::string caption = longForm->caption.value_or("");
    row.oldChatID = longForm->oldChatID;
    row.msgStatus = msgStatus;
    row.caption = caption;
    if (!storeOwnRow(row).ok()) return notStored(messageID);
    // Mentions are taken from the caption, not from the body, which here is a location or a card.
    // The old id is passed for replies only, so a forward stores no quote.
    keepExtras(*services_->store, messageID, caption,
               msgStatus == YXMsgStatusReply ? longForm->oldChatID : "");
    sendOwn(request);
    return messageID;
}

// ---------------------------------------------------------------- receipts

bool ChatSession::sendReadReceipt(std::string_view messageID) {
    // A message found among the status posts gets its receipt even when the user has read receipts
    // turned off. Without a readReceiptsEnabled callback receipts count as on.
    const bool statusPost = yx::chat::isMessageIDExistStatusGroup(*services_->store, messageID);
    const bool enabled = !services_->readReceiptsEnabled || services_->readReceiptsEnabled();
    if (!statusPost && !enabled) {
        yx::platform::console("Read receipts are off: no read receipt sent");
        // Turned off is not an error: the result is true, though no row is touched and nothing
        // becomes owed. False is left for a receipt that could not be built or recorded.
        return true;
    }
    return sendStatus_status_timestamp(messageID, 6, std::chrono::system_clock::now());
}

bool ChatSession::sendReadReceiptForMessages(const std::vector<std::string>& messageIDs) {
    // The setting is asked once for the whole list, and with receipts off the answer is true, as
    // for a single message.
    if (services_->readReceiptsEnabled && !services_->readReceiptsEnabled()) return true;
    // Every row is tried: one that cannot be written keeps the others from
    // nothing, and each receipt still waits for its own row.
    bool all = true;
    // The call stands left of `&& all` on purpose: the other way round, the first failure would
    // short-circuit the rest. With a, b and c where b fails, c is still sent and the result is
    // false. An empty list gives true.
    for (const std::string& id : messageIDs)
        all = sendStatus_status_timestamp(id, YXHistoryStatusViewed,
                                          std::chrono::system_clock::now()) &&
              all;
    return all;
}

// Builds the receipt for a first send and for a resend alike, without storing or sending it.
// Status Unread makes a delivery receipt and any other value a read receipt, so callers must let
// only Unread and Viewed through. Null means a group message whose writer is not known here.
std::shared_ptr<YXRequest> ChatSession::receiptRequest(std::string_view messageID,
                                                       std::int32_t status, YXDate timestamp) {
    auto request = std::make_shared<YXRequest>();
    YXRequest& q = *request;
    if (chatMode_ == 0) {
        const std::string sender = yx::chat::memberNumberForMessageID(*services_->store, messageID);
        if (sender.empty()) {
            // The receipt must name the member who wrote the message.
            YX_LOG("::VUDEVE:: group receipt not sent: no stored row names the writer");
            return nullptr;
        }
        // In a group the receipt needs both the group id and the writer's number; in a one-to-one
        // chat the peer's number serves as both address and writer.
        q[kQZMessageType] = status == YXHistoryStatusUnread ? kinds::kGroupChatDeliveryRqt
                                                            : kinds::kGroupChatReadRqt;
        q[kQZGroupID] = groupID_;
        q[kQZRemoteNumber] = sender;
    } else {
        q[kQZMessageType] =
            status == YXHistoryStatusUnread ? kinds::kChatDeliveryRqt : kinds::kChatReadRqt;
        q[kQZRemoteNumber] = remoteNumber_;
    }
    q[kQZTransactionId] = services_->registry->generateTransactID();
    // The time comes from the caller instead of the clock, so a receipt that is sent again after a
    // login still tells when the message was first received or read.
    q[kQZTimestamp] = millisSince1970(timestamp);
    q[kQZMessageID] = messageID;
    if (status == YXHistoryStatusUnread) q[kQZReportFlags] = std::int32_t{0};
    return request;
}

bool ChatSession::sendStatus_status_timestamp(std::string_view messageID, std::int32_t status,
                                              YXDate timestamp) {
    // Other statuses have no receipt. They return true without a write, so a caller cannot tell
    // them from a receipt that was sent.
    if (status != YXHistoryStatusUnread && status != YXHistoryStatusViewed) return true;
    // Built before the writes, so that a group message without a known writer fails here, before
    // its row is marked or a receipt becomes owed that could not be sent.
    auto request = receiptRequest(messageID, status, timestamp);
    if (!request) return false;
    // The row records the receipt (its instant and status) before it goes out,
    // and the receipt is owed until its answer comes: one whose row cannot be
    // written is not sent, or the peer would see the message read while it
    // stays unread here for good; one whose connection ends before its answer
    // goes again after the next login.
    YXDataStore& store = *services_->store;
    const std::string at = yx::stringForTimestamp(timestamp);
    // Only a read in a group is stored with a group status type: YXGroupStatusStatus when the
    // group has status posts, otherwise 0. Deliveries and one-to-one receipts take the plain
    // update.
    const bool groupRead = chatMode_ == 0 && status == YXHistoryStatusViewed;
    const std::int64_t statusPost = groupRead && yx::chat::isGroupStatusExist(store, groupID_)
                                        ? std::int64_t{YXGroupStatusStatus}
                                        : std::int64_t{0};
    // Three writes that belong together: delivered time, status, and the note that a receipt is
    // owed. The first failure ends the batch and its name goes into the log. Without the last
    // write a receipt that got no answer would be forgotten once the connection ends.
    const yx::Status written = yx::store::batch(store, [&]() -> yx::Status {
        if (!store.historyRecord_updateDeliveredTime(messageID, at))
            return yx::failure("delivered time");
        if (!(groupRead ? store.historyRecord_updateStatus_timestamp_groupStatus(messageID, status,
                                                                                 at, statusPost)
                        : store.historyRecord_updateStatus_timestamp(messageID, status, at)))
            return yx::failure("status");
        return yx::store::oweReceipt(store, messageID, status, at);
    });
    if (!written.ok()) {
        YX_LOG("::VUDEVE:: ERROR: receipt for %s not sent: its row could not be written (%s)",
               yx::escapedForLog(messageID).c_str(), written.message().c_str());
        return false;
    }
    // Goes out without the sendsOpen check that messages pass: the owed entry written above
    // already makes sure of another try after a login.
    registerAndSend(request);
    return true;
}

// Repeats the send only: the row was marked and the receipt recorded the first time, so nothing is
// written here. A group receipt whose writer can no longer be found is passed over.
void ChatSession::resendOwedReceipt(const yx::store::OwedReceipt& owed) {
    const auto status = static_cast<std::int32_t>(owed.status);
    if (status != YXHistoryStatusUnread && status != YXHistoryStatusViewed) return;
    // The stored time is a string. If it cannot be read, the epoch stands in and the receipt
    // carries 0 rather than not going out at all.
    const YXDate at = yx::dateFromTimestampString(owed.receiptTime).value_or(YXDate{});
    if (auto request = receiptRequest(owed.messageID, status, at))
        registerAndSend(request, YXIDGenerator::MessageSend::Resend);
}

// Answers the host sends itself go out through the inbound gate, as those of
// pushed records do: it alone makes acknowledgements.
void ChatSession::sendResponse_transactionID(std::string_view messageID,
                                             std::uint64_t transactionID) {
    // The kind in the template argument must match the message type that messageAnswer put in the
    // frame, so both choose by chatMode_. Change one and the other has to follow.
    yx::Dictionary frame = messageAnswer(messageID, transactionID);
    Gate::acknowledge(*this, chatMode_ == 0
                                 ? yx::QuietAck::hostsOwn<kinds::kGroupChatRsp>(std::move(frame))
                                 : yx::QuietAck::hostsOwn<kinds::kChatRsp>(std::move(frame)));
}

// Pure construction without a send. Note that the group's id goes under kQZRemoteNumber here,
// while peerReceiptAnswer puts it under kQZGroupID.
yx::Dictionary ChatSession::messageAnswer(std::string_view messageID,
                                          std::uint64_t transactionID) const {
    // A group's acknowledgement names the group in the number's place.
    return YXRequest{
        {kQZMessageType, Value(chatMode_ == 0 ? kinds::kGroupChatRsp : kinds::kChatRsp)},
        {kQZTransactionId, Value(transactionID)},
        {kQZRemoteNumber, Value(key())},
        {kQZMessageID, Value(messageID)},
        {kQZReturnCode, Value(std::int32_t{retcodes::k200Ok})},
    };
}

void ChatSession::sendStatusResponse_transactID_status_timestamp(std::string_view messageID,
                                                                 std::uint64_t transactionID,
                                                                 std::int32_t status,
                                                                 YXDate timestamp) {
    // These answers concern receipts about the user's own messages, which use Delivered and Read;
    // receipts the user sends out use Unread and Viewed, so the two status checks are not
    // interchangeable.
    if (status != YXHistoryStatusDelivered && status != YXHistoryStatusRead) return;
    if (chatMode_ == 0) {
        // The answer names one peer number, which a group chat object has not.
        YX_LOG("::VUDEVE:: one-to-one receipt answer in group chat %s not sent", groupID_.c_str());
        return;
    }
    answerReceiptOnceStored(messageID, transactionID, remoteNumber_, status, timestamp);
}

void ChatSession::sendGroupStatusResponse_transactID_remoteNumber_status_timestamp(
    std::string_view messageID, std::uint64_t transactionID, std::string_view memberNumber,
    std::int32_t status, YXDate timestamp) {
    if (status != YXHistoryStatusDelivered && status != YXHistoryStatusRead) {
        YX_LOG("::VUDEVE:: group receipt status %d not acknowledged", status);
        return;
    }
    // The mirror of the check in sendStatusResponse_transactID_status_timestamp: each entry point
    // serves one kind of chat, and both then share answerReceiptOnceStored. Here the number comes
    // from the caller, as a group has many members.
    if (chatMode_ != 0) {
        YX_LOG("::VUDEVE:: group receipt answer in chat %s not sent", remoteNumber_.c_str());
        return;
    }
    answerReceiptOnceStored(messageID, transactionID, memberNumber, status, timestamp);
}

// The receipt is stored, then answered, through the gate; one the store could
// not write is not answered and is stored again (and then answered, once) by
// the inbound retry, as a pushed receipt is.
void ChatSession::answerReceiptOnceStored(std::string_view messageID, std::uint64_t transactionID,
                                          std::string_view memberNumber, std::int32_t status,
                                          YXDate timestamp) {
    // A readable label with the id and number escaped. Together with the four fields below it
    // names this receipt for the retry. The transaction id is not part of it, so the same receipt
    // arriving again under another transaction yields the same name.
    const std::string what = "receipt answer " + std::to_string(status) + " " +
                             yx::escapedForLog(messageID) + " of " +
                             yx::escapedForLog(memberNumber);
    std::string record =
        yx::store::deliveryName(what, {{kQZMessageID, Value(messageID)},
                                       {kQZRemoteNumber, Value(memberNumber)},
                                       {kQZDeliveryStatus, Value(status)},
                                       {kQZTimestamp, Value(millisSince1970(timestamp))}});
    // The work may run again long after this call, so it owns copies of the strings and takes the
    // session as its argument instead of capturing `this`. It makes one attempt: store the
    // receipt, then describe the answer in a Reply.
    auto step = [id = std::string(messageID), member = std::string(memberNumber), status, timestamp,
                 transactionID](ChatSession& self) {
        Reply reply;
        // A failed write is recorded in the reply instead of ending the step, so the gate receives
        // both the failure and the acknowledgement it belongs to.
        if (yx::Status stored = self.storePeerReceipt(id, member, status, timestamp);
            !stored.ok()) {
            YX_LOG("::VUDEVE:: receipt for %s not stored: not acknowledged",
                   yx::escapedForLog(id).c_str());
            reply.wrote(std::move(stored), "receipt");
        }
        // The answer is given as a function, so the frame is built from the session passed in when
        // the gate asks for it, not while the receipt is being stored.
        reply
            .acknowledge([id, status](ChatSession& s, std::uint64_t tx) {
                return s.peerReceiptAnswer(id, tx, status);
            })
            .about(id)
            .answering(transactionID);
        return reply;
    };
    const auto& retry = services_->inboundRetry;
    // Taken before the step runs and held to the end of the function. It needs the record's name,
    // which passOrKeep takes over by move further down.
    const auto applying = Gate::applyingKept(retry, record);
    const KeptConversation conversation = keptConversation();
    // Only an acknowledgement goes out: sent on the thread that stored it.
    auto post = [conversation](const std::function<void(ChatSession&)>& task) {
        if (auto self = conversation()) task(*self->session_);
    };
    // The size is the bytes kept for a retry: a record of 120, an id of 36 and a number of 12 give
    // 168. It is computed here because the record is moved away in the next call.
    const yx::store::Keeping keeping(record.size() + messageID.size() + memberNumber.size());
    // The first attempt runs right here, as an argument, on the calling thread. The outer lambda
    // captures by reference and is good only during this call; the function it returns copies what
    // it needs and can be kept for later.
    Gate::passOrKeep(
        step(*this), std::move(record), post, retry,
        [&] {
            return [conversation, step]() -> Reply {
                auto self = conversation();
                // A conversation that is gone by the time of the retry counts as a failed write.
                // Returning an empty reply instead would look like a receipt that had been stored.
                if (!self) return std::move(Reply().wrote(yx::failure("conversation closed")));
                return step(*self->session_);
            };
        },
        keeping);
}

// Stores what a peer reports about one of the user's messages. In a one-to-one chat the peer's
// status is the row's status; in a group it is kept per member, and the row moves on only when all
// members have got that far. An ok result can therefore mean that the row itself is unchanged.
yx::Status ChatSession::storePeerReceipt(std::string_view messageID, std::string_view memberNumber,
                                         std::int32_t status, YXDate timestamp) {
    YXDataStore& store = *services_->store;
    const std::string when = yx::stringForTimestamp(timestamp);
    if (chatMode_ != 0) return yx::store::updateRowStatus(store, messageID, status, when);
    // Must precede the questions about all members below, or the receipt of the last member would
    // be missing from its own count. A failure returns at once, so the receipt stays unanswered.
    YX_RETURN_IF_ERROR(
        yx::store::storeMemberReceipt(store, messageID, status, memberNumber, groupID_, when, 0));
    if (status == YXHistoryStatusDelivered) {
        if (store.historyRecordIsMessageDeliveredToAll_inGroup(messageID, groupID_))
            return yx::store::updateRowStatus(store, messageID, YXHistoryStatusDelivered, when);
        return {};
    }
    // A group with status posts also keeps a history entry for each reader. It is written before
    // the row's own status, and its failure leaves the receipt to be stored again.
    if (yx::chat::isGroupStatusExist(store, groupID_))
        YX_RETURN_IF_ERROR(yx::chat::statusHistoryRecord(store, groupID_, memberNumber, messageID,
                                                         YXHistoryStatusRead, when,
                                                         YXGroupStatusStatus));
    if (store.historyRecordIsMessageSeenByAll_inGroup(messageID, groupID_))
        return yx::store::updateRowStatus(store, messageID, YXHistoryStatusRead, when);
    return {};
}

// Expects Delivered or Read, as its callers have checked: anything but Delivered is answered as a
// read. Without a group id there is nothing to address, and no frame is made. The member who sent
// the receipt is not named in a group's answer.
std::optional<yx::Dictionary> ChatSession::peerReceiptAnswer(std::string_view messageID,
                                                             std::uint64_t transactionID,
                                                             std::int32_t status) const {
    const bool delivered = status == YXHistoryStatusDelivered;
    if (chatMode_ == 0) {
        if (groupID_.empty()) return std::nullopt;
        return YXRequest{
            {kQZMessageType,
             Value(delivered ? kinds::kGroupChatDeliveryRsp : kinds::kGroupChatReadRsp)},
            {kQZTransactionId, Value(transactionID)},
            {kQZGroupID, Value(groupID_)},
            {kQZMessageID, Value(messageID)},
            {kQZReturnCode, Value(std::int32_t{retcodes::k200Ok})},
        };
    }
    return YXRequest{
        {kQZMessageType, Value(delivered ? kinds::kChatDeliveryRsp : kinds::kChatReadRsp)},
        {kQZTransactionId, Value(transactionID)},
        {kQZRemoteNumber, Value(remoteNumber_)},
        {kQZMessageID, Value(messageID)},
        {kQZReturnCode, Value(std::int32_t{retcodes::k200Ok})},
    };
}

void ChatSession::sendSelfChatResponse_transactID_msgType(std::string_view messageID,
                                                          std::uint64_t transactionID,
                                                          std::int64_t kind) {
    // An unknown kind yields no frame, so nothing is sent. That also makes the last branch sound:
    // once the first two kinds are ruled out, only kSelfChatReadRqt can be left. A kind added to
    // selfChatAnswer needs its own branch here.
    if (auto frame = selfChatAnswer(messageID, transactionID, kind))
        Gate::acknowledge(
            *this, kind == kinds::kSelfChatRqt
                       ? yx::QuietAck::hostsOwn<kinds::kSelfChatRsp>(std::move(*frame))
                   : kind == kinds::kSelfChatDeliveryRqt
                       ? yx::QuietAck::hostsOwn<kinds::kSelfChatDeliveryRsp>(std::move(*frame))
                       : yx::QuietAck::hostsOwn<kinds::kSelfChatReadRsp>(std::move(*frame)));
}

std::optional<yx::Dictionary> ChatSession::selfChatAnswer(std::string_view messageID,
                                                          std::uint64_t transactionID,
                                                          std::int64_t kind) {
    // Maps each request kind to its answer, with 0 for a kind that has none. The 0 does not leave
    // the function: it becomes an empty optional.
    const std::int32_t answer = kind == kinds::kSelfChatRqt           ? kinds::kSelfChatRsp
                                : kind == kinds::kSelfChatDeliveryRqt ? kinds::kSelfChatDeliveryRsp
                                : kind == kinds::kSelfChatReadRqt     ? kinds::kSelfChatReadRsp
                                                                      : 0;
    if (answer == 0) return std::nullopt;
    return YXRequest{
        {kQZMessageType, Value(answer)},
        {kQZTransactionId, Value(transactionID)},
        {kQZMessageID, Value(messageID)},
        {kQZReturnCode, Value(std::int32_t{retcodes::k200Ok})},
    };
}

void ChatSession::sendSelfGroupChatResponse_groupID_transactID_msgType(std::string_view messageID,
                                                                       std::string_view groupID,
                                                                       std::uint64_t transactionID,
                                                                       std::int64_t kind) {
    // Works like the one-to-one version, down to the last branch that stands for the read kind
    // alone. The group id is the caller's argument, not groupID_, so the answer does not depend on
    // which chat object makes it.
    if (auto frame = selfGroupChatAnswer(messageID, groupID, transactionID, kind))
        Gate::acknowledge(
            *this, kind == kinds::kSelfGroupChatRqt
                       ? yx::QuietAck::hostsOwn<kinds::kSelfGroupChatRsp>(std::move(*frame))
                   : kind == kinds::kSelfGroupChatDeliveryRqt
                       ? yx::QuietAck::hostsOwn<kinds::kSelfGroupChatDeliveryRsp>(std::move(*frame))
                       : yx::QuietAck::hostsOwn<kinds::kSelfGroupChatReadRsp>(std::move(*frame)));
}

std::optional<yx::Dictionary> ChatSession::selfGroupChatAnswer(std::string_view messageID,
                                                               std::string_view groupID,
                                                               std::uint64_t transactionID,
                                                               std::int64_t kind) {
    // Again 0 marks a kind without an answer. The list must stay in step with the template
    // arguments chosen in sendSelfGroupChatResponse_groupID_transactID_msgType.
    const std::int32_t answer =
        kind == kinds::kSelfGroupChatRqt           ? kinds::kSelfGroupChatRsp
        : kind == kinds::kSelfGroupChatDeliveryRqt ? kinds::kSelfGroupChatDeliveryRsp
        : kind == kinds::kSelfGroupChatReadRqt     ? kinds::kSelfGroupChatReadRsp
                                                   : 0;
    if (answer == 0) return std::nullopt;
    return YXRequest{
        {kQZMessageType, Value(answer)},
        {kQZTransactionId, Value(transactionID)},
        {kQZGroupID, Value(groupID)},
        {kQZMessageID, Value(messageID)},
        {kQZReturnCode, Value(std::int32_t{retcodes::k200Ok})},
    };
}

void ChatSession::sendIsTypingResponse(std::uint64_t transactionID) {
    Gate::acknowledge(*this, yx::QuietAck::of<kinds::kIsTypingRsp>(isTypingAnswer(transactionID)));
}

// Names neither conversation nor message: the transaction id alone ties this answer to the typing
// indication it is for.
yx::Dictionary ChatSession::isTypingAnswer(std::uint64_t transactionID) {
    return YXRequest{
        {kQZMessageType, Value(kinds::kIsTypingRsp)},
        {kQZTransactionId, Value(transactionID)},
        {kQZReturnCode, Value(std::int32_t{retcodes::k200Ok})},
    };
}

// The route is put together for each call from the session's two callbacks, so no state is kept
// between acknowledgements.
void ChatSession::sendAcknowledgement(const yx::Acknowledgement& acknowledgement) {
    yx::AcknowledgementRoute{services_->acknowledge, services_->send}.sendAcknowledgement(
        acknowledgement);
}

std::string ChatSession::getDisappearDisplayStringForRemoteUser_withTime(const std::string& number,
                                                                         std::int64_t option) {
    // The notice shows the contact's name; a missing callback, an unknown number and an empty name
    // all fall back to the number itself.
    std::optional<std::string> name;
    if (services_->contactName) name = services_->contactName(number);
    return yx::chat::remoteDisappearNotice(name && !name->empty() ? *name : number, option);
}

// ---------------------------------------------------------------- retry

void ChatSession::retryPendingRequests() {
    YX_LOG("\n");
    YX_LOG("::VUDEVE:: Inside Retry Pending Requests");
    YX_LOG("\n");
    // A failed fetch ends the whole retry, owed receipts and downloads included; they wait for the
    // next call. An empty list goes on, so owed receipts are sent even when no message is pending.
    auto rows = services_->store->fetchPendingRequestsByNumber(key());
    if (!rows) return;
    // Read before the rows below owe theirs: each receipt goes once.
    const auto owed = yx::store::owedReceipts(*services_->store, key());
    for (const auto& row : *rows) {
        if (!row) continue;
        // Two kinds of work come out of one list: own messages still pending are sent again, and
        // received messages that have not been confirmed get their first receipt. Rows in any
        // other state are passed over.
        if (row->direction() == YXHistoryDirectionOutgoing &&
            row->status() == YXHistoryStatusPending) {
            resendRow(*row);
        } else if (row->direction() == YXHistoryDirectionIncoming &&
                   row->status() == YXHistoryStatusReceived &&
                   row->recordType() != YXRecordTypeSMS) {
            // SMS rows wait at the same status, but a chat receipt would go
            // to the SMS sender's telephone number.
            // One that cannot be marked now waits for the next retry.
            (void)sendStatus_status_timestamp(row->messageID().value_or(""), 5,
                                              row->deliveredTime().value_or(YXDate{}));
        }
    }
    // Receipts that went out on an earlier connection and got no answer.
    if (owed)
        for (const auto& receipt : *owed) resendOwedReceipt(receipt);
    // Comes last, and also when the owed receipts could not be read, since that failure skips only
    // their loop.
    if (services_->retryPendingDownloads) services_->retryPendingDownloads(face_);
}

// Rebuilds a request from the stored row, which stays as it is and is not inserted again. Media
// goes to its own retry callback; the other types handled here differ only in where the body comes
// from.
void ChatSession::resendRow(const YXHistory& row) {
    const chattypes::ChatType chatType = resendChatType(row.recordType());
    // Rows of a type that is neither resendable nor media end here too, and stay pending.
    if (chatType == chattypes::kUnknownChatType) {
        // Media rows resend through their uploads; a suspended one stays put.
        const auto type = row.recordType();
        const bool media = type == YXRecordTypePhoto || type == YXRecordTypeVideo ||
                           type == YXRecordTypeDocument || type == YXRecordTypeAudio;
        if (media && row.transferStatus() != YXTransferStatusUploadSuspended &&
            services_->retryMediaRow)
            services_->retryMediaRow(face_, row);
        return;
    }
    // Text and contact rows hold the body exactly as first sent, so their data goes out unchanged.
    // The two branches below replace it for types whose row holds something else.
    std::string body = row.data().value_or("");
    if (chatType == chattypes::kLocation) {
        // The row keeps the address and the coordinates apart; the peer reads
        // the body the first send carried.
        body = yx::chat::locationBody(row.data(), row.latpos(), row.lonpos());
    } else if (chatType == chattypes::kAnnouncements) {
        // The announcement row keeps the notice; the peer needs the setting.
        const std::int64_t option = yx::chat::disappearOption(*services_->store, key());
        // The setting is read from the store now, so the announcement carries the conversation's
        // present option, not necessarily the one the notice was written for.
        body = yx::chat::announcementBody(loginId().value_or(""), option);
    }
    // The message id and start time come from the row, so the peer can recognise the message and
    // keep its place in time; only the transaction id is new. A row without a start time sends 0.
    auto request = newChatRequest(row.messageID().value_or(""), row.startTime().value_or(YXDate{}),
                                  chatType, body);
    // An edit that never got its answer goes again as an edit: without the
    // flag the peer takes the known id for a re-delivery and keeps the old text.
    if (row.msgStatus() == YXMsgStatusEdited) (*request)[kQZisEdit] = std::int32_t{1};
    // Skips sendOwn and its sendsOpen check, because this is the retry that sendOwn leaves
    // messages for. The Resend mark lets the registry tell it from a first send.
    registerAndSend(request, YXIDGenerator::MessageSend::Resend);
}
