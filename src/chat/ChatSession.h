#pragma once
// What a chat object is behind its face: the conversation's key and mode,
// the services it was made over, the ids it has announced, and every step of
// its sends and of the records it receives. YXChat owns one and forwards its
// operations here (see YXChat.h for what each does); work queued for the main
// queue holds the face weakly and is dropped once the chat is gone.

#include <YXChat.h>
#include <YXClient.h>
#include <YXContact.h>
#include <YXHistory.h>
#include <YXStoreTypes.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "chat/ChatServices.h"
#include "platform/Status.h"
#include "store/AnswerGate.h"
#include "store/InboundGate.h"
#include "link/YXIDGenerator.h"
#include "store/OwedReceipts.h"

namespace yx::store {
struct HistoryRow;
}  // namespace yx::store

namespace yx::chat {

class ChatSession {
  public:
    // 0 a group chat keyed by `key`, any other value a one-to-one chat.
    ChatSession(YXChat& face, const ChatServices& services, std::int64_t chatMode, std::string key,
                std::weak_ptr<YXChatDelegate> delegate);
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;

    const ChatServices& services() const { return *services_; }
    // The remote number, or the group id in group mode.
    const std::string& key() const { return chatMode_ == 0 ? groupID_ : remoteNumber_; }
    std::optional<std::string> loginId() const;

    // ---- the face's operations (see YXChat.h)
    std::int64_t chatMode() const { return chatMode_; }
    std::int64_t groupType() const { return groupType_.load(); }
    void setGroupType(std::int64_t v) { groupType_.store(v); }
    std::weak_ptr<YXChatDelegate> delegate() const;
    void setDelegate(std::weak_ptr<YXChatDelegate> d);
    const std::string& remoteNumber() const { return remoteNumber_; }
    const std::string& groupID() const { return groupID_; }
    std::optional<std::vector<std::string>> arrayWithMessageIDs() const {
        std::lock_guard lock(idsMutex_);
        return arrayWithMessageIDs_;
    }

    std::string sendMessage(std::string_view text);
    std::string sendMessage_groupStatusType(std::string_view text, std::int64_t groupStatusType);
    std::string sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
        std::string_view text, std::string_view oldChatID, bool isEdited, bool isReply,
        bool isForwarded);
    std::string
    sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage_groupStatusType(
        std::string_view text, std::string_view oldChatID, bool isEdited, bool isReply,
        bool isForwarded, std::int64_t groupStatusType);

