// Chat objects: the records the service pushes into a conversation and its
// answers to the user's own requests. Rows are written on the link's thread;
// acknowledgements, receipts and notifications go to the main queue, in that
// order, through pass() only, and only for records whose writes all committed.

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

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "chat/ChatBodies.h"
#include "dispatch/AnswerDoor.h"
#include "chat/ChatServices.h"
#include "chat/ChatSession.h"
#include "chat/ChatStore.h"
#include "chat/ReceivedMedia.h"
#include "link/AnswerKinds.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"
#include "store/HistoryRow.h"
#include "store/StoreWrites.h"
#include "store/InboundGate.h"
#include "store/LocationBody.h"
#include "store/PeerAuthority.h"
#include "store/TimeText.h"

using yx::chat::ChatSession;

namespace chattypes = yx::chattypes;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

using yx::Value;

// One received record, read once with its defaults.
struct ChatSession::Incoming {
    const YXResponse& response;
    std::int64_t kind = 0;
    std::uint64_t transactionID = 0;
    std::int64_t returnCode = 0;
    std::string remoteNumber;
    std::string groupID;
    std::string sourceNumber;
    std::string messageID;
    std::int64_t millis = 0;
    std::string body;
    std::int64_t chatType = 0;
    std::string fileName, thumbnailKey, contentType, caption;
    std::int64_t fileSize = 0;
    bool edit = false;  // the edit flag is present
    // Reply over forward over edit, as classified for rows.
    std::int64_t msgStatus = YXMsgStatusNormal;
    std::string oldChatID;
    // By presence alone, for the user's own texts from another device.
    std::int64_t msgStatusByPresence = YXMsgStatusNormal;
    std::string oldChatIDAsReceived;
    // The message's time, at the precision of its kind: the sender's, or its
    // arrival where the sender's lies ahead or out of range.
    YXDate date;
    YXDate now;                 // the corrected time when the record arrived
    bool wholeSeconds = false;  // as read
};

// How a new message differs by where it comes from: a peer, a group member,
// or the user's other device in either.
struct ChatSession::Flavor {
    std::string key;     // the conversation
    std::string member;  // member (or from) number of the rows
    std::int64_t direction = YXHistoryDirectionIncoming;
    std::int64_t status = YXHistoryStatusReceived;
    std::int64_t groupStatusType = 0;
    bool group = false;
    bool own = false;  // a copy of the user's own message
    bool requireStoredGroup = false;
    bool oncePerId = false;  // announce an id once in the chat's life
    bool mentionsInText = false;
    bool presenceClassification = false;
};

namespace {

std::string text(const YXResponse& r, const char* key) {
    return yx::getString(r, key).value_or("");
}

std::int64_t number(const YXResponse& r, const char* key) {
    if (auto v = yx::getInt64(r, key)) return *v;
    if (auto b = yx::getBool(r, key)) return *b ? 1 : 0;
    return 0;
}

bool present(const YXResponse& r, const char* key) {
    return yx::find(r, key) != nullptr;
}

YXDate dateFromMillis(std::int64_t ms, bool wholeSeconds) {
    return wholeSeconds ? yx::wholeSecondsFromPeerMillis(ms) : yx::dateFromPeerMillis(ms);
}

// Dates travel in user info as seconds since 1970.
Value dateValue(YXDate d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch());
    return Value(static_cast<double>(ms.count()) / 1000.0);
}

bool looksLikeStatusPost(const std::string& body) {
    return body.find("appparam1") != std::string::npos &&
           body.find("appparam2") != std::string::npos &&
           body.find("messageorfilepath") != std::string::npos;
}

}  // namespace

ChatSession::Incoming ChatSession::read(const YXResponse& r, bool wholeSeconds) const {
    Incoming in{r};
    in.kind = number(r, kQZMessageType);
    in.transactionID = yx::getUInt64(r, kQZTransactionId).value_or(0);
    in.returnCode = number(r, kQZReturnCode);
    in.remoteNumber = text(r, kQZRemoteNumber);
    in.groupID = text(r, kQZGroupID);
    in.sourceNumber = text(r, kQZSourceNumber);
    in.messageID = text(r, kQZMessageID);
    in.millis = number(r, kQZTimestamp);
    in.body = text(r, kQZChatMessage);
    in.chatType = number(r, kQZChatType);
    in.fileName = text(r, kQZFileName);
    in.thumbnailKey = text(r, kQZThumbnailUrl);
    in.contentType = text(r, kQZContentType);
    in.caption = text(r, kQZCaptionMessage);
    in.fileSize = number(r, kQZFileSize);
    in.edit = present(r, kQZisEdit);
    if (present(r, kQZisReply) && number(r, kQZisReply) != 0) {
        in.msgStatus = YXMsgStatusReply;
    } else if (present(r, kQZisForwarded)) {
        in.msgStatus = YXMsgStatusForwarded;
    } else if (in.edit) {
        in.msgStatus = YXMsgStatusEdited;
    }
    if (in.msgStatus != YXMsgStatusNormal) in.oldChatID = text(r, kQZOldChatId);
    in.oldChatIDAsReceived = text(r, kQZOldChatId);
    in.msgStatusByPresence = present(r, kQZisReply)       ? YXMsgStatusReply
                             : present(r, kQZisForwarded) ? YXMsgStatusForwarded
                             : in.edit                    ? YXMsgStatusEdited
                                                          : YXMsgStatusNormal;
    in.now = yx::store::arrivalTime(*services_->store);
    in.date = yx::store::peerTimeAtArrival(in.millis, in.now, wholeSeconds);
    in.wholeSeconds = wholeSeconds;
    return in;
}

