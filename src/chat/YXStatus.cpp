// Status posts. A post goes out once: from the group-creation answer, into the
// group that answer names. Once out, the object gives up its content and leaves
// the controller's map (an index used again makes a new post); so does an
// object whose login ended unsent, which then publishes nothing. "YXStatusNotification" (the
// members were added) only records the group id when it names this object's group, so an old post
// never reaches the audience of a newer one.

#include "YXStatus.h"

#include <YXDataStore.h>
#include <YXGroup.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>

#include <nlohmann/json.hpp>

#include "chat/ChatFactory.h"
#include "chat/ChatServices.h"
#include "chat/StatusFactory.h"
#include "chat/StatusServices.h"
#include "client/SdkRuntime.h"
#include "link/LifeStamp.h"

#include <atomic>
#include <cctype>
#include <mutex>

namespace yx {

std::string statusTextBody(std::string_view text, std::string_view appparam1,
                           std::string_view appparam2, const std::optional<std::string>& caption,
                           std::string_view contentType) {
    std::int64_t type = 0;
    for (char c : contentType) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || type > 100000000000000000) break;
        type = type * 10 + (c - '0');
    }
    nlohmann::ordered_json body;
    body["messageorfilepath"] = std::string(text);
    body["appparam1"] = std::string(appparam1);
    body["appparam2"] = std::string(appparam2);
    if (caption) body["caption"] = *caption;
    body["statustype"] = type;
    return body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace yx

namespace yx::chat {

// What a status object holds and does: its content, its publication and the
// group its creation answer named. Content is written by the host and by the
// factory, and read when the post is published, so it is kept under the lock.
class StatusPost {
  public:
    StatusPost(YXStatus& face, const StatusServices& services) : face_(face), services_(services) {}
    ~StatusPost() { stopObserving(); }

    static StatusPost& of(YXStatus& status) { return *status.post_; }
    // A new face over `services`, observing its group's announcement.
    static std::shared_ptr<YXStatus> make(const StatusServices& services);

    bool createGroupStatus();
    bool sendTo(std::string_view groupID, std::string_view msg, std::string_view appparam1,
                std::string_view appparam2, const std::vector<std::uint8_t>& photoData,
                const std::optional<std::string>& fileURL, std::string_view fileName,
                std::int64_t kind, std::string_view contentType,
                const std::optional<std::string>& caption);
    void handleYXStatusNotification(const yx::Dictionary& userInfo);
    std::vector<std::shared_ptr<YXHistoryIndex>> getStatusChatList(bool own);
    void observe(std::weak_ptr<YXStatus> weak);
    // Drops the object from the controller's map when its login ends.
    void followLife(std::weak_ptr<YXStatus> weak);

    // The content, as the properties read and write it.
    struct Content {
        std::weak_ptr<YXStatusDelegate> delegate;
        std::int64_t statusMode = 0;
        std::int64_t groupType = 0;
        std::int64_t contType = 0;
        std::string statusMessage, appparam1, appparam2, fileName, contentType, indexNumber;
        std::vector<std::uint8_t> photoData;
        std::optional<std::string> fileURL, captionMessage;
        bool fromCamera = false;
    };
    template <typename T>
    T read(T Content::*field) const {
        std::lock_guard lock(mutex_);
        return content_.*field;
    }
    template <typename T>
    void write(T Content::*field, T value) {
        std::lock_guard lock(mutex_);
        content_.*field = std::move(value);
    }
    void setContent(Content c) {
        std::lock_guard lock(mutex_);
        content_ = std::move(c);
    }
    std::string groupID() const {
        std::lock_guard lock(mutex_);
        return groupID_;
    }

  private:
    void sendStored(const std::string& groupID);
    // The group's creation failed or timed out: retired, and its delegate told.
    void failed();
    void stopObserving();
    // Leaves the controller's map, keeping nothing of the post but its index,
    // mode and delegate.
    void retire();

    YXStatus& face_;
    const StatusServices services_;

