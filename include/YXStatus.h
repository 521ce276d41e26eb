#pragma once
// YXStatus: one status post. Publishing asks for a new status group (the
// audience, named "status_ios" + the login id) and sends the post once, into
// the group the creation answer names, through that group's chat object.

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

namespace yx {
// What a status object works with (the SDK builds it; tests too).
struct StatusServices;
}  // namespace yx

class YX_EXPORT YXStatusDelegate {
  public:
    virtual ~YXStatusDelegate() = default;
};

class YX_EXPORT YXStatus : public XYChatDelegate, public std::enable_shared_from_this<YXStatus> {
  public:
    // An unregistered object with empty content (kind 0).
    static std::shared_ptr<YXStatus> init(const yx::StatusServices& services);
    // The same with the SDK's shared services: what a host calls once
    // YXClient::sharedInstance() has been built (null before).
    static std::shared_ptr<YXStatus> init();
    // The object registered under the decimal index, else a new registered
    // one holding this content. Photo and video posts are always marked as
    // from the camera; a kind outside 0-2 stores no content.
    static std::shared_ptr<YXStatus>
    initForIndex_msg_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage_withDelegate(
        const yx::StatusServices& services, std::int64_t index, std::string_view msg,
        std::string_view appparam1, std::string_view appparam2, std::vector<std::uint8_t> photoData,
        std::optional<std::string> fileURL, std::string_view fileName, std::int64_t kind,
        std::string_view contentType, bool fromCamera, std::optional<std::string> caption,
        std::weak_ptr<YXStatusDelegate> delegate);
    static std::shared_ptr<YXStatus>
    initForIndex_msg_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage_withDelegate(
        std::int64_t index, std::string_view msg, std::string_view appparam1,
        std::string_view appparam2, std::vector<std::uint8_t> photoData,
        std::optional<std::string> fileURL, std::string_view fileName, std::int64_t kind,
        std::string_view contentType, bool fromCamera, std::optional<std::string> caption,
        std::weak_ptr<YXStatusDelegate> delegate = {});

    explicit YXStatus(const yx::StatusServices& services);
    ~YXStatus() override;

    // Publishes in the background; true at once. The post goes out once, when
    // the group creation answers with a group id; nothing without one.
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
    int initialize() { return 0; }

    // ---- Properties. The registry key (indexNumber), the mode and the group
    // the creation answer names are the SDK's to set.
    std::int64_t statusMode() const { return statusMode_; }
    // Never assigned by the SDK: 0 unless the host sets it.
    std::int64_t groupType() const { return groupType_.load(); }
    void setGroupType(std::int64_t v) { groupType_.store(v); }
    // Kept weakly; the SDK calls nothing on it.
    std::weak_ptr<YXStatusDelegate> delegate() const;
    void setDelegate(std::weak_ptr<YXStatusDelegate> d);
    std::int64_t contType() const { return contType_; }
    std::string m_groupID() const;
    const std::string& m_statusMessage() const { return statusMessage_; }
    void setM_statusMessage(std::string v) { statusMessage_ = std::move(v); }
    const std::string& m_appparam1() const { return appparam1_; }
    void setM_appparam1(std::string v) { appparam1_ = std::move(v); }
    const std::string& m_appparam2() const { return appparam2_; }
    void setM_appparam2(std::string v) { appparam2_ = std::move(v); }
    const std::vector<std::uint8_t>& m_photoData() const { return photoData_; }
    void setM_photoData(std::vector<std::uint8_t> v) { photoData_ = std::move(v); }
    const std::optional<std::string>& m_fileURL() const { return fileURL_; }
    void setM_fileURL(std::optional<std::string> v) { fileURL_ = std::move(v); }
    const std::string& m_fileName() const { return fileName_; }
    void setM_fileName(std::string v) { fileName_ = std::move(v); }
    const std::string& m_contentType() const { return contentType_; }
    void setM_contentType(std::string v) { contentType_ = std::move(v); }
    bool m_fromCamera() const { return fromCamera_; }
    void setM_fromCamera(bool v) { fromCamera_ = v; }
    const std::optional<std::string>& m_captionMessage() const { return captionMessage_; }
    void setM_captionMessage(std::optional<std::string> v) { captionMessage_ = std::move(v); }
    // The content set above is read when the post is published: set it first.
    void setContType(std::int64_t v) { contType_ = v; }
    const std::string& indexNumber() const { return indexNumber_; }

    // A status object takes no chat traffic.
    void onChatResponse(const YXResponse&) override {}
    void onGroupChatResponse(const YXResponse&) override {}
    void onSelfChatRequest(const YXResponse&) override {}
    void onSelfGroupChatResponse(const YXResponse&) override {}

  private:
    YX_HIDDEN void sendStored(const std::string& groupID);
    YX_HIDDEN void stopObserving();

    const std::unique_ptr<const yx::StatusServices> services_;
    std::weak_ptr<YXStatusDelegate> delegate_;  // guarded by mutex_
    std::atomic<std::int64_t> groupType_{0};
    std::int64_t statusMode_ = 0;
    std::int64_t contType_ = 0;
    std::string statusMessage_, appparam1_, appparam2_, fileName_, contentType_, indexNumber_;
    std::vector<std::uint8_t> photoData_;
    std::optional<std::string> fileURL_, captionMessage_;
    bool fromCamera_ = false;

    mutable std::mutex mutex_;
    std::string groupID_;                     // guarded by mutex_
    std::string createdGroup_;                // guarded by mutex_
    bool sent_ = false;                       // guarded by mutex_
    std::atomic<std::uint64_t> observer_{0};  // dropped once the post is sent
};