ChatSession::KeptConversation ChatSession::keptConversation() const {
    return [face = face_.weak_from_this(), controller = services_->controller, key = key(),
            group = chatMode_ == 0]() -> std::shared_ptr<YXChat> {
        if (auto self = face.lock()) return self;
        if (!controller) return nullptr;
        YX_LOG("::VUDEVE:: a kept record's conversation was closed: stored in the one open now");
        return std::dynamic_pointer_cast<YXChat>(controller->openChatSession(key, group));
    };
}

void ChatSession::pass(const Incoming& in, StoreStep step) {
    std::string record = yx::store::deliveryName(
        "record " + std::to_string(in.kind) + " " + yx::escapedForLog(in.messageID), in.response);
    const bool answer = yx::requestKindAnsweredBy(static_cast<std::int32_t>(in.kind)).has_value();
    const auto& retry = answer ? services_->answerRetry : services_->inboundRetry;
    const auto applying = yx::store::InboundGate<ChatSession>::applyingKept(retry, record);
    if (yx::store::InboundGate<ChatSession>::acknowledgeAgain(services_->inboundRetry, record,
                                                              in.transactionID))
        return;
    // After an owed record about the same message or group (the gate's order).
    Reply reply = step(*this, in);
    reply.about(in.messageID).within(in.groupID).answering(in.transactionID);
    // The chat object may be gone by the time a kept record is stored again.
    const KeptConversation conversation = keptConversation();
    auto post = [conversation](std::function<void(ChatSession&)> task) {
        if (auto self = conversation()) self->session_->postOnMain(std::move(task));
    };
    // An answer is never sent again: one whose writes failed waits in the
    // answers' retry (`retry` above); a pushed record in the inbound one. The
    // peers' records that store reach the host in the order they came; typing,
    // which stores nothing, never waits.
    const bool inOrder = !answer && in.kind != kinds::kIsTypingRqt;
    yx::store::Keeping keeping(yx::store::keptBytes(in.response) + record.size(),
                               answer ? yx::store::KeptFor::Account : yx::store::KeptFor::Session,
                               inOrder ? "chat " + key() : std::string());
    yx::store::InboundGate<ChatSession>::passOrKeep(
        std::move(reply), std::move(record), post, retry,
        [&] {
            // Kept: the record is read again from a copy of it.
            return [conversation, response = std::make_shared<const YXResponse>(in.response),
                    wholeSeconds = in.wholeSeconds, step = std::move(step)]() -> Reply {
                auto self = conversation();
                // Not stored, whatever it held: kept, or its handler told.
                if (!self) return std::move(Reply().wrote(yx::failure("conversation closed")));
                ChatSession& session = *self->session_;
                const Incoming in = session.read(*response, wholeSeconds);
                Reply again = step(session, in);
                again.about(in.messageID).within(in.groupID).answering(in.transactionID);
                return again;
            };
        },
        std::move(keeping));
}

// ---------------------------------------------------------------- one-to-one

void ChatSession::onChatResponse(const YXResponse& response) {
    const Incoming in = read(response, false);
    switch (in.kind) {
        case kinds::kChatRqt: {
            Flavor f;
            f.key = in.remoteNumber;
            f.oncePerId = true;
            pass(in, [f](ChatSession& s, const Incoming& i) { return s.newMessage(i, f); });
            return;
        }
        case kinds::kChatDeliveryRqt:
        case kinds::kChatReadRqt:
            pass(in, [](ChatSession& s, const Incoming& i) { return s.onPeerReceipt(i, false); });
            return;
        case kinds::kIsTypingRqt:
            pass(in, [](ChatSession& s, const Incoming& i) { return s.onTyping(i, false); });
            return;
        case kinds::kChatDeleteRqt:
        case kinds::kChatDeleteRsp:
            pass(in, [](ChatSession& s, const Incoming& i) { return s.onDeletion(i, false); });
            return;
        case kinds::kSelfMuteOptionsReq:
            return;
        default:
            onAnswer(in);
            return;
    }
}