    mutable std::mutex mutex_;
    Content content_;                         // guarded by mutex_
    std::string groupID_;                     // guarded by mutex_
    std::string createdGroup_;                // guarded by mutex_
    bool sent_ = false;                       // guarded by mutex_
    bool asked_ = false;                      // its group was asked for; guarded by mutex_
    std::atomic<std::uint64_t> observer_{0};  // dropped once the post is sent
    // The login the object was made under: its post goes out in no other.
    const LifeStamp life_{services_.chat ? services_.chat->life : nullptr};
    LoginLife::Subscription lifeEnd_;
};

void StatusPost::followLife(std::weak_ptr<YXStatus> weak) {
    if (!services_.chat || !services_.chat->life) return;
    lifeEnd_ = services_.chat->life->onEnd([weak](LoginLife::Generation, LifeEnd) {
        auto self = weak.lock();
        if (!self) return;
        StatusPost& post = of(*self);
        bool waiting = false;
        {
            std::lock_guard lock(post.mutex_);
            waiting = post.asked_ && !post.sent_;
        }
        // A post whose group was asked for and not given will never go out:
        // its delegate hears so, as for a refused creation.
        if (waiting)
            post.failed();
        else
            post.retire();
    });
}

void StatusPost::retire() {
    {
        std::lock_guard lock(mutex_);
        Content kept;
        kept.delegate = content_.delegate;
        kept.statusMode = content_.statusMode;
        kept.indexNumber = content_.indexNumber;
        content_ = std::move(kept);  // a photo post's bytes go here
    }
    if (services_.chat && services_.chat->controller)
        services_.chat->controller->deregisterStatusObject(&face_);
}

void StatusPost::observe(std::weak_ptr<YXStatus> weak) {
    if (!services_.chat || !services_.chat->center) return;
    observer_ = services_.chat->center->addObserver(
        kYXStatusNotification, [weak](const yx::platform::Notification& n) {
            if (auto self = weak.lock()) self->handleYXStatusNotification(n.userInfo);
        });
}

void StatusPost::stopObserving() {
    const std::uint64_t token = observer_.exchange(0);
    if (token && services_.chat && services_.chat->center)
        services_.chat->center->removeObserver(token);
}

std::shared_ptr<YXStatus> StatusPost::make(const StatusServices& services) {
    auto s = std::make_shared<YXStatus>(YXStatus::ConstructionKey{services});
    of(*s).observe(s);
    of(*s).followLife(s);
    return s;
}

std::shared_ptr<YXStatus> StatusFactory::create(const StatusServices& services) {
    return StatusPost::make(services);
}

std::shared_ptr<YXStatus> StatusFactory::forIndex(
    const StatusServices& services, std::int64_t index, std::string_view msg,
    std::string_view appparam1, std::string_view appparam2, std::vector<std::uint8_t> photoData,
    std::optional<std::string> fileURL, std::string_view fileName, std::int64_t kind,
    std::string_view contentType, bool /*fromCamera*/, std::optional<std::string> caption,
    std::weak_ptr<YXStatusDelegate> delegate) {
    const std::string key = std::to_string(index);
    YXSessionController* controller = services.chat ? services.chat->controller : nullptr;
    if (controller) {
        if (auto existing =
                std::dynamic_pointer_cast<YXStatus>(controller->statusSessionForNumber(key)))
            return existing;
    }
    auto s = create(services);
    StatusPost::Content c;
    c.indexNumber = key;
    c.statusMode = 1;
    c.delegate = std::move(delegate);
    c.contType = kind;
    switch (kind) {
        case kStatusText:
            c.statusMessage = msg;
            c.appparam1 = appparam1;
            c.appparam2 = appparam2;
            break;
        case kStatusPhoto:
        case kStatusVideo:
            if (fileURL) {
                c.fileName = fileName;
                c.fileURL = std::move(fileURL);
                c.contentType = contentType;
            } else {
                c.photoData = std::move(photoData);
                if (kind == kStatusPhoto) c.contentType = contentType;
            }
            c.fromCamera = true;  // whatever the host passed
            if (caption) c.captionMessage = std::move(caption);
            break;
        default:
            YX_LOG("Invalid grade\n");
            break;
    }
    StatusPost::of(*s).setContent(std::move(c));
    if (controller) controller->registerStatusObject_forNumber(s, key);
    return s;
}

bool StatusPost::createGroupStatus() {
    {
        // A post already out, or one whose login has ended, asks the service
        // for no group: one would stay empty.
        std::lock_guard lock(mutex_);
        if (sent_ || !life_.current()) {
            YX_LOG("createGroupStatus: post already published or its login ended: nothing asked");
            return false;
        }
    }
    if (!services_.createStatusGroup) {
        YX_LOG("createGroupStatus: no contact store: nothing published");
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        asked_ = true;
    }
    const std::string name = "status_ios" + YXSettings::getLoginId().value_or("");
    std::weak_ptr<YXStatus> weak = face_.weak_from_this();
    auto create = services_.createStatusGroup;
    auto work = [weak, name, create] {
        create(name, [weak](std::optional<std::string> groupID) {
            auto self = weak.lock();
            if (!self) return;
            if (groupID)
                StatusPost::of(*self).sendStored(*groupID);
            else
                StatusPost::of(*self).failed();  // nothing goes out
        });
    };
    if (services_.background)
        services_.background(std::move(work));
    else
        work();
    return true;
}

void StatusPost::sendStored(const std::string& groupID) {
    Content c;
    {
        std::lock_guard lock(mutex_);
        if (sent_ || !life_.current()) return;
        sent_ = true;
        createdGroup_ = groupID;
        c = content_;
    }
    retire();
    sendTo(groupID, c.statusMessage, c.appparam1, c.appparam2, c.photoData, c.fileURL, c.fileName,
           c.contType, c.contentType, c.captionMessage);
}

void StatusPost::failed() {
    std::weak_ptr<YXStatusDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (sent_) return;
        sent_ = true;  // asks for no group again
        delegate = content_.delegate;
    }
    stopObserving();
    // Its index is free for the host's next post, which holds its own content.
    retire();
    YX_LOG("status post not published: its group was not created");
    // Held until told: a retired post may have no other owner than its delegate's call.
    auto tell = [delegate, self = face_.shared_from_this()] {
        if (auto d = delegate.lock()) d->statusPostFailed(self);
    };
    if (services_.chat && services_.chat->mainLoop)
        services_.chat->mainLoop->post(std::move(tell));
    else
        tell();
}

