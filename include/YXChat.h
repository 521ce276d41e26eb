#pragma once
// YXChat: the chat object of one conversation, with one remote user
// (addressed by number, chatMode 1) or with a group (addressed by group id,
// chatMode 0).
//
// The host sends text, locations and contact cards and read receipts through
// it; the session controller hands it every chat record of its conversation.
// Sends write the outgoing history row first, then register and send the
// request, and return the new message id at once; nothing is reported
// synchronously. Results reach the host as notifications, in the order the
// records arrived; YXNotifications.h gives each one's sender, thread and
// user-info keys with their types and units (under "Chat objects").
//
// One object per conversation key for the life of the controller:
// initForNumber_withDelegate / initForGroup_withDelegate return the registered
// one when there is one (the delegate of an existing object is kept). A
// message of a conversation with no object yet (a peer writing first, a group
// the user was added to) makes one, registered under its key: receiving needs
// no object from the host.
//
// Threads: sends and receipts may be called from any thread. The four
// incoming handlers run on the link's thread: they write rows there and queue
// acknowledgements, receipts and notifications, in that order, to the main
// queue. arrayWithMessageIDs is written on the main queue and may be read
// from any thread (a copy).

#include <YXClient.h>
#include <YXContact.h>
#include <YXExport.h>
#include <YXHistory.h>
#include <YXNotifications.h>
#include <YXSessionController.h>
#include <YXStoreTypes.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names of the notifications chat objects post beside "ChatNotification",
// "PresenceNotification" and "StatusDeleteNotification" (YXNotifications.h,
// where each of them is described).
//
// A message's status changed, or one member of a group sent a receipt for it:
// posted whether or not the stored row's own status moved.
inline constexpr char kYXChatDeliveryNotification[] = "ChatDeliveryNotification";
// The peer, or a member of the group, types.
inline constexpr char kYXIsTypingNotification[] = "IsTypingNotification";
// A message was deleted; always right after "StatusDeleteNotification".
inline constexpr char kYXRemoteDeleteChatNotification[] = "RemoteDeleteChatNotification";
// User-info key of "ChatNotification" and "StatusDeleteNotification" (bool):
// true for the user's own message from another device.
inline constexpr char kYXIsSelfChat[] = "isSelfChat";

// The host's delegate of a chat object; nothing is called on it.
class YX_EXPORT YXChatDelegate {
  public:
    virtual ~YXChatDelegate() = default;
};

class YXChat;

namespace yx::chat {
class ChatFactory;
class ChatSession;
class MediaMessages;
}  // namespace yx::chat

class YX_EXPORT YXChat : public XYChatDelegate, public std::enable_shared_from_this<YXChat> {
    // What only the SDK's own factory can make (defined inside the SDK).
    struct ConstructionKey;

  public:
    // The chat object registered under the key, else a new one registered under
    // it (in one step), over the SDK's shared services: what a host calls once
    // YXClient::sharedInstance() has been built (null before, and for an empty
    // key).
    static std::shared_ptr<YXChat> initForNumber_withDelegate(
        std::string_view number, std::weak_ptr<YXChatDelegate> delegate = {});
    static std::shared_ptr<YXChat> initForGroup_withDelegate(
        std::string_view groupID, std::weak_ptr<YXChatDelegate> delegate = {});

    // Use the ones above; public for std::make_shared, made only by the SDK's
    // factory.
    YX_HIDDEN explicit YXChat(ConstructionKey key);
    ~YXChat() override;
    YXChat(const YXChat&) = delete;
    YXChat& operator=(const YXChat&) = delete;

    // The 48-pixel thumbnail of an image file: its first image, turned upright
    // by its orientation tag, at most 48 pixels on the longer side (never
    // enlarged), written as PNG to `thumbnailPath` (a storage key: no extension
    // needed). Only a JPEG, PNG or GIF whose header declares at most 16384
    // pixels a side and 50 million in all is decoded, and only when decoding
    // it holds at most 48 MiB (a progressive JPEG's coefficients, a PNG's
    // bands, a GIF's canvas) and a JPEG comes in at most 40 scans; a decode
    // stops after 5 seconds. A file that cannot be read as such an image
    // writes nothing and logs nothing (one too large or too costly logs why).
    // Synchronous, on the caller's thread; defined by the media layer.
    static void resizeImageAtPath_thumbbailPath(const std::filesystem::path& imagePath,
                                                const std::filesystem::path& thumbnailPath);

    // ---- Properties. Mode and key are fixed at creation.
    std::int64_t chatMode() const;
    std::int64_t groupType() const;
    void setGroupType(std::int64_t v);
    std::weak_ptr<YXChatDelegate> delegate() const;
    void setDelegate(std::weak_ptr<YXChatDelegate> d);
    // "" in group mode.
    const std::string& remoteNumber() const;
    // "" in one-to-one mode.
    const std::string& groupID() const;
    // Ids of incoming messages already announced; nullopt until the first
    // announcement. A copy: the main queue keeps adding to the list.
    std::optional<std::vector<std::string>> arrayWithMessageIDs() const;