void ChatSession::onAnswer(const Incoming& in) {
    // Only the request this answer answers: an id alone may name another of ours.
    const YXRequest* request = yx::dispatch::answeredRequest(in.response);
    if (!request) {
        YX_LOG("Tansaction Lookup failed");
        return;
    }
    const YXRequest& sent = *request;
    const std::string sentID = text(sent, kQZMessageID);
    const std::int64_t rc = in.returnCode;
    if (in.kind == kinds::kChatRsp && (rc == retcodes::k200Ok || rc == retcodes::k409NotAllowed ||
                                       rc == retcodes::k403Forbidden)) {
        // Not allowed and forbidden say the message is known already: it
        // counts as sent. (A refusal that shows would tell the user of a
        // peer's block.)
        yx::Dictionary info{{kQZDeliveryStatus, Value(std::int32_t{YXHistoryStatusSent})}};
        info[kQZRemoteNumber] = in.remoteNumber;
        info[kQZMessageID] = in.messageID;
        applyAnswer(
            in, "message answer",
            [sentID](ChatSession& self) {
                return yx::store::AnswerWrites::of(
                    yx::store::updateRowStatus(*self.services_->store, sentID, YXHistoryStatusSent,
                                               ""),
                    "sent mark");
            },
            [info = std::move(info)](ChatSession& self) {
                self.post(kYXChatDeliveryNotification, info);
            });
    } else if (in.kind == kinds::kGetPresenceRsp && rc == retcodes::k200Ok) {
        yx::Dictionary info{{kQZRemoteNumber, Value(in.remoteNumber)},
                            {kQZTimestamp, dateValue(dateFromMillis(in.millis, true))}};
        if (const Value* p = yx::find(in.response, kQZPresenceStatus)) info[kQZPresenceStatus] = *p;
        postOnMain([info = std::move(info)](ChatSession& self) {
            self.post(kYXPresenceNotification, info);
        });
    } else if (in.kind == kinds::kChatDeliveryRsp || in.kind == kinds::kChatReadRsp) {
        const std::int32_t status =
            in.kind == kinds::kChatDeliveryRsp ? YXHistoryStatusUnread : YXHistoryStatusViewed;
        settleOwnReceipt(sentID, status);
        if (rc != retcodes::k200Ok) return;
        // The user's own receipt was taken: the row records its instant.
        OwnReceipt taken{.messageID = sentID,
                         .delivery = in.kind == kinds::kChatDeliveryRsp,
                         .when = dateFromMillis(number(sent, kQZTimestamp), true)};
        applyAnswer(in, "own receipt answer", [taken = std::move(taken)](ChatSession& self) {
            return self.ownReceiptTaken(taken);
        });
    }
}

yx::store::AnswerWrites ChatSession::ownReceiptTaken(const OwnReceipt& r) {
    YXDataStore& store = *services_->store;
    const std::string at = yx::stringForTimestamp(r.when);
    if (r.delivery)
        return yx::store::AnswerWrites::of(
            yx::store::updateRowStatus(store, r.messageID, YXHistoryStatusUnread, at),
            "own receipt's mark");
    if (!r.group)
        return yx::store::AnswerWrites::of(
            yx::store::updateRowStatus(store, r.messageID, YXHistoryStatusViewed, at),
            "own receipt's mark");
    auto writes = yx::store::AnswerWrites::of(
        yx::store::updateRowStatusInGroup(store, r.messageID, YXHistoryStatusViewed, at,
                                          r.statusPost),
        "own receipt's mark");
    if (!yx::chat::isGroupStatusExist(store, r.groupID)) return writes;
    return std::move(writes).wrote(
        yx::chat::statusHistoryRecord(store, r.groupID, r.member, r.messageID,
                                      YXHistoryStatusViewed, at, r.statusPost),
        "status post's reader");
}

void ChatSession::applyAnswer(const Incoming& in, const char* what, AnswerStep writes,
                              std::function<void(ChatSession&)> stored) {
    // The chat object may be gone by the time kept writes are done again.
    const KeptConversation conversation = keptConversation();
    const std::string key = std::string(what) + " " + std::to_string(in.kind) + " " +
                            yx::escapedForLog(in.messageID) + " #" +
                            std::to_string(in.transactionID);
    yx::store::AnswerGate::apply(
        services_->answerRetry, key, yx::LifeStamp(services_->life),
        [conversation, writes = std::move(writes)] {
            auto self = conversation();
            if (!self)
                return yx::store::AnswerWrites::of(yx::failure("conversation closed"), "answer");
            return writes(*self->session_);
        },
        [conversation, stored = std::move(stored)] {
            if (!stored) return;
            if (auto self = conversation()) self->session_->postOnMain(stored);
        },
        [key](const YXError&) {
            YX_LOG("::VUDEVE:: %s not stored: the row keeps its status", key.c_str());
        });
}

void ChatSession::settleOwnReceipt(std::string_view messageID, std::int32_t status) {
    // Answered, whatever its code: the service has it, and sending it again
    // would get the same answer. A mark that cannot be cleared now only sends
    // the receipt once more after the next login.
    if (const yx::Status settled = yx::store::settleReceipt(*services_->store, messageID, status);
        !settled.ok())
        YX_LOG("::VUDEVE:: answered receipt for %s still owed (%s)",
               yx::escapedForLog(messageID).c_str(), settled.message().c_str());
}

// ---------------------------------------------------------------- groups