void StatusPost::handleYXStatusNotification(const yx::Dictionary& userInfo) {
    const auto group = yx::getString(userInfo, kQZGroupID);
    if (!group) return;
    {
        std::lock_guard lock(mutex_);
        if (!sent_ || *group != createdGroup_) return;
        groupID_ = *group;
    }
    // Its post is out and its group announced: later status groups are none
    // of this object's business.
    stopObserving();
}

bool StatusPost::sendTo(std::string_view groupID, std::string_view msg, std::string_view appparam1,
                        std::string_view appparam2, const std::vector<std::uint8_t>& photoData,
                        const std::optional<std::string>& fileURL, std::string_view fileName,
                        std::int64_t kind, std::string_view contentType,
                        const std::optional<std::string>& caption) {
    if (kind < kStatusText || kind > kStatusVideo) {
        YX_LOG("Invalid grade\n");
        return true;
    }
    if (!services_.chat) return true;
    auto chat = ChatFactory::forGroup(*services_.chat, groupID);
    if (!chat) return true;
    if (kind == kStatusText && msg.empty()) {
        YX_LOG("status post without its text: nothing sent");
    } else if (kind == kStatusText) {
        chat->sendMessage_groupStatusType(
            statusTextBody(msg, appparam1, appparam2, caption, contentType), YXGroupStatusStatus);
    } else if (services_.sendMedia) {
        services_.sendMedia(
            chat, StatusMediaPost{kind, &photoData, &fileURL, fileName, contentType, &caption});
    } else {
        YX_LOG("status post of kind %lld: media sends not available", static_cast<long long>(kind));
    }
    return true;
}

std::vector<std::shared_ptr<YXHistoryIndex>> StatusPost::getStatusChatList(bool own) {
    std::vector<std::shared_ptr<YXHistoryIndex>> out;
    if (services_.chat && services_.chat->store)
        services_.chat->store->getChatHistoryStatusIndexRecords_forself(out, own);
    return out;
}

}  // namespace yx::chat

// ---- the public face: the class operations, everything else the post's

using yx::chat::StatusPost;
using Content = StatusPost::Content;

namespace {

const yx::StatusServices* sharedOrLog() {
    const yx::SdkRuntime* runtime = yx::sdkRuntime();
    const yx::StatusServices* s = runtime ? runtime->status : nullptr;
    if (!s) YX_LOG("::VUDEVE:: no status object: the SDK is not built yet");
    return s;
}

}  // namespace

std::shared_ptr<YXStatus> YXStatus::init() {
    const yx::StatusServices* s = sharedOrLog();
    return s ? yx::chat::StatusFactory::create(*s) : nullptr;
}

