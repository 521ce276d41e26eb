// Media messages of a chat object: how one is made and reached, and what its
// parts share. The sends are in YXChatMedia+Send.cpp (the specified forms
// in YXChatMedia+Forms.cpp), the downloads of received media in
// YXChatMedia+Downloads.cpp, transfer control and the retry of unsent media
// after a login in YXChatMedia+Retry.cpp.

#include "YXChatMedia.h"

#include <YXContentTypes.h>
#include <YXDataStore.h>
#include <YXGroup.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <YXStoreTypes.h>
#include <YXTimeText.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "chat/ChatServices.h"
#include "chat/ChatStore.h"
#include "chat/MediaMessages.h"
#include "chat/ReceivedMedia.h"
#include "client/SdkRuntime.h"
#include "media/ChatMediaParts.h"
#include "media/ChatMediaServices.h"
#include "media/HttpTransfer.h"
#include "media/Thumbnails.h"
#include "media/TransferContext.h"
#include "media/TransferFactory.h"
#include "media/UploadJoin.h"
#include "store/FileDownloads.h"

using yx::chat::MediaMessages;

namespace fs = std::filesystem;
using yx::media::UploadJoin;

namespace {

yx::Dictionary progressInfo(const YXFTProgress& p) {
    return {{"fractionCompleted", yx::Value(p.fractionCompleted)},
            {"completedUnitCount", yx::Value(p.completedUnitCount)},
            {"totalUnitCount", yx::Value(p.totalUnitCount)}};
}

// Media objects by chat object; an entry whose chat is gone is replaced.
struct Registry {
    std::mutex mutex;
    std::map<const YXChat*, std::pair<std::weak_ptr<YXChat>, std::shared_ptr<YXChatMedia>>> map;
};
Registry& registry() {
    static Registry r;
    return r;
}

const yx::ChatMediaServices& defaultServices() {
    static const yx::ChatMediaServices s;
    return s;
}

// Pictures folder of the user, as XDG names it, else the home folder.
fs::path picturesFolder() {
    if (const char* xdg = std::getenv("XDG_PICTURES_DIR"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / "Pictures";
    return fs::temp_directory_path();
}

class PicturesFolder final : public YXPhotoLibrary {
  public:
    void saveImage(const fs::path& file) override { copy(file); }
    void saveVideo(const fs::path& file) override { copy(file); }

  private:
    // The name comes from a peer: a picture of the user's that has it stays,
    // and the copy takes the first free "name (n).ext".
    static void copy(const fs::path& file) {
        std::error_code ec;
        const fs::path folder = picturesFolder();
        fs::create_directories(folder, ec);
        const std::string stem = file.stem().string();
        const std::string ext = file.extension().string();
        constexpr int kMaxTries = 1000;
        for (int n = 1; n <= kMaxTries; ++n) {
            const std::string name =
                n == 1 ? file.filename().string() : stem + " (" + std::to_string(n) + ")" + ext;
            ec.clear();
            // Without overwrite the copy fails on an existing name, so two saves
            // never race for one.
            if (fs::copy_file(file, folder / name, fs::copy_options::none, ec)) return;
            if (ec != std::errc::file_exists) break;
        }
        yx::platform::console("error saving to photos: %s",
                              ec ? ec.message().c_str() : "no free name");
    }
};

}  // namespace

std::shared_ptr<YXPhotoLibrary> yx::defaultPhotoLibrary() {
    return std::make_shared<PicturesFolder>();
}

void yx::installChatMediaHooks(ChatServices& chat, const ChatMediaServices* media) {
    chat.retryMediaRow = [media](YXChat& c, const YXHistory& row) {
        auto m = media ? YXChatMedia::forChat(c.shared_from_this(), *media)
                       : YXChatMedia::forChat(c.shared_from_this());
        m->retryFileTransfer(row);
    };
    chat.receivedMedia = [media](YXChat& c, const std::string& messageID) {
        auto m = media ? YXChatMedia::forChat(c.shared_from_this(), *media)
                       : YXChatMedia::forChat(c.shared_from_this());
        m->receivedMedia(messageID);
    };
    chat.retryPendingDownloads = [media](YXChat& c) {
        auto m = media ? YXChatMedia::forChat(c.shared_from_this(), *media)
                       : YXChatMedia::forChat(c.shared_from_this());
        m->retryPendingDownloads();
    };
}

// ---------------------------------------------------------------- creation

std::shared_ptr<YXChatMedia> YXChatMedia::forChat(const std::shared_ptr<YXChat>& chat,
                                                  const yx::ChatMediaServices& services) {
    if (!chat) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.map.begin(); it != r.map.end();) {
        it = it->second.first.expired() ? r.map.erase(it) : std::next(it);
    }
    auto& slot = r.map[chat.get()];
    if (!slot.second) slot = {chat, std::make_shared<YXChatMedia>(chat, services)};
    return slot.second;
}

std::shared_ptr<YXChatMedia> YXChatMedia::forChat(const std::shared_ptr<YXChat>& chat) {
    const yx::SdkRuntime* runtime = yx::sdkRuntime();
    return forChat(chat, runtime && runtime->media ? *runtime->media : defaultServices());
}

YXChatMedia::YXChatMedia(const std::shared_ptr<YXChat>& chat, yx::ChatMediaServices services)
    : chat_(chat),
      chatPtr_(chat.get()),
      services_(std::make_unique<const yx::ChatMediaServices>(std::move(services))) {
    dataFolder_ = services_->dataFolder;
    if (dataFolder_.empty() && chat && yx::chat::MediaMessages::services(*chat).store)
        dataFolder_ = yx::chat::MediaMessages::services(*chat).store->dataFolder();
}

YXChatMedia::~YXChatMedia() = default;

// ---------------------------------------------------------------- helpers

std::shared_ptr<YXFTSession> YXChatMedia::newSession() const {
    return services_->transfers ? yx::media::TransferFactory::transfer(services_->transfers)
                                : YXFTSession::init();
}

std::shared_ptr<YXFTSession> YXChatMedia::thumbnailSession() const {
    auto ctx = std::make_shared<yx::media::TransferContext>(
        services_->transfers ? *services_->transfers : *yx::media::TransferContext::defaults());
    ctx->maxDownloadBytes = static_cast<std::int64_t>(yx::media::kThumbnailMaxBytes);
    return yx::media::TransferFactory::transfer(std::move(ctx));
}

void YXChatMedia::post(const char* name, yx::Dictionary info) const {
    if (auto chat = chat_.lock()) MediaMessages::postNotification(*chat, name, std::move(info));
}

YXFTProgressHandler YXChatMedia::progressTo(const std::string& messageID) const {
    std::weak_ptr<const YXChatMedia> weak = weak_from_this();
    return [weak, messageID](YXFTSession&, const std::string&, const YXFTProgress& p) {
        if (auto self = weak.lock())
            self->post(kYXFTProgressNotification, {{kQZMessageID, yx::Value(messageID)},
                                                   {"Progress", yx::Value(progressInfo(p))}});
    };
}

void YXChatMedia::track(const std::string& messageID, const std::shared_ptr<YXFTSession>& s) {
    std::lock_guard lock(mutex_);
    ftSessions_[messageID] = s;
}

void YXChatMedia::untrack(const std::string& messageID, const YXFTSession* session) {
    std::lock_guard lock(mutex_);
    // A restart may have put a newer transfer under the id; that one stays.
    if (auto it = ftSessions_.find(messageID);
        it != ftSessions_.end() && it->second.get() == session)
        ftSessions_.erase(it);
}

void YXChatMedia::uploadThumbnail(const std::string& messageID, const fs::path& file,
                                  const std::string& key, const std::string& contentType,
                                  std::function<void(bool ok)> done) {
    // Kept by message while it runs, apart from the file transfers (control
    // never reaches a thumbnail), so that a retry sees the message at work.
    auto session = newSession();
    {
        std::lock_guard lock(mutex_);
        thumbnailUploads_[messageID] = session;
    }
    std::weak_ptr<YXChatMedia> weak = weak_from_this();
    const auto forget = [weak, messageID](const YXFTSession* s) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (auto it = self->thumbnailUploads_.find(messageID);
            it != self->thumbnailUploads_.end() && it->second.get() == s)
            self->thumbnailUploads_.erase(it);
    };
    const std::int64_t started = session->uploadFile_key_contentType_folderType_completionHandler(
        file, key, contentType, YXFTStorageFolderTemporary,
        [forget, done](YXFTSession& s, const std::string&, const YXError* e) {
            forget(&s);
            done(e == nullptr);
        });
    if (started != 0) forget(session.get());  // no completion will come
}

bool YXChatMedia::uploading(const std::string& messageID) const {
    std::lock_guard lock(mutex_);
    return ftSessions_.count(messageID) != 0 || thumbnailUploads_.count(messageID) != 0;
}

std::shared_ptr<YXFTSession> YXChatMedia::running(const std::string& messageID) const {
    std::lock_guard lock(mutex_);
    auto it = ftSessions_.find(messageID);
    return it == ftSessions_.end() ? nullptr : it->second;
}

bool YXChatMedia::saveToRollEnabled() const {
    return services_->saveToCameraRoll ? services_->saveToCameraRoll()
                                       : YXSettings::isSaveToCameraRollEnabled();
}