void ChatSession::onGroupChatResponse(const YXResponse& response) {
    const Incoming in = read(response, true);
    std::int64_t statusPost = 0;
    if (yx::chat::isGroupStatusExist(*services_->store, in.groupID) || looksLikeStatusPost(in.body))
        statusPost = YXGroupStatusStatus;
    switch (in.kind) {
        case kinds::kGroupChatRqt: {
            Flavor f;
            f.key = in.groupID;
            f.member = in.remoteNumber;
            f.groupStatusType = statusPost;
            f.group = true;
            f.requireStoredGroup = true;
            f.mentionsInText = true;
            pass(in, [f](ChatSession& s, const Incoming& i) { return s.newMessage(i, f); });
            return;
        }
        case kinds::kGroupChatDeleteRqt:
        case kinds::kGroupChatDeleteRsp:
            pass(in, [](ChatSession& s, const Incoming& i) { return s.onDeletion(i, true); });
            return;
        case kinds::kGroupChatDeliveryRqt:
        case kinds::kGroupChatReadRqt:
            pass(in, [](ChatSession& s, const Incoming& i) { return s.onPeerReceipt(i, true); });
            return;
        case kinds::kIsTypingRqt:
            pass(in, [](ChatSession& s, const Incoming& i) { return s.onTyping(i, true); });
            return;
        case kinds::kGroupChatRsp: {
            const std::int64_t rc = in.returnCode;
            const bool accepted = rc == retcodes::k200Ok;
            // A removed member's post, or one into a group where only admins
            // post: it reached nobody, and is not sent again.
            const bool refused = rc == retcodes::k403Forbidden || rc == retcodes::k409NotAllowed;
            if (!accepted && !refused) {
                // Refused for now: the row stays pending for the retry after the next login.
                YX_LOG("::VUDEVE:: group message %s refused with code %lld", in.messageID.c_str(),
                       static_cast<long long>(rc));
                return;
            }
            const std::int32_t status = accepted ? YXHistoryStatusSent : YXHistoryStatusFailed;
            yx::Dictionary info{{kQZDeliveryStatus, Value(status)},
                                {kQZRemoteNumber, Value(in.remoteNumber)},
                                {kQZGroupID, Value(in.groupID)},
                                {kQZMessageID, Value(in.messageID)}};
            if (refused) info[kQZReturnCode] = static_cast<std::int32_t>(rc);
            applyAnswer(
                in, "group message answer",
                [id = in.messageID, status, statusPost](ChatSession& self) {
                    return yx::store::AnswerWrites::of(
                        yx::store::updateRowStatusInGroup(*self.services_->store, id, status, "",
                                                          statusPost),
                        status == YXHistoryStatusSent ? "sent mark" : "refusal's mark");
                },
                [info = std::move(info)](ChatSession& self) {
                    self.post(kYXChatDeliveryNotification, info);
                });
            return;
        }
        case kinds::kGroupChatDeliveryRsp:
        case kinds::kGroupChatReadRsp: {
            // The instant of the user's own receipt is the one it was sent with.
            YXDate when = yx::adjustedDate();
            if (const YXRequest* request = yx::dispatch::answeredRequest(in.response)) {
                when = dateFromMillis(number(*request, kQZTimestamp), false);
                settleOwnReceipt(text(*request, kQZMessageID),
                                 in.kind == kinds::kGroupChatDeliveryRsp ? YXHistoryStatusUnread
                                                                         : YXHistoryStatusViewed);
            }
            OwnReceipt taken{.messageID = in.messageID,
                             .delivery = in.kind == kinds::kGroupChatDeliveryRsp,
                             .when = when,
                             .group = true,
                             .groupID = in.groupID,
                             .member = in.remoteNumber,
                             .statusPost = statusPost};
            applyAnswer(in, "own group receipt answer",
                        [taken = std::move(taken)](ChatSession& self) {
                            return self.ownReceiptTaken(taken);
                        });
            return;
        }
        default:
            return;
    }
}

// ---------------------------------------------------------------- other devices

void ChatSession::onSelfChatRequest(const YXResponse& response) {
    const Incoming in = read(response, true);
    switch (in.kind) {
        case kinds::kSelfChatRqt: {
            Flavor f;
            f.key = in.remoteNumber;
            f.member = in.sourceNumber;
            f.direction = YXHistoryDirectionOutgoing;
            f.status = YXHistoryStatusSent;
            f.own = true;
            f.presenceClassification = true;
            pass(in, [f](ChatSession& s, const Incoming& i) { return s.newMessage(i, f); });
            return;
        }
        case kinds::kSelfChatDeliveryRqt:
        case kinds::kSelfChatReadRqt:
            pass(in, [](ChatSession& s, const Incoming& i) { return s.onOwnReceipt(i, false); });
            return;
        default:
            return;
    }
}

void ChatSession::onSelfGroupChatResponse(const YXResponse& response) {
    const Incoming in = read(response, true);
    switch (in.kind) {
        case kinds::kSelfGroupChatRqt: {
            Flavor f;
            f.key = in.groupID;
            f.member = in.remoteNumber;
            f.direction = YXHistoryDirectionOutgoing;
            f.status = YXHistoryStatusSent;
            if (yx::chat::isGroupStatusExist(*services_->store, in.groupID) ||
                looksLikeStatusPost(in.body))
                f.groupStatusType = YXGroupStatusStatus;
            f.group = true;
            f.own = true;
            f.oncePerId = true;
            f.mentionsInText = true;
            pass(in, [f](ChatSession& s, const Incoming& i) { return s.newMessage(i, f); });
            return;
        }
        case kinds::kSelfGroupChatDeliveryRqt:
        case kinds::kSelfGroupChatReadRqt:
            pass(in, [](ChatSession& s, const Incoming& i) { return s.onOwnReceipt(i, true); });
            return;
        default:
            return;
    }
}

