#pragma once
// YXStatus: one status post. Publishing asks for a new status group (the
// audience, named "status_ios" + the login id) and sends the post once, into
// the group the creation answer names, through that group's chat object.
//
// How posts arrive: a post is a group message of its status group (its row's
// groupStatus is 2), posted as "ChatNotification" with kQZGroupID. A text
// post's kQZChatMessage, and its stored row's data (the poster's own row too),
// is not the posted text but a JSON object; read its members by name:
//   "messageorfilepath" (text): the posted text,
//   "appparam1", "appparam2" (text): the application's two texts,
//   "caption" (text): only when the post was given one,
//   "statustype" (number): the content type's leading digits, 0 without.
// A photo or video post arrives as the photo or video message it is.
//
// How views arrive: a member's view of one of the user's posts is that
// member's read receipt, so it comes as "ChatDeliveryNotification" with
// kQZDeliveryStatus 3 (YXHistoryStatusRead) and kQZGroupID the status group,
// and as a viewer row of status 3 (YXDataStore::
// statushistoryRecordIsMessageSeenByAll_inGroup); the post's row reaches 3 once
// every member has viewed it. 6 (YXHistoryStatusViewed) is the other side's:
// another user's post that this user has viewed.

#include <YXChat.h>
#include <YXExport.h>
#include <YXHistoryIndex.h>
#include <YXSessionController.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yx::chat {
class StatusPost;
}  // namespace yx::chat

class YXStatus;

class YX_EXPORT YXStatusDelegate {
  public:
    virtual ~YXStatusDelegate() = default;
    // The post could not be published: its group's creation failed or was not
    // answered, or its login ended while it waited for the answer. The object is retired: its
    // content is dropped and its index makes a new object; it publishes nothing. Arrives on the
    // main loop, once.
    virtual void statusPostFailed(const std::shared_ptr<YXStatus>& status) { (void)status; }
};

class YX_EXPORT YXStatus : public XYChatDelegate, public std::enable_shared_from_this<YXStatus> {
    // What only the SDK's own factory can make (defined inside the SDK).
    struct ConstructionKey;

  public:
    // An unregistered object with empty content (kind 0), over the SDK's
    // shared services: what a host calls once YXClient::sharedInstance() has
    // been built (null before).
    static std::shared_ptr<YXStatus> init();
    // The object registered under the decimal index, else a new registered
    // one holding this content (null before the SDK is built). Photo and video
    // posts are always marked as from the camera; a kind outside 0-2 stores no
    // content.
    static std::shared_ptr<YXStatus>
    initForIndex_msg_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage_withDelegate(
        std::int64_t index, std::string_view msg, std::string_view appparam1,
        std::string_view appparam2, std::vector<std::uint8_t> photoData,
        std::optional<std::string> fileURL, std::string_view fileName, std::int64_t kind,
        std::string_view contentType, bool fromCamera, std::optional<std::string> caption,
        std::weak_ptr<YXStatusDelegate> delegate = {});

    // Use init(); public for std::make_shared, made only by the SDK's factory.
    YX_HIDDEN explicit YXStatus(ConstructionKey key);
    ~YXStatus() override;
    YXStatus(const YXStatus&) = delete;
    YXStatus& operator=(const YXStatus&) = delete;

    // Publishes in the background; true at once. The post goes out once, when
    // the group creation answers with a group id; nothing without one. False,
    // asking the service for nothing, once the post has gone out or the login
    // it was made under has ended. A post that has gone out keeps nothing of
    // its content and is no longer the object of its index.
    bool createGroupStatus();
    // Sends the post into the group; true whatever happens.
    bool
    createStatusforGroup_message_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage(
        std::string_view groupID, std::string_view msg, std::string_view appparam1,
        std::string_view appparam2, const std::vector<std::uint8_t>& photoData,
        const std::optional<std::string>& fileURL, std::string_view fileName, std::int64_t kind,
        std::string_view contentType, bool fromCamera, const std::optional<std::string>& caption);
    // Records the group id when the notification names this object's group;
    // never sends.
    void handleYXStatusNotification(const yx::Dictionary& userInfo);
    // The store's status list: own posts or other users'.
    std::vector<std::shared_ptr<YXHistoryIndex>> getStatusChatList(bool own);
    int initialize();  // 0; does nothing

    // ---- Properties, each read and written under the object's lock (any
    // thread). The registry key (indexNumber), the mode and the group the
    // creation answer names are the SDK's to set.
    std::int64_t statusMode() const;
    // Never assigned by the SDK: 0 unless the host sets it.
    std::int64_t groupType() const;
    void setGroupType(std::int64_t v);
    // Kept weakly; the SDK calls nothing on it.
    std::weak_ptr<YXStatusDelegate> delegate() const;
    void setDelegate(std::weak_ptr<YXStatusDelegate> d);
    std::int64_t contType() const;
    std::string m_groupID() const;
    std::string m_statusMessage() const;
    void setM_statusMessage(std::string v);
    std::string m_appparam1() const;
    void setM_appparam1(std::string v);
    std::string m_appparam2() const;
    void setM_appparam2(std::string v);
    std::vector<std::uint8_t> m_photoData() const;
    void setM_photoData(std::vector<std::uint8_t> v);
    std::optional<std::string> m_fileURL() const;
    void setM_fileURL(std::optional<std::string> v);
    std::string m_fileName() const;
    void setM_fileName(std::string v);
    std::string m_contentType() const;
    void setM_contentType(std::string v);
    bool m_fromCamera() const;
    void setM_fromCamera(bool v);
    std::optional<std::string> m_captionMessage() const;
    void setM_captionMessage(std::optional<std::string> v);
    // The content set above is read when the post is published: set it first.
    void setContType(std::int64_t v);
    std::string indexNumber() const;

    // A status object takes no chat traffic.
    void onChatResponse(const YXResponse&) override {}
    void onGroupChatResponse(const YXResponse&) override {}
    void onSelfChatRequest(const YXResponse&) override {}
    void onSelfGroupChatResponse(const YXResponse&) override {}

  private:
    // The post's content and its publication live in the SDK, which reaches
    // them through its internal factory.
    friend class yx::chat::StatusPost;
    const std::unique_ptr<yx::chat::StatusPost> post_;
};
