// Media messages of a chat object: how one is made and reached, and what its
// parts share. The sends are in ChatMediaSession+Send.cpp (the specified forms
// in YXChatMedia+Forms.cpp), the downloads of received media in
// ChatMediaSession+Downloads.cpp, transfer control and the retry of unsent media
// after a login in ChatMediaSession+Retry.cpp.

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
#include <yx/RunLoop.h>

#include <platform/MediaModule.h>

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
#include "link/LifeStamp.h"
#include "media/ChatMediaFactory.h"
#include "media/ChatMediaParts.h"
#include "media/ChatMediaServices.h"
#include "media/ChatMediaSession.h"
#include "media/HttpTransfer.h"
#include "media/Thumbnails.h"
#include "media/TransferContext.h"
#include "media/TransferFactory.h"
#include "media/UploadJoin.h"
#include "store/FileDownloads.h"

using yx::chat::MediaMessages;
using yx::media::ChatMediaSession;

namespace fs = std::filesystem;
using yx::media::UploadJoin;

namespace {

// Shapes a progress record into the dictionary that progressTo nests under "Progress". Halfway
// through 200 units it holds 0.5, 100 and 200. Observers look the numbers up by these three key
// strings.
yx::Dictionary progressInfo(const YXFTProgress& p) {
    return {{"fractionCompleted", yx::Value(p.fractionCompleted)},
            {"completedUnitCount", yx::Value(p.completedUnitCount)},
            {"totalUnitCount", yx::Value(p.totalUnitCount)}};
}

// Media objects by chat object; an entry whose chat is gone is replaced.
struct Registry {
    // Guards map. forChat keeps it locked from the sweep until a new object is stored, so two
    // threads asking for one chat get the same media object.
    std::mutex mutex;
    // The key is a bare address, which a later chat can be given once the first is freed, so the
    // weak pointer beside it tells whether the entry still belongs to a living chat. It does not
    // keep the chat alive, while the media object is owned here until a later sweep.
    std::map<const YXChat*, std::pair<std::weak_ptr<YXChat>, std::shared_ptr<YXChatMedia>>> map;
};
// Built on first use, which the language makes thread-safe, so it is ready even for a call made
// during static initialisation.
Registry& registry() {
    static Registry r;
    return r;
}

// Stands in when the runtime brings no media services. Members left empty in it send the helpers
// below to their own fallbacks, such as YXSettings.
const yx::ChatMediaServices& defaultServices() {
    static const yx::ChatMediaServices s;
    return s;
}

// Pictures folder of the user, as XDG names it, else the home folder.
fs::path picturesFolder() {
    // A variable that is set but empty counts as unset, since an empty path would place the copies
    // in the current directory. With only HOME=/home/u the result is /home/u/Pictures, and with
    // neither variable it is the temporary folder.
    if (const char* xdg = std::getenv("XDG_PICTURES_DIR"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / "Pictures";
    return fs::temp_directory_path();
}

// Photo library that keeps pictures and videos alike as plain files in one folder. A failed save
// is written to the console and not reported to the caller.
class PicturesFolder final : public YXPhotoLibrary {
  public:
    void saveImage(const fs::path& file) override { copy(file); }
    void saveVideo(const fs::path& file) override { copy(file); }

  private:
    // The name comes from a peer: a picture of the user's that has it stays,
    // and the copy takes the first free "name (n).ext".
    static void copy(const fs::path& file) {
        // The overloads that take an error code report a failure here instead of throwing, so a
        // save that fails cannot unwind into the transfer code that asked for it.
        std::error_code ec;
        const fs::path folder = picturesFolder();
        // The result is not looked at: if the folder cannot be made, the copy below fails as well
        // and its error is the one printed.
        fs::create_directories(folder, ec);
        // Split so that the number goes before the extension: "cat.jpg" gives "cat" and ".jpg",
        // and its second try is "cat (2).jpg". Only the last extension counts, so "a.tar.gz"
        // becomes "a.tar (2).gz".
        const std::string stem = file.stem().string();
        const std::string ext = file.extension().string();
        constexpr int kMaxTries = 1000;
        // The first round uses the name as it came, so numbering begins at 2. The bound keeps a
        // folder full of such names from holding the thread for good.
        for (int n = 1; n <= kMaxTries; ++n) {
            const std::string name =
                n == 1 ? file.filename().string() : stem + " (" + std::to_string(n) + ")" + ext;
            ec.clear();
            // Without overwrite the copy fails on an existing name, so two saves
            // never race for one.
            if (fs::copy_file(file, folder / name, fs::copy_options::none, ec)) return;
            // Only a taken name is worth another try. An error such as a full disk would come back
            // under each further name.
            if (ec != std::errc::file_exists) break;
        }
        yx::platform::console("error saving to photos: %s",
                              ec ? ec.message().c_str() : "no free name");
    }
};

// The media module (libvips, FFmpeg and the libraries they pull in) opens on
// a worker when the first media message arrives or the host first takes a
// chat's media to compose one, so that the first thumbnail costs what the
// next one does. A host that never touches media never opens it.
void openCodecsAhead() {
    // Both the received-media hook and YXChatMedia::forChat come through here, often many times,
    // and the flag lets just the first call post the job.
    static std::once_flag once;
    std::call_once(once, [] {
        // The returned module is dropped because the call is made for its side effect of loading.
        // It runs on the background queue, so the caller does not wait for it.
        yx::platform::BackgroundQueue::global().post([] { (void)yx::platform::mediaCodecs(); });
    });
}

}  // namespace

std::shared_ptr<YXPhotoLibrary> yx::defaultPhotoLibrary() {
    return std::make_shared<PicturesFolder>();
}

// Gives the chat side three entry points into media. The hooks keep the media pointer itself, not
// a copy, so the services it points to must live as long as the hooks do. With a null pointer the
// runtime's services are looked up at the time of each call.
void yx::installChatMediaHooks(ChatServices& chat, const ChatMediaServices* media) {
    const auto mediaOf = [media](YXChat& c) {
        // shared_from_this needs a chat that is already owned by a shared_ptr. If the chat has no
        // media object yet, this call makes one, so a hook works on a chat whose media nobody has
        // asked for.
        return media ? media::ChatMediaFactory::forChat(c.shared_from_this(), *media)
                     : YXChatMedia::forChat(c.shared_from_this());
    };
    chat.retryMediaRow = [mediaOf](YXChat& c, const YXHistory& row) {
        mediaOf(c)->retryFileTransfer(row);
    };
    chat.receivedMedia = [mediaOf](YXChat& c, const std::string& messageID) {
        // Called here because with explicit services mediaOf goes straight to the factory, which
        // does not open the codecs. On the other path forChat repeats the call, and the once flag
        // makes that harmless.
        openCodecsAhead();
        mediaOf(c)->receivedMedia(messageID);
    };
    chat.retryPendingDownloads = [mediaOf](YXChat& c) { mediaOf(c)->retryPendingDownloads(); };
}

// ---------------------------------------------------------------- creation

std::shared_ptr<YXChatMedia> yx::media::ChatMediaFactory::forChat(
    const std::shared_ptr<YXChat>& chat, const ChatMediaServices& services) {
    if (!chat) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Dead entries must go before the look-up: a new chat at a reused address would otherwise be
    // handed the media object of the former one. Erasing can destroy a media object while the
    // registry is locked, so its destructor must not call back into forChat, whose mutex is not
    // recursive.
    for (auto it = r.map.begin(); it != r.map.end();) {
        it = it->second.first.expired() ? r.map.erase(it) : std::next(it);
    }
    // The index operator makes an empty slot for an unknown chat. For a known one the stored
    // object is returned and the services argument has no effect, so the first call for a chat
    // decides which services it keeps.
    auto& slot = r.map[chat.get()];
    if (!slot.second)
        slot = {chat, std::make_shared<YXChatMedia>(YXChatMedia::ConstructionKey{chat, services})};
    return slot.second;
}

std::shared_ptr<YXChatMedia> YXChatMedia::forChat(const std::shared_ptr<YXChat>& chat) {
    // Skipped for a null chat, for which the factory returns null, so such a call does not load
    // the codecs.
    if (chat) openCodecsAhead();
    const yx::SdkRuntime* runtime = yx::sdkRuntime();
    return yx::media::ChatMediaFactory::forChat(
        chat, runtime && runtime->media ? *runtime->media : defaultServices());
}

// The session keeps a reference to this object and is owned by it, so neither outlives the other's
// use. No shared_ptr owns the object yet at this point, so weakFace() gives nothing usable until
// construction has ended.
YXChatMedia::YXChatMedia(ConstructionKey key)
    : session_(std::make_unique<ChatMediaSession>(*this, key.chat, key.services)) {}

// Defined here, where ChatMediaSession is a complete type, as the unique_ptr needs when it deletes
// it.
YXChatMedia::~YXChatMedia() = default;

ChatMediaSession::ChatMediaSession(YXChatMedia& face, const std::shared_ptr<YXChat>& chat,
                                   yx::ChatMediaServices services)
    : face_(face), chat_(chat), services_(std::move(services)) {
    // Settled once, at creation: a folder named by the services wins, then the store's own folder.
    // With neither, it stays empty.
    dataFolder_ = services_.dataFolder;
    if (dataFolder_.empty() && chat && MediaMessages::services(*chat).store)
        dataFolder_ = MediaMessages::services(*chat).store->dataFolder();
}

ChatMediaSession& ChatMediaSession::of(YXChatMedia& face) {
    return *face.session_;
}

// Callbacks hold the face weakly because the session has no reference count of its own. Locking
// the face keeps the session alive too, and a failed lock means that both are gone.
std::weak_ptr<YXChatMedia> ChatMediaSession::weakFace() const {
    return face_.weak_from_this();
}

// ---------------------------------------------------------------- the face's operations

void YXChatMedia::fetchFileForMessageID_withKey_toPath_contentType_andFileName(
    const std::string& messageID, const std::string& key, const std::string& localName,
    const std::string& contentType, const std::optional<std::string>& fileName) {
    session_->fetchFileForMessageID_withKey_toPath_contentType_andFileName(
        messageID, key, localName, contentType, fileName);
}
void YXChatMedia::fetchThumbnailForMessageID_withKey(const std::string& messageID,
                                                     const std::string& key) {
    session_->fetchThumbnailForMessageID_withKey(messageID, key);
}
void YXChatMedia::saveImageToRoll_contentType(const fs::path& file,
                                              const std::string& contentType) {
    session_->saveImageToRoll_contentType(file, contentType);
}
bool YXChatMedia::suspendTransfer(const std::string& messageID) {
    return session_->suspendTransfer(messageID);
}
bool YXChatMedia::resumeTransfer(const std::string& messageID) {
    return session_->resumeTransfer(messageID);
}
void YXChatMedia::cancelTransfer(const std::string& messageID) {
    session_->cancelTransfer(messageID);
}
void YXChatMedia::startTransfer(const std::string& messageID) {
    session_->startTransfer(messageID);
}
std::optional<YXFTProgress> YXChatMedia::getProgressForMessage(const std::string& messageID) const {
    return session_->getProgressForMessage(messageID);
}
YXFileTransferState YXChatMedia::getFileTransferState(const std::string& messageID) const {
    return session_->getFileTransferState(messageID);
}
void YXChatMedia::retryFileTransfer(const YXHistory& row) {
    session_->retryFileTransfer(row);
}
void YXChatMedia::retryPendingDownloads() {
    session_->retryPendingDownloads();
}
void YXChatMedia::receivedMedia(const std::string& messageID) {
    session_->receivedMedia(messageID);
}

// ---------------------------------------------------------------- helpers

std::shared_ptr<YXFTSession> ChatMediaSession::newSession() const {
    return services_.transfers ? yx::media::TransferFactory::transfer(services_.transfers)
                               : YXFTSession::init();
}

std::shared_ptr<YXFTSession> ChatMediaSession::thumbnailSession() const {
    // A copy of the context, so that the size cap set below applies to this one transfer and not
    // to the others that share services_.transfers.
    auto ctx = std::make_shared<yx::media::TransferContext>(
        services_.transfers ? *services_.transfers : *yx::media::TransferContext::defaults());
    ctx->maxDownloadBytes = static_cast<std::int64_t>(yx::media::kThumbnailMaxBytes);
    return yx::media::TransferFactory::transfer(std::move(ctx));
}

std::shared_ptr<YXFTSession> ChatMediaSession::fileSession(const std::string& messageID) const {
    auto chat = chat_.lock();
    const auto row =
        chat ? MediaMessages::services(*chat).store->getHistoryRecordByID(messageID) : nullptr;
    // Without a record or a positive size there is nothing to expect of the download, so a plain
    // session serves. Otherwise the size goes into a private copy of the context, as for
    // thumbnails.
    if (!row || row->fileSize() <= 0) return newSession();
    auto ctx = std::make_shared<yx::media::TransferContext>(
        services_.transfers ? *services_.transfers : *yx::media::TransferContext::defaults());
    ctx->expectedDownloadBytes = row->fileSize();
    return yx::media::TransferFactory::transfer(std::move(ctx));
}

void ChatMediaSession::post(const char* name, yx::Dictionary info) const {
    // A notification for a chat that is gone is dropped without a word.
    if (auto chat = chat_.lock()) MediaMessages::postNotification(*chat, name, std::move(info));
}

YXFTProgressHandler ChatMediaSession::progressTo(const std::string& messageID) const {
    // Weak, because the session stores this handler: a strong pointer would keep the media object
    // alive for as long as the transfer holds its handler.
    std::weak_ptr<YXChatMedia> weak = weakFace();
    // The transfer's login: once it ended, its message is no one's to show.
    std::shared_ptr<const yx::LoginLife> life;
    // Taken when the handler is made, not when progress arrives, so that a later login cannot pass
    // for the one that started the transfer.
    if (auto chat = chat_.lock()) life = MediaMessages::services(*chat).life;
    return [weak, messageID, stamp = yx::LifeStamp(std::move(life))](
               YXFTSession&, const std::string&, const YXFTProgress& p) {
        if (!stamp.current()) return;
        if (auto self = weak.lock())
            of(*self).post(kYXFTProgressNotification, {{kQZMessageID, yx::Value(messageID)},
                                                       {"Progress", yx::Value(progressInfo(p))}});
    };
}

void ChatMediaSession::track(const std::string& messageID, const std::shared_ptr<YXFTSession>& s) {
    std::lock_guard lock(mutex_);
    // A newer transfer replaces the entry of an older one under the same id. The older one is not
    // cancelled by this, and its own untrack leaves the new entry alone.
    ftSessions_[messageID] = s;
}

// The pointer is only compared, never followed. If A was replaced by B under one id, the late call
// for A finds B and changes nothing.
void ChatMediaSession::untrack(const std::string& messageID, const YXFTSession* session) {
    std::lock_guard lock(mutex_);
    // A restart may have put a newer transfer under the id; that one stays.
    if (auto it = ftSessions_.find(messageID);
        it != ftSessions_.end() && it->second.get() == session)
        ftSessions_.erase(it);
}

// The done handler runs only from the upload's completion. When makeFirst returns false, or the
// start returns nonzero, only the entry is removed and done is not called.
void ChatMediaSession::uploadThumbnail(const std::string& messageID, const fs::path& file,
                                       const std::string& key, const std::string& contentType,
                                       std::function<void(bool ok)> done,
                                       std::function<bool()> makeFirst) {
    // Kept by message while it runs, apart from the file transfers (control
    // never reaches a thumbnail), so that a retry sees the message at work.
    auto session = newSession();
    {
        // Entered before makeFirst runs, so uploading() is already true while the thumbnail is
        // still being made.
        std::lock_guard lock(mutex_);
        thumbnailUploads_[messageID] = session;
    }
    std::weak_ptr<YXChatMedia> weak = weakFace();
    // Drops the entry only if it still holds this session, by the same pointer test as untrack. It
    // holds the face weakly, so a queued job does not keep the media object alive.
    const auto forget = [weak, messageID](const YXFTSession* s) {
        auto self = weak.lock();
        if (!self) return;
        ChatMediaSession& m = of(*self);
        std::lock_guard lock(m.mutex_);
        if (auto it = m.thumbnailUploads_.find(messageID);
            it != m.thumbnailUploads_.end() && it->second.get() == s)
            m.thumbnailUploads_.erase(it);
    };
    auto start = [session, file, key, contentType, forget, done = std::move(done)] {
        const std::int64_t started =
            session->uploadFile_key_contentType_folderType_completionHandler(
                file, key, contentType, YXFTStorageFolderTemporary,
                [forget, done](YXFTSession& s, const std::string&, const YXError* e) {
                    // Comes before done, so that a handler which asks uploading() or starts the
                    // thumbnail again does not meet its own finished upload.
                    forget(&s);
                    done(e == nullptr);
                });
        if (started != 0) forget(session.get());  // no completion will come
    };
    // A file that is already there goes up at once on the caller's thread. Otherwise making it and
    // starting the upload both move to the background.
    if (!makeFirst) return start();
    auto work = [makeFirst = std::move(makeFirst), start = std::move(start), forget, session] {
        if (makeFirst())
            start();
        else
            forget(session.get());  // nothing goes up: the message is at work no longer
    };
    if (services_.background)
        services_.background(std::move(work));
    else
        yx::platform::BackgroundQueue::global().post(std::move(work));
}

bool ChatMediaSession::uploading(const std::string& messageID) const {
    std::lock_guard lock(mutex_);
    // Either map is enough, so a message whose file has arrived still counts as busy while its
    // thumbnail goes up.
    return ftSessions_.count(messageID) != 0 || thumbnailUploads_.count(messageID) != 0;
}

// Finds file transfers only, never thumbnails. The returned pointer keeps the session usable after
// the lock is released, even if untrack runs meanwhile.
std::shared_ptr<YXFTSession> ChatMediaSession::running(const std::string& messageID) const {
    std::lock_guard lock(mutex_);
    auto it = ftSessions_.find(messageID);
    return it == ftSessions_.end() ? nullptr : it->second;
}

bool ChatMediaSession::saveToRollEnabled() const {
    // Asked anew on each call, so a changed setting counts from the next file on.
    return services_.saveToCameraRoll ? services_.saveToCameraRoll()
                                      : YXSettings::isSaveToCameraRollEnabled();
}

bool ChatMediaSession::autoDownloadEnabled() const {
    return services_.autoDownload ? services_.autoDownload() : YXSettings::isAutoDownloadEnabled();
}