ChatSession::Reply ChatSession::onOwnReceipt(const Incoming& in, bool group) {
    // A read on another device is "viewed" here, in groups too: "read" is the
    // peers' status of the user's own messages.
    const std::int64_t status =
        (in.kind == kinds::kSelfChatDeliveryRqt || in.kind == kinds::kSelfGroupChatDeliveryRqt)
            ? YXHistoryStatusDelivered
            : YXHistoryStatusViewed;
    Reply reply;
    auto ack = [id = in.messageID, kind = in.kind, group, groupID = in.groupID](ChatSession& self,
                                                                                std::uint64_t tx) {
        return group ? self.selfGroupChatAnswer(id, groupID, tx, kind)
                     : self.selfChatAnswer(id, tx, kind);
    };
    // The user's other device names a row by its id: only a message row of
    // this conversation is moved, as for a peer's receipt.
    const std::string me = loginId().value_or("");
    const yx::store::PeerDecision decision = yx::store::peerMayChangeRow(
        *services_->store, yx::store::PeerChange::OwnCopy, in.messageID, {key(), me, group, true});
    if (!decision.allows(reply)) {
        if (!reply.committed()) return reply;  // the store could not tell: it comes again
        YX_LOG("::VUDEVE:: own receipt for %s ignored: %s", yx::escapedForLog(in.messageID).c_str(),
               decision.why());
        return std::move(reply.acknowledge(std::move(ack)));
    }
    reply.wrote(yx::store::updateRowStatus(*services_->store, in.messageID, status,
                                           yx::stringForTimestamp(in.date)),
                "row status");
    yx::Dictionary info{{kQZDeliveryStatus, Value(static_cast<std::int32_t>(status))},
                        {kQZRemoteNumber, Value(in.remoteNumber)},
                        {kQZMessageID, Value(in.messageID)}};
    if (group) info[kQZGroupID] = in.groupID;
    reply.acknowledge(std::move(ack)).then([info = std::move(info)](ChatSession& self) {
        self.post(kYXChatDeliveryNotification, info);
    });
    return reply;
}

// ---------------------------------------------------------------- receipts, typing, deletions

ChatSession::Reply ChatSession::onPeerReceipt(const Incoming& in, bool group) {
    const bool delivered =
        in.kind == kinds::kChatDeliveryRqt || in.kind == kinds::kGroupChatDeliveryRqt;
    const std::int32_t status = delivered ? YXHistoryStatusDelivered : YXHistoryStatusRead;
    Reply reply;
    if (!yx::store::peerMayChangeRow(*services_->store, yx::store::PeerChange::Receipt,
                                     in.messageID, {key(), in.remoteNumber, group, false})
             .allows(reply)) {
        if (!reply.committed()) return reply;  // the store could not tell: it comes again
        // A receipt quoting another conversation's message moves nothing.
        YX_LOG("::VUDEVE:: receipt for %s ignored: not a message of this conversation",
               in.messageID.c_str());
        YXRequest ack{{kQZTransactionId, Value(in.transactionID)},
                      {kQZMessageID, Value(in.messageID)},
                      {kQZReturnCode, Value(std::int32_t{retcodes::k200Ok})}};
        if (group) {
            ack[kQZMessageType] =
                delivered ? kinds::kGroupChatDeliveryRsp : kinds::kGroupChatReadRsp;
            ack[kQZGroupID] = groupID_;
        } else {
            ack[kQZMessageType] = delivered ? kinds::kChatDeliveryRsp : kinds::kChatReadRsp;
            ack[kQZRemoteNumber] = remoteNumber_;
        }
        reply.acknowledge(std::move(ack));
        return reply;
    }
    if (group == (chatMode_ == 0)) {
        reply.wrote(storePeerReceipt(in.messageID, in.remoteNumber, status, in.date), "receipt");
    } else {
        // The answer of a receipt names this object's peer or group.
        YX_LOG("::VUDEVE:: receipt of another mode in chat %s not recorded", key().c_str());
    }
    yx::Dictionary info{{kQZDeliveryStatus, Value(status)},
                        {kQZRemoteNumber, Value(in.remoteNumber)},
                        {kQZTimestamp, dateValue(in.date)},
                        {kQZMessageID, Value(in.messageID)}};
    if (group) info[kQZGroupID] = in.groupID;
    reply
        .acknowledge([id = in.messageID, status, group](ChatSession& self, std::uint64_t tx) {
            return group == (self.chatMode_ == 0) ? self.peerReceiptAnswer(id, tx, status)
                                                  : std::nullopt;
        })
        .then([info = std::move(info)](ChatSession& self) {
            self.post(kYXChatDeliveryNotification, info);
        });
    return reply;
}

ChatSession::Reply ChatSession::onTyping(const Incoming& in, bool group) {
    yx::Dictionary info{{kQZRemoteNumber, Value(in.remoteNumber)}};
    if (const Value* t = yx::find(in.response, kQZIsTyping)) info[kQZIsTyping] = *t;
    if (group) info[kQZGroupID] = in.groupID;
    Reply reply;  // nothing to store
    reply
        .acknowledge([](ChatSession&, std::uint64_t tx) -> std::optional<yx::Dictionary> {
            return isTypingAnswer(tx);
        })
        .then([info = std::move(info)](ChatSession& self) {
            self.post(kYXIsTypingNotification, info);
        });
    return reply;
}