    std::string sendLocation_latpos_lonpos(const std::optional<std::string>& address,
                                           double latitude, double longitude);
    std::string sendLocation_latpos_lonpos_groupStatusType(
        const std::optional<std::string>& address, double latitude, double longitude,
        std::int64_t groupStatusType);
    std::string
    sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::optional<std::string>& address, double latitude, double longitude,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType);
    std::string
    sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::optional<std::string>& address, double latitude, double longitude,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType,
        std::int64_t groupStatusType);
    std::string sendContact(YXContact& contact);
    std::string sendContact_groupStatusType(YXContact& contact, std::int64_t groupStatusType);
    std::string
    sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        YXContact& contact, std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType);
    std::string
    sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        YXContact& contact, std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption, const std::optional<std::string>& contentType,
        std::int64_t groupStatusType);

    [[nodiscard]] bool sendReadReceipt(std::string_view messageID);
    [[nodiscard]] bool sendReadReceiptForMessages(const std::vector<std::string>& messageIDs);
    [[nodiscard]] bool sendStatus_status_timestamp(std::string_view messageID, std::int32_t status,
                                                   YXDate timestamp);
    void sendResponse_transactionID(std::string_view messageID, std::uint64_t transactionID);
    void sendStatusResponse_transactID_status_timestamp(std::string_view messageID,
                                                        std::uint64_t transactionID,
                                                        std::int32_t status, YXDate timestamp);
    void sendGroupStatusResponse_transactID_remoteNumber_status_timestamp(
        std::string_view messageID, std::uint64_t transactionID, std::string_view memberNumber,
        std::int32_t status, YXDate timestamp);
    void sendSelfChatResponse_transactID_msgType(std::string_view messageID,
                                                 std::uint64_t transactionID, std::int64_t kind);
    void sendSelfGroupChatResponse_groupID_transactID_msgType(std::string_view messageID,
                                                              std::string_view groupID,
                                                              std::uint64_t transactionID,
                                                              std::int64_t kind);
    void sendIsTypingResponse(std::uint64_t transactionID);
    // The one way out for this conversation's acknowledgements, which only
    // the inbound gate makes.
    void sendAcknowledgement(const yx::Acknowledgement& acknowledgement);

    std::string getDisappearDisplayStringForRemoteUser_withTime(const std::string& number,
                                                                std::int64_t option);

    void sendTypingStatus(bool typing);
    void getPresenceStatus();
    [[nodiscard]] bool deleteChat_forRemote(std::string_view messageID, bool forRemote);
    void deleteChatForAllWithChatID_isGroupChat(std::string_view messageID, bool isGroupChat);
    [[nodiscard]] bool deleteChat(std::string_view messageID);
    std::string setDisappearSettingsOnChatWithTime(std::int64_t option);

    void retryPendingRequests();

    void onChatResponse(const YXResponse& response);
    void onGroupChatResponse(const YXResponse& response);
    void onSelfChatRequest(const YXResponse& response);
    void onSelfGroupChatResponse(const YXResponse& response);

  private:
    // The media layer builds its messages on this conversation's conventions.
    friend class MediaMessages;
    struct Incoming;
    struct Flavor;

    // Fills the conventions every message shares (kind, addressing, id,
    // sequence, time, chat type, flags, body) and a new transaction id.
    std::shared_ptr<YXRequest> newChatRequest(std::string_view messageID, YXDate now,
                                              std::int32_t chatType, std::string_view body);
    // Registers and sends; a resend (the retry's) supersedes the earlier
    // send's entry of the same message.
    void registerAndSend(const std::shared_ptr<YXRequest>& request,
                         YXIDGenerator::MessageSend send = YXIDGenerator::MessageSend::First);
    // The user's own message may be written only while an account holds the
    // session: after a logout, or while another account's login is asked,
    // its row would be the wipe's or land under the wrong account.
    [[nodiscard]] bool accountHoldsSession() const;
    // Sends a stored own message now, or leaves its pending row for the
    // retry after the login, which sends it behind the older pending ones.
    void sendOwn(const std::shared_ptr<YXRequest>& request);
    std::string sendPlace(const std::optional<std::string>& address, double latitude,
                          double longitude, std::string_view oldChatID, bool isReply,
                          bool isForwarded, const std::optional<std::string>& caption,
                          const std::optional<std::string>& contentType,
                          std::int64_t groupStatusType, bool longForm);
    std::string sendCard(YXContact& contact, std::string_view oldChatID, bool isReply,
                         bool isForwarded, const std::optional<std::string>& caption,
                         const std::optional<std::string>& contentType,
                         std::int64_t groupStatusType, bool longForm);
    // A location's or a card's long form: what it replies to or forwards, and its caption.
    struct LongForm {
        std::string_view oldChatID;
        bool isReply;
        bool isForwarded;
        const std::optional<std::string>& caption;
        const std::optional<std::string>& contentType;
    };
    // Stores `row` and sends `request`, both in the long form when there is
    // one; the message's id, or the empty id when its row was not stored.
    std::string storeAndSend(const std::shared_ptr<YXRequest>& request, yx::store::HistoryRow& row,
                             const LongForm* longForm);
    void resendRow(const YXHistory& row);
    // Stores one of the user's own messages; in a group only when the store
    // holds the group. Why not, when it was not stored.
    [[nodiscard]] yx::Status storeOwnRow(const yx::store::HistoryRow& row);
    // The frame of the user's receipt (5 delivered, 6 read) of `messageID`
    // with its time; none when the group's row names no writer.
    std::shared_ptr<YXRequest> receiptRequest(std::string_view messageID, std::int32_t status,
                                              YXDate timestamp);
    // Sends a receipt owed since an earlier connection again, as it first went:
    // its row already shows it.
    void resendOwedReceipt(const yx::store::OwedReceipt& owed);
    // The answer to the user's receipt came: it is owed no more.
    void settleOwnReceipt(std::string_view messageID, std::int32_t status);

    Incoming read(const YXResponse& response, bool wholeSeconds) const;
    // Each handler of a pushed record stores what the record asks for and
    // returns what to send; only pass() sends it, and only when it all stored.
    // A handler runs as a store step that pass() may run again (the store
    // could not write): it reads only the record and the store.
    using Reply = yx::store::InboundReply<ChatSession>;
    using Gate = yx::store::InboundGate<ChatSession>;
    using StoreStep = std::function<Reply(ChatSession&, const Incoming&)>;
    // The acknowledgement of a new message, echoing the delivery's transaction id.
    static Reply::Ack acknowledgement(const Incoming& in, const Flavor& flavor);
    // The frames of the acknowledgements this conversation sends; none: nothing to send.
    [[nodiscard]] yx::Dictionary messageAnswer(std::string_view messageID,
                                               std::uint64_t transactionID) const;
    [[nodiscard]] std::optional<yx::Dictionary> peerReceiptAnswer(std::string_view messageID,
                                                                  std::uint64_t transactionID,
                                                                  std::int32_t status) const;
    [[nodiscard]] static std::optional<yx::Dictionary> selfChatAnswer(std::string_view messageID,
                                                                      std::uint64_t transactionID,
                                                                      std::int64_t kind);
    [[nodiscard]] static std::optional<yx::Dictionary> selfGroupChatAnswer(
        std::string_view messageID, std::string_view groupID, std::uint64_t transactionID,
        std::int64_t kind);
    [[nodiscard]] static yx::Dictionary isTypingAnswer(std::uint64_t transactionID);
    // A receipt the host answers: stored first, then answered through the gate.
    void answerReceiptOnceStored(std::string_view messageID, std::uint64_t transactionID,
                                 std::string_view memberNumber, std::int32_t status,
                                 YXDate timestamp);
    void pass(const Incoming& in, StoreStep step);
    // Finds the conversation a kept record is stored and announced in when it
    // runs again: this chat object while it lives, else the one open under
    // its key (opened again by the host or a delivery), else one opened as
    // the record's delivery would open it. None without a controller.
    using KeptConversation = std::function<std::shared_ptr<YXChat>()>;
    [[nodiscard]] KeptConversation keptConversation() const;
    Reply newMessage(const Incoming& in, const Flavor& flavor);
    // Stores the row; ok also when there is nothing to store for it.
    [[nodiscard]] yx::Status storeRow(const Incoming& in, const Flavor& flavor);
    // The writes that go with a new row (its expiry, its reply data, its
    // mentions) and the announcement, for a row stored now or stored by an
    // earlier delivery that was not acknowledged.
    Reply completeMessage(const Incoming& in, const Flavor& flavor);
    Reply knownMessage(const Incoming& in, const Flavor& flavor);
    // A message for group `groupID`, which the store does not hold, while
    // the account's group pull has not ended: true, and `reply` holds it
    // back as a write that did not commit.
    bool waitsForGroupPull(const std::string& groupID, Reply& reply);
    void onAnswer(const Incoming& in);
    // An answer's writes go through the answer gate: the service never sends
    // an answer again, so writes the store could not commit are kept for the
    // account and done again once it writes. `stored` runs on the main queue
    // once they committed, and only then.
    using AnswerStep = std::function<yx::store::AnswerWrites(ChatSession&)>;
    void applyAnswer(const Incoming& in, const char* what, AnswerStep writes,
                     std::function<void(ChatSession&)> stored = {});
    // The writes of the service's answer to the user's own receipt (12, 14,
    // 58, 60) of `messageID`: the row records the receipt's status and
    // instant; a read of a status post, the reader's entry too. `groupID`
    // and `member` as the answer names them (empty one-to-one).
    struct OwnReceipt {
        std::string messageID;
        bool delivery = true;  // else a read
        YXDate when;
        bool group = false;
        std::string groupID;
        std::string member;
        std::int64_t statusPost = 0;
    };
    [[nodiscard]] yx::store::AnswerWrites ownReceiptTaken(const OwnReceipt& receipt);
    Reply onDeletion(const Incoming& in, bool group);
    Reply onOwnReceipt(const Incoming& in, bool group);
    Reply onPeerReceipt(const Incoming& in, bool group);
    Reply onTyping(const Incoming& in, bool group);
    // A peer's receipt: raises the row (in a group: records the member's
    // receipt, and raises the row once every member has sent one). The
    // failure of the write that failed.
    [[nodiscard]] yx::Status storePeerReceipt(std::string_view messageID,
                                              std::string_view memberNumber, std::int32_t status,
                                              YXDate timestamp);
    // Queues work for the main queue; it is dropped when the chat is gone.
    void postOnMain(std::function<void(ChatSession&)> task);
    // Posts at once, on the caller's thread, with the face as sender.
    void post(const char* name, yx::Dictionary info);

    YXChat& face_;
    const std::unique_ptr<const ChatServices> services_;
    const std::int64_t chatMode_;
    const std::string remoteNumber_;
    const std::string groupID_;
    std::atomic<std::int64_t> groupType_{0};
    mutable std::mutex delegateMutex_;
    std::weak_ptr<YXChatDelegate> delegate_;
    mutable std::mutex idsMutex_;
    std::optional<std::vector<std::string>> arrayWithMessageIDs_;  // written on the main queue
    // The hashes of the list's ids, so that a new id is told from the known
    // ones without a walk over the whole list (main queue only).
    std::unordered_set<std::size_t> announcedHashes_;
    // Ids whose row was stored by a delivery that was not acknowledged (a
    // write after the row failed): their next delivery completes them. Under
    // idsMutex_.
    std::unordered_set<std::string> incomplete_;
};

}  // namespace yx::chat