std::shared_ptr<YXStatus> YXStatus::
    initForIndex_msg_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage_withDelegate(
        std::int64_t index, std::string_view msg, std::string_view appparam1,
        std::string_view appparam2, std::vector<std::uint8_t> photoData,
        std::optional<std::string> fileURL, std::string_view fileName, std::int64_t kind,
        std::string_view contentType, bool fromCamera, std::optional<std::string> caption,
        std::weak_ptr<YXStatusDelegate> delegate) {
    const yx::StatusServices* s = sharedOrLog();
    if (!s) return nullptr;
    return yx::chat::StatusFactory::forIndex(
        *s, index, msg, appparam1, appparam2, std::move(photoData), std::move(fileURL), fileName,
        kind, contentType, fromCamera, std::move(caption), std::move(delegate));
}

YXStatus::YXStatus(ConstructionKey key)
    : post_(std::make_unique<StatusPost>(*this, key.services)) {}

YXStatus::~YXStatus() = default;

bool YXStatus::createGroupStatus() {
    return post_->createGroupStatus();
}

bool YXStatus::
    createStatusforGroup_message_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage(
        std::string_view groupID, std::string_view msg, std::string_view appparam1,
        std::string_view appparam2, const std::vector<std::uint8_t>& photoData,
        const std::optional<std::string>& fileURL, std::string_view fileName, std::int64_t kind,
        std::string_view contentType, bool /*fromCamera*/,
        const std::optional<std::string>& caption) {
    return post_->sendTo(groupID, msg, appparam1, appparam2, photoData, fileURL, fileName, kind,
                         contentType, caption);
}

void YXStatus::handleYXStatusNotification(const yx::Dictionary& userInfo) {
    post_->handleYXStatusNotification(userInfo);
}

std::vector<std::shared_ptr<YXHistoryIndex>> YXStatus::getStatusChatList(bool own) {
    return post_->getStatusChatList(own);
}

int YXStatus::initialize() {
    return 0;
}

std::string YXStatus::m_groupID() const {
    return post_->groupID();
}

std::int64_t YXStatus::statusMode() const {
    return post_->read(&Content::statusMode);
}
std::int64_t YXStatus::groupType() const {
    return post_->read(&Content::groupType);
}
void YXStatus::setGroupType(std::int64_t v) {
    post_->write(&Content::groupType, v);
}
std::weak_ptr<YXStatusDelegate> YXStatus::delegate() const {
    return post_->read(&Content::delegate);
}
void YXStatus::setDelegate(std::weak_ptr<YXStatusDelegate> d) {
    post_->write(&Content::delegate, std::move(d));
}
std::int64_t YXStatus::contType() const {
    return post_->read(&Content::contType);
}
void YXStatus::setContType(std::int64_t v) {
    post_->write(&Content::contType, v);
}
std::string YXStatus::m_statusMessage() const {
    return post_->read(&Content::statusMessage);
}
void YXStatus::setM_statusMessage(std::string v) {
    post_->write(&Content::statusMessage, std::move(v));
}
std::string YXStatus::m_appparam1() const {
    return post_->read(&Content::appparam1);
}
void YXStatus::setM_appparam1(std::string v) {
    post_->write(&Content::appparam1, std::move(v));
}
std::string YXStatus::m_appparam2() const {
    return post_->read(&Content::appparam2);
}
void YXStatus::setM_appparam2(std::string v) {
    post_->write(&Content::appparam2, std::move(v));
}
std::vector<std::uint8_t> YXStatus::m_photoData() const {
    return post_->read(&Content::photoData);
}
void YXStatus::setM_photoData(std::vector<std::uint8_t> v) {
    post_->write(&Content::photoData, std::move(v));
}
std::optional<std::string> YXStatus::m_fileURL() const {
    return post_->read(&Content::fileURL);
}
void YXStatus::setM_fileURL(std::optional<std::string> v) {
    post_->write(&Content::fileURL, std::move(v));
}
std::string YXStatus::m_fileName() const {
    return post_->read(&Content::fileName);
}
void YXStatus::setM_fileName(std::string v) {
    post_->write(&Content::fileName, std::move(v));
}
std::string YXStatus::m_contentType() const {
    return post_->read(&Content::contentType);
}
void YXStatus::setM_contentType(std::string v) {
    post_->write(&Content::contentType, std::move(v));
}
bool YXStatus::m_fromCamera() const {
    return post_->read(&Content::fromCamera);
}
void YXStatus::setM_fromCamera(bool v) {
    post_->write(&Content::fromCamera, v);
}
std::optional<std::string> YXStatus::m_captionMessage() const {
    return post_->read(&Content::captionMessage);
}
void YXStatus::setM_captionMessage(std::optional<std::string> v) {
    post_->write(&Content::captionMessage, std::move(v));
}
std::string YXStatus::indexNumber() const {
    return post_->read(&Content::indexNumber);
}