ChatSession::Reply ChatSession::onDeletion(const Incoming& in, bool group) {
    YXDataStore& store = *services_->store;
    const bool byPeer = in.kind == kinds::kChatDeleteRqt || in.kind == kinds::kGroupChatDeleteRqt;
    Reply reply;
    // A deletion for everyone acts only on what its sender may delete, the
    // rule the sending side applies too.
    yx::store::PeerDecision decision = yx::store::PeerDecision::allowed();
    if (byPeer) {
        const bool fromUser = group && !in.remoteNumber.empty() && in.remoteNumber == loginId();
        decision = yx::store::peerMayChangeRow(store, yx::store::PeerChange::Deletion, in.messageID,
                                               {key(), in.remoteNumber, group, fromUser});
    }
    const bool allowed = decision.allows(reply);
    // The store could not tell: nothing is acknowledged, the deletion comes again.
    if (!reply.committed()) return reply;
    // The row stays, its text replaced by a notice of who deleted it.
    auto markDeletion = [&](bool byOther) {
        reply.wrote(yx::store::markDeleted(
                        store, in.messageID,
                        byOther ? "This message was Deleted" : "You deleted this message",
                        byOther ? YXHistoryStatusDeletedByPeer : YXHistoryStatusDeletedByMe,
                        YXRecordTypeText),
                    "deletion notice");
    };
    if (byPeer && allowed) {
        const yx::Result<bool> groupStored =
            group ? yx::store::findGroup(store, in.groupID) : yx::Result<bool>(true);
        if (decision.wholeStatusGroup()) {
            reply.wrote(yx::store::deleteGroupCompletely(store, in.groupID), "status group");
        } else if (!groupStored.ok()) {
            // A failed read is not "no group".
            reply.wrote(groupStored.status(), "group lookup");
        } else if (*groupStored) {
            markDeletion(group || present(in.response, kQZbIsForMe));
        } else {
            reply.wrote(yx::store::deleteHistoryRow(store, in.messageID), "row deletion");
        }
    } else if (!byPeer && in.returnCode == retcodes::k200Ok) {
        // The user's own deletion is noted only once the service took it.
        markDeletion(group && present(in.response, kQZbIsForMe));
    }
    if (byPeer) {
        YXRequest ack{
            {kQZMessageType, Value(group ? kinds::kGroupChatDeleteRsp : kinds::kChatDeleteRsp)},
            {kQZTransactionId, Value(in.transactionID)},
            {kQZReturnCode, Value(std::int32_t{retcodes::k200Ok})},
            {kQZReasonPhrase, Value("Ok")},
            {kQZMessageID, Value(in.messageID)}};
        if (group)
            ack[kQZGroupID] = in.groupID;
        else
            ack[kQZRemoteNumber] = in.remoteNumber;
        reply.acknowledge(std::move(ack));
    }
    if (!allowed) {
        // Another conversation's message, a call row, or one the sender did not write.
        YX_LOG("::VUDEVE:: deletion of %s by %s ignored: %s",
               yx::escapedForLog(in.messageID).c_str(), yx::escapedForLog(in.remoteNumber).c_str(),
               decision.why());
        return reply;
    }
    YXResponse copy = in.response;
    if (in.kind != kinds::kGroupChatDeleteRsp) copy[kYXIsSelfChat] = false;
    reply.then([copy = std::move(copy), original = in.response](ChatSession& self) {
        self.post(kYXStatusDeleteNotification, copy);
        self.post(kYXRemoteDeleteChatNotification, original);
    });
    return reply;
}

// ---------------------------------------------------------------- new messages

// The acknowledgement of a new message: 10 or 56 for a peer's, 320 or 332 for
// the user's own copy.
ChatSession::Reply::Ack ChatSession::acknowledgement(const Incoming& in, const Flavor& f) {
    return [own = f.own, group = f.group, id = in.messageID, kind = in.kind, groupID = in.groupID](
               ChatSession& self, std::uint64_t tx) -> std::optional<yx::Dictionary> {
        if (!own) return self.messageAnswer(id, tx);
        if (group) return self.selfGroupChatAnswer(id, groupID, tx, kind);
        return self.selfChatAnswer(id, tx, kind);
    };
}

ChatSession::Reply ChatSession::newMessage(const Incoming& in, const Flavor& f) {
    YXDataStore& store = *services_->store;
    Reply reply;
    // The conversation leaves the archive with its new message, or neither
    // happens: acknowledged, the message would stay hidden in the archive.
    if (!services_->archiveChatSettingsEnabled || !services_->archiveChatSettingsEnabled()) {
        if (yx::Status unarchived = yx::chat::setArchive(store, f.key, 0); !unarchived.ok())
            return std::move(reply.wrote(std::move(unarchived), "archive mark"));
    }
    if (f.requireStoredGroup) {
        // A failed read is not "no group": the message is delivered again.
        if (!yx::store::peerMayWriteToGroup(store, f.key, f.member).allows(reply)) {
            if (!reply.committed()) return reply;
            if (waitsForGroupPull(f.key, reply)) return reply;
            // An unknown group, or a status group written into by other than its owner.
            yx::platform::console(
                "E_GROUP_CHAT_RQT Group does not exist so, we are not adding chat message to "
                "group");
            return std::move(reply.acknowledge(acknowledgement(in, f)));
        }
    }
    if (in.messageID.empty()) {
        // Without an id the message cannot be told from a re-delivery.
        YX_LOG("::VUDEVE:: chat message without id acknowledged, not stored");
        return std::move(reply.acknowledge(acknowledgement(in, f)));
    }
    if (store.isHistoryRecordExists(in.messageID)) return knownMessage(in, f);
    const yx::Result<bool> swept = yx::store::sweptBefore(store, in.messageID);
    // A failed read is not "never swept": the message is delivered again.
    if (!swept.ok()) return std::move(reply.wrote(swept.status(), "swept ids"));
    if (*swept) {
        // A delivery again of a message whose time here has passed: storing it
        // would bring back what has gone. The service still needs its
        // acknowledgement, or it would deliver the message again and again.
        YX_LOG("::VUDEVE:: message %s disappeared here before: acknowledged, not stored",
               yx::escapedForLog(in.messageID).c_str());
        return std::move(reply.acknowledge(acknowledgement(in, f)));
    }
    // Not stored: not acknowledged (nor receipted, nor announced), and the
    // service delivers the message again, by when the store may write again.
    if (yx::Status stored = storeRow(in, f); !stored.ok())
        return std::move(reply.wrote(std::move(stored), "row"));
    return completeMessage(in, f);
}

