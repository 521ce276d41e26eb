// Status posts. A post goes out once: from the group-creation answer, into the
// group that answer names. "YXStatusNotification" (the members were added)
// only records the group id when it names this object's group, so an old post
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
#include "chat/StatusServices.h"
#include "client/SdkRuntime.h"

#include <atomic>
#include <cctype>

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
    return s ? init(*s) : nullptr;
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
    return initForIndex_msg_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage_withDelegate(
        *s, index, msg, appparam1, appparam2, std::move(photoData), std::move(fileURL), fileName,
        kind, contentType, fromCamera, std::move(caption), std::move(delegate));
}

YXStatus::YXStatus(const yx::StatusServices& services)
    : services_(std::make_unique<const yx::StatusServices>(services)) {}

std::weak_ptr<YXStatusDelegate> YXStatus::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void YXStatus::setDelegate(std::weak_ptr<YXStatusDelegate> d) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(d);
}

YXStatus::~YXStatus() {
    stopObserving();
}

void YXStatus::stopObserving() {
    const std::uint64_t token = observer_.exchange(0);
    if (token && services_->chat && services_->chat->center)
        services_->chat->center->removeObserver(token);
}

std::shared_ptr<YXStatus> YXStatus::init(const yx::StatusServices& services) {
    auto s = std::make_shared<YXStatus>(services);
    if (services.chat && services.chat->center) {
        std::weak_ptr<YXStatus> weak = s;
        s->observer_ = services.chat->center->addObserver(
            kYXStatusNotification, [weak](const yx::platform::Notification& n) {
                if (auto self = weak.lock()) self->handleYXStatusNotification(n.userInfo);
            });
    }
    return s;
}

std::shared_ptr<YXStatus> YXStatus::
    initForIndex_msg_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage_withDelegate(
        const yx::StatusServices& services, std::int64_t index, std::string_view msg,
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
    auto s = init(services);
    s->indexNumber_ = key;
    s->statusMode_ = 1;
    s->delegate_ = std::move(delegate);
    s->contType_ = kind;
    switch (kind) {
        case yx::kStatusText:
            s->statusMessage_ = msg;
            s->appparam1_ = appparam1;
            s->appparam2_ = appparam2;
            break;
        case yx::kStatusPhoto:
        case yx::kStatusVideo:
            if (fileURL) {
                s->fileName_ = fileName;
                s->fileURL_ = std::move(fileURL);
                s->contentType_ = contentType;
            } else {
                s->photoData_ = std::move(photoData);
                if (kind == yx::kStatusPhoto) s->contentType_ = contentType;
            }
            s->fromCamera_ = true;  // whatever the host passed
            if (caption) s->captionMessage_ = std::move(caption);
            break;
        default:
            YX_LOG("Invalid grade\n");
            break;
    }
    if (controller) controller->registerStatusObject_forNumber(s, key);
    return s;
}

bool YXStatus::createGroupStatus() {
    if (!services_->createStatusGroup) {
        YX_LOG("createGroupStatus: no contact store: nothing published");
        return true;
    }
    const std::string name = "status_ios" + YXSettings::getLoginId().value_or("");
    std::weak_ptr<YXStatus> weak = weak_from_this();
    auto create = services_->createStatusGroup;
    auto work = [weak, name, create] {
        create(name, [weak](std::optional<std::string> groupID) {
            auto self = weak.lock();
            if (!self || !groupID) return;  // failed or timed out: nothing goes out
            self->sendStored(*groupID);
        });
    };
    if (services_->background)
        services_->background(std::move(work));
    else
        work();
    return true;
}

void YXStatus::sendStored(const std::string& groupID) {
    {
        std::lock_guard lock(mutex_);
        if (sent_) return;
        sent_ = true;
        createdGroup_ = groupID;
    }
    createStatusforGroup_message_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage(
        groupID, statusMessage_, appparam1_, appparam2_, photoData_, fileURL_, fileName_, contType_,
        contentType_, fromCamera_, captionMessage_);
}

void YXStatus::handleYXStatusNotification(const yx::Dictionary& userInfo) {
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

std::string YXStatus::m_groupID() const {
    std::lock_guard lock(mutex_);
    return groupID_;
}

bool YXStatus::
    createStatusforGroup_message_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage(
        std::string_view groupID, std::string_view msg, std::string_view appparam1,
        std::string_view appparam2, const std::vector<std::uint8_t>& photoData,
        const std::optional<std::string>& fileURL, std::string_view fileName, std::int64_t kind,
        std::string_view contentType, bool /*fromCamera*/,
        const std::optional<std::string>& caption) {
    if (kind < yx::kStatusText || kind > yx::kStatusVideo) {
        YX_LOG("Invalid grade\n");
        return true;
    }
    if (!services_->chat) return true;
    auto chat = yx::chat::ChatFactory::forGroup(*services_->chat, groupID);
    if (!chat) return true;
    if (kind == yx::kStatusText && msg.empty()) {
        YX_LOG("status post without its text: nothing sent");
    } else if (kind == yx::kStatusText) {
        chat->sendMessage_groupStatusType(
            yx::statusTextBody(msg, appparam1, appparam2, caption, contentType),
            YXGroupStatusStatus);
    } else if (services_->sendMedia) {
        services_->sendMedia(
            chat, yx::StatusMediaPost{kind, &photoData, &fileURL, fileName, contentType, &caption});
    } else {
        YX_LOG("status post of kind %lld: media sends not available", static_cast<long long>(kind));
    }
    return true;
}

std::vector<std::shared_ptr<YXHistoryIndex>> YXStatus::getStatusChatList(bool own) {
    std::vector<std::shared_ptr<YXHistoryIndex>> out;
    if (services_->chat && services_->chat->store)
        services_->chat->store->getChatHistoryStatusIndexRecords_forself(out, own);
    return out;
}