    // ---- Text. Each returns the new message id.
    //
    // Numbers: a conversation, a group member, a mention and a call all name
    // a user by the account id it logged in with (the login id, as
    // "+15550002"); there is no other user id.
    // Mentions are written in the text itself, one "[<account id>,<name>]"
    // each, as "Hi [+15550002,Bee], see this": the number with or without its
    // "+", a comma, then the name shown (at least one character, up to the
    // last "]" before the next comma). Every send below stores the text's
    // mentions with its row (YXDataStore::keepMentionsOfText_forMessageID is
    // not the host's to call); received texts are handled the same way.
    // A reply's oldChatID is the kQZMessageID of the message answered, as
    // "ChatNotification" (or its stored row's messageID) gave it; the quote is
    // stored with the reply. An edit's oldChatID is the id of the user's own
    // message being edited.
    std::string sendMessage(std::string_view text);
    // groupStatusType: 0 an ordinary message, 2 a status post; stored, not sent.
    std::string sendMessage_groupStatusType(std::string_view text, std::int64_t groupStatusType);
    // Reply over forward over edit over plain. A reply or edit without an old
    // id sends nothing and returns "". An edit resends the old id with the new
    // text and sets the stored row back to pending; when that row cannot be
    // written, nothing is sent and "" is returned.
    std::string sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
        std::string_view text, std::string_view oldChatID, bool isEdited, bool isReply,
        bool isForwarded);
    std::string
    sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage_groupStatusType(
        std::string_view text, std::string_view oldChatID, bool isEdited, bool isReply,
        bool isForwarded, std::int64_t groupStatusType);

    // ---- Locations and contact cards. The body is compact JSON; a location
    // without an address has no "address" member. A caption given (also "")
    // travels with its content type.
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
    // A contact without a name is given its first number as name (on the
    // caller's object).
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

    // ---- Receipts and acknowledgements
    // Each row is marked before its receipt goes out, and a receipt goes out
    // only for a row that was marked. These return false when a row could not
    // be written (a full disk, another process holding the file): that row
    // stays as it was and its receipt is not sent, so calling again later is
    // safe. Nothing to do (the setting off, a status not sent) counts as true.
    //
    // Read receipt (status 6) at the device clock's time; status posts always
    // get one, other messages only with the read-receipt setting on.
    bool sendReadReceipt(std::string_view messageID);
    // Nothing at all with the setting off. Every row is tried: false when any
    // of them could not be marked (the ones that were got their receipts).
    bool sendReadReceiptForMessages(const std::vector<std::string>& messageIDs);
    // status 5 delivered, 6 read; anything else does nothing. Registers the
    // receipt and stores its instant as the row's delivered time. In a group
    // chat, also false when no stored row names the message's writer (the
    // receipt must name the writer; nothing is written or sent).
    bool sendStatus_status_timestamp(std::string_view messageID, std::int32_t status,
                                     YXDate timestamp);
    void sendResponse_transactionID(std::string_view messageID, std::uint64_t transactionID);
    // status 2 or 3: raises the row and acknowledges (12 or 14); a group chat
    // object sends nothing (it has no peer number).
    void sendStatusResponse_transactID_status_timestamp(std::string_view messageID,
                                                        std::uint64_t transactionID,
                                                        std::int32_t status, YXDate timestamp);
    // status 2 or 3: records the member's receipt and acknowledges (58 or 60).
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

    // The notice of another user's disappearing-messages change; the user is
    // named by contact name, else by number.
    std::string getDisappearDisplayStringForRemoteUser_withTime(const std::string& number,
                                                                std::int64_t option);

    // ---- Typing, presence, deletions and the disappearing setting
    //
    // Typing indications go out on every call (the typing privacy setting is
    // not consulted), as kind 307 with the conversation's address only.
    void sendTypingStatus(bool typing);
    // Asks for the peer's presence (kind 61), only while logged in (client
    // states 4, 5 and 6). A group chat has no peer to ask for: nothing is sent.
    void getPresenceStatus();
    // true: asks the peer to delete the message (kind 361, for-me 0), the row
    // stays. false: deletes the rows of the id here, nothing is sent. Group chat
    // objects have no peer number: they send nothing, log and return false.
    // Returns false when the rows could not be deleted (a full disk, another
    // process holding the file): they all stay, nothing is announced.
    bool deleteChat_forRemote(std::string_view messageID, bool forRemote);
    // Deletes the message for everyone when the user may: in a group an admin
    // may delete any message, a member only the member's own; in a one-to-one
    // chat only the user's own. A row that is not stored counts as the user's
    // own. A group argument that differs from the chat's mode sends nothing.
    void deleteChatForAllWithChatID_isGroupChat(std::string_view messageID, bool isGroupChat);
    // Deletes the rows of the id here, then asks the peer to (kind 361 without
    // the for-me flag). A group chat object only deletes here. False when the
    // row could not be deleted: it stays, and the peer is not asked either.
    bool deleteChat(std::string_view messageID);
    // Option 1: messages disappear 24 hours after they are sent, 2: 7 days,
    // 0 removes the setting, any other value keeps it off. Stores the setting,
    // writes the notice row and announces the change; returns the
    // announcement's message id, or "" (nothing sent) when the setting or the
    // row could not be stored.
    std::string setDisappearSettingsOnChatWithTime(std::int64_t option);

    // Resends this conversation's unsent text, location, contact and
    // announcement rows (same id and first send time) and the delivery
    // receipts of received chat messages never acknowledged. Media rows and
    // downloads are left to the media layer; SMS rows are passed over.
    void retryPendingRequests();

    // ---- Incoming records (the link's thread). The session controller's
    // entry points: a host must not call them.
    void onChatResponse(const YXResponse& response) override;
    void onGroupChatResponse(const YXResponse& response) override;
    void onSelfChatRequest(const YXResponse& response) override;
    void onSelfGroupChatResponse(const YXResponse& response) override;

  private:
    // The conversation's state and every step of its sends and receipts live
    // in its session, which reaches the face through the SDK's internal factory.
    friend class yx::chat::ChatFactory;
    friend class yx::chat::ChatSession;
    friend class yx::chat::MediaMessages;
    const std::unique_ptr<yx::chat::ChatSession> session_;
};