bool ChatSession::waitsForGroupPull(const std::string& groupID, Reply& reply) {
    if (!services_->groupPullPending || !services_->groupPullPending()) return false;
    if (yx::store::hasPhoneNumberForm(groupID)) return false;
    const std::optional<bool> stored = services_->store->groupExists(groupID);
    if (stored && *stored) return false;  // stored: refused for another reason
    // The service queues a member's messages and delivers them right behind
    // the login, before the pull has stored their group. Not acknowledged:
    // kept in the inbound retry (the session's: a login's end drops it, and
    // the service delivers it again) until the pull has stored the group, or
    // ended without it.
    reply.wrote(stored ? yx::failure("its group waits for the group pull")
                       : yx::failure("group read"));
    return true;
}

ChatSession::Reply ChatSession::completeMessage(const Incoming& in, const Flavor& f) {
    YXDataStore& store = *services_->store;
    Reply reply;
    if (in.msgStatus != YXMsgStatusNormal && !in.oldChatID.empty()) {
        // The quote is copied from the quoted row: only from one of this
        // conversation, or a peer could read out any message by its id.
        const yx::store::PeerOrigin origin{f.key, f.group ? f.member : f.key, f.group, f.own};
        if (yx::store::peerMayChangeRow(store, yx::store::PeerChange::Quote, in.oldChatID, origin)
                .allows(reply))
            reply.wrote(yx::store::copyReplyData(store, in.messageID, in.oldChatID), "reply data");
        else if (reply.committed())
            YX_LOG("::VUDEVE:: quote of %s in %s not copied: not a message of this conversation",
                   yx::escapedForLog(in.oldChatID).c_str(),
                   yx::escapedForLog(in.messageID).c_str());
    }
    if (in.chatType != chattypes::kAnnouncements) {
        const bool text =
            yx::store::receivedRow({.chatType = in.chatType}).recordType == YXRecordTypeText;
        if (!text)
            reply.wrote(yx::chat::keepMentions(store, in.caption, in.messageID), "mentions");
        else if (f.mentionsInText)
            reply.wrote(yx::chat::keepMentions(store, in.body, in.messageID), "mentions");
    }
    {
        // The row is in: the next delivery only has to finish it.
        std::lock_guard lock(idsMutex_);
        if (reply.committed())
            incomplete_.erase(in.messageID);
        else
            incomplete_.insert(in.messageID);
    }

    YXResponse copy = in.response;
    copy[kYXIsSelfChat] = f.own;
    reply.acknowledge(acknowledgement(in, f));
    reply.then([copy = std::move(copy), own = f.own, oncePerId = f.oncePerId, id = in.messageID,
                now = in.now](ChatSession& self) {
        // A receipt whose row cannot be marked is not sent; the next
        // retryPendingRequests sends it.
        if (!own) (void)self.sendStatus_status_timestamp(id, 5, now);
        if (oncePerId) {
            // Only this queue writes the list: it is read here without the lock.
            const auto& ids = self.arrayWithMessageIDs_;
            // The list only grows: its search would cost more with every
            // message. Only an id whose hash is known is looked for in it.
            const bool seen = !self.announcedHashes_.insert(std::hash<std::string>{}(id)).second &&
                              ids && std::find(ids->begin(), ids->end(), id) != ids->end();
            if (!seen) self.post(kYXChatNotification, copy);
            std::lock_guard lock(self.idsMutex_);
            if (!self.arrayWithMessageIDs_) self.arrayWithMessageIDs_.emplace();
            self.arrayWithMessageIDs_->push_back(id);
        } else {
            self.post(kYXChatNotification, copy);
        }
    });
    return reply;
}

ChatSession::Reply ChatSession::knownMessage(const Incoming& in, const Flavor& f) {
    const std::string& id = in.messageID;
    Reply reply;
    auto ack = acknowledgement(in, f);
    bool incomplete = false;
    {
        std::lock_guard lock(idsMutex_);
        incomplete = incomplete_.count(id) != 0;
    }
    if (f.own && !incomplete) {
        // The user's own message (or own edit) is already here.
        return std::move(reply.acknowledge(ack));
    }
    const yx::store::PeerOrigin origin{f.key, f.group ? f.member : f.key, f.group, f.own};
    if (!yx::store::peerMayChangeRow(*services_->store, yx::store::PeerChange::Redelivery, id,
                                     origin)
             .allows(reply)) {
        if (!reply.committed()) return reply;  // the store could not tell: it comes again
        YX_LOG("::VUDEVE:: message %s ignored: its id belongs to another conversation or sender",
               id.c_str());
        return std::move(reply.acknowledge(ack));
    }
    // Its first delivery stored the row but not what goes with it, and was
    // not acknowledged: this one finishes it and announces it.
    if (incomplete) return completeMessage(in, f);
    const bool editAllowed =
        in.edit &&
        yx::store::peerMayChangeRow(*services_->store, yx::store::PeerChange::Edit, id, origin)
            .allows(reply);
    if (!reply.committed()) return reply;  // the store could not tell: it comes again
    if (editAllowed) {
        std::optional<std::string> member;
        if (f.group) member = f.member;
        const yx::Result<bool> edited = yx::chat::editIncomingText(
            *services_->store, in.body, id, f.key,
            member ? std::optional<std::string_view>(*member) : std::nullopt);
        // No row to edit is acknowledged: a resent edit would meet the same
        // row. A write that failed is not: the edit comes again.
        reply.wrote(edited.status(), "edit");
        if (edited.ok() && !*edited)
            YX_LOG("::VUDEVE:: edit of %s not stored: no row of its sender to edit", id.c_str());
        return std::move(reply.acknowledge(ack));
    }
    // A re-delivery: the peer missed the acknowledgement or the receipt. Its
    // row got its expiry (or none, the setting being off) with its insert.
    reply.acknowledge(ack).then([id, now = in.now](ChatSession& self) {
        (void)self.sendStatus_status_timestamp(id, 5, now);
    });
    return reply;
}

yx::Status ChatSession::storeRow(const Incoming& in, const Flavor& f) {
    YXDataStore& store = *services_->store;
    const std::string at = yx::stringForTimestamp(in.date);
    const std::string& id = in.messageID;
    if (in.chatType == chattypes::kAnnouncements) {
        auto a = yx::chat::parseAnnouncement(in.body);
        if (!a) {
            YX_LOG("::VUDEVE:: announcement %s without a JSON object body not stored", id.c_str());
            return {};  // nothing to store: acknowledged as before
        }
        // The notice names who sent the record (in a group, the member the
        // service names), never whom its body names: a peer would otherwise
        // credit anyone with a change of this conversation's privacy.
        const std::string sender = f.own ? loginId().value_or("") : (f.group ? f.member : f.key);
        const auto bare = [](std::string_view n) { return n.starts_with('+') ? n.substr(1) : n; };
        if (!a->sender.empty() && bare(a->sender) != bare(sender))
            YX_LOG("::VUDEVE:: announcement %s names %s as its sender, sent by %s: ignored",
                   yx::escapedForLog(id).c_str(), yx::escapedForLog(a->sender).c_str(),
                   yx::escapedForLog(sender).c_str());
        const std::string notice =
            getDisappearDisplayStringForRemoteUser_withTime(sender, a->option);
        // The setting first: without it the notice would tell of a change
        // this device does not follow, and the announcement comes again.
        YX_RETURN_IF_ERROR(
            yx::chat::storeDisappearSetting(store, f.key, a->option != 0, a->millis, a->option));
        return yx::store::insertHistoryRow(
            store, {.shape = yx::store::RowShape::TextReply,
                    .remoteNumber = f.key,
                    .memberNumber = f.member,
                    .recordType = YXRecordTypeDisappearNotice,
                    .direction = f.direction,
                    .messageID = id,
                    .startTime = at,
                    .data = notice,
                    .status = f.status,
                    .oldChatID = f.own && !f.group ? in.oldChatIDAsReceived : in.oldChatID,
                    .msgStatus = in.msgStatus});
    }
    yx::store::HistoryRow row = yx::store::receivedRow({.chatType = in.chatType,
                                                        .messageID = id,
                                                        .conversation = f.key,
                                                        .member = f.member,
                                                        .time = at,
                                                        .direction = f.direction,
                                                        .status = f.status,
                                                        .groupStatus = f.groupStatusType,
                                                        .body = in.body,
                                                        .oldChatID = in.oldChatID,
                                                        .msgStatus = in.msgStatus,
                                                        .caption = in.caption,
                                                        .fileName = in.fileName,
                                                        .fileSize = in.fileSize,
                                                        .contentType = in.contentType});
    const bool text = row.recordType == YXRecordTypeText;
    if (text && f.presenceClassification) {
        // The user's own text from another device: its reply fields as they came.
        row.oldChatID = in.oldChatIDAsReceived;
        row.msgStatus = in.msgStatusByPresence;
    }
    yx::store::Location place;
    std::string local;
    std::string thumbnail;
    bool file = false;
    bool thumb = false;
    if (row.recordType == YXRecordTypeLocation) {
        place = yx::store::parseLocation(in.body);
        row.data = place.address;
        row.latpos = place.latitude;
        row.lonpos = place.longitude;
    } else if (row.shape == yx::store::RowShape::MediaCaption) {
        // Downloads start from the media layer; the row keeps what they need,
        // among it where the file and the thumbnail will live.
        file = !in.body.empty();
        thumb = !in.thumbnailKey.empty() &&
                (in.chatType == chattypes::kImage || in.chatType == chattypes::kVideo);
        if (file)
            local = yx::chat::ownReceivedFileName(store, id, in.body, in.fileName, in.contentType);
        // Kinds without a thumbnail keep no thumbnail name: a peer's key there
        // would name a file of the data folder that no download ever writes.
        if (thumb) thumbnail = yx::chat::ownReceivedThumbnailName(store, id, in.thumbnailKey);
        row.transferStatus = file ? std::int64_t{YXTransferStatusDownloadPending} : 0;
        row.localPath = local;
        row.thumbnail = thumbnail;
        // A key the file rule refuses leaves no name: nothing is fetched for it.
        row.thumbnailStatus = !thumb              ? 0
                              : thumbnail.empty() ? std::int64_t{YXTransferStatusDownloadFailed}
                                                  : std::int64_t{YXTransferStatusDownloadPending};
    }
    // The expiry goes in with the row, before the acknowledgement: once the
    // service has it, it never delivers the message again.
    YX_RETURN_IF_ERROR(yx::chat::insertReceivedRow(store, row, in.date, in.now));
    if ((file || thumb) && services_->receivedMedia) services_->receivedMedia(face_, id);
    return {};
}
