/*
 * Runs uploads and downloads against either an on-premises server or cloud storage, with the
 * settings read afresh through a TransferContext at each start. A start launches a task on the
 * worker and stores its handle and state in Impl, where suspend, resume and cancel find them.
 * Callbacks hold the session alive and hop to a queue of the context before they call the owner's
 * handlers. Impl's mutex guards its changing fields and is released before a handler or a task is
 * called. A start that returns 1 has launched nothing and calls no handler, while 0 leaves the
 * outcome to the completion handler.
 */
#include <YXFTSession.h>

#include "media/FTSessionCallbacks.h"
#include "media/TransferContext.h"
#include "media/TransferFactory.h"

#include <YXDataStore.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "client/SdkRuntime.h"
#include "config/PropertyList.h"

#include <atomic>
#include <mutex>

namespace yx::media {

// A file that cannot be read gives the default environment, and a missing key gives false or an
// empty string, so a partial file is no error.
TransferEnvironment environmentFromConfigurationFile(const std::filesystem::path& file) {
    TransferEnvironment env;
    const auto root = plist::readDictionaryFile(file);
    if (!root) return env;
    env.onPremises = getBool(*root, "YXOnpremisesEnable").value_or(false);
    env.onPremisesService.host = getString(*root, "YXOnpremisesHost").value_or("");
    env.onPremisesService.accessKey = getString(*root, "YXOnpremisesAccessKey").value_or("");
    env.onPremisesService.secret = getString(*root, "YXOnpremisesSecret").value_or("");
    env.storageEndpoint = getString(*root, "YXStorageEndpoint").value_or("");
    if (auto ca = getString(*root, "YXTrustedCAFile"); ca && !ca->empty()) {
        std::filesystem::path p(*ca);
        // A relative path is taken from the configuration file's folder, not the working
        // directory: "certs/ca.pem" beside /opt/app/conf.plist becomes /opt/app/certs/ca.pem.
        env.caFile = p.is_absolute() ? p : file.parent_path() / p;
    }
    // Must follow the block above, since it copies the resolved path. Both kinds of storage thus
    // use the same CA file.
    env.onPremisesService.caFile = env.caFile;
    return env;
}

StorageNames storageNamesFromSettings() {
    // The values are matched to the fields by position, so this order has to follow the
    // declaration of StorageNames.
    return StorageNames{YXSettings::getBucketName().value_or(""),
                        YXSettings::getPermanentFolderName().value_or(""),
                        YXSettings::getTemporaryFolderName().value_or(""),
                        YXSettings::getCallRecordingFolderName().value_or("")};
}

// Empty either when the context has no credentials or when the bucket name is not valid, and the
// starts turn both into a return of 1. The name is tested only when credentials exist, so an
// installation without cloud storage logs nothing here.
std::optional<config::CloudStorageCredentials> cloudCredentials(const TransferContext& context,
                                                                const StorageNames& names) {
    auto credentials = context.credentials ? context.credentials() : std::nullopt;
    if (credentials && !isValidBucketName(names.bucket)) {
        YX_LOG("Cloud storage off: the bucket name (%zu bytes) is not a valid bucket name",
               names.bucket.size());
        return std::nullopt;
    }
    return credentials;
}

namespace {

platform::RunLoop& transferLoop() {
    // One serial queue for every on-premises completion; never destroyed.
    static auto* thread = new platform::LoopThread("yx-transfers");
    return thread->loop();
}

}  // namespace

// The runtime's context is used when there is one. Otherwise each call builds a new default
// context, though these still share one worker.
std::shared_ptr<TransferContext> TransferContext::shared() {
    const SdkRuntime* runtime = sdkRuntime();
    return runtime && runtime->transfers ? runtime->transfers : defaults();
}

// Settings are stored as functions, not values, so a transfer reads the configuration, credentials
// and names at its start and a change reaches the next transfer without a new context.
std::shared_ptr<TransferContext> TransferContext::defaults() {
    auto c = std::make_shared<TransferContext>();
    c->worker = TransferWorker::shared();
    c->environment = [] {
        return environmentFromConfigurationFile(platform::Paths::resources() /
                                                "VudEVEConfig.plist");
    };
    c->credentials = [] { return config::CloudStorageDefaults::current(); };
    c->names = storageNamesFromSettings;
    // Cloud handlers run on the main loop and on-premises ones on the serial transfer thread, so a
    // handler used with both cannot assume one thread.
    c->mainQueue = [](std::function<void()> fn) { platform::RunLoop::main().post(std::move(fn)); };
    c->transferQueue = [](std::function<void()> fn) { transferLoop().post(std::move(fn)); };
    c->notifications = &platform::NotificationCenter::defaultCenter();
    c->documents = [] { return platform::Paths::documents(); };
    return c;
}

// Cloud transfers of the whole process. A start adds one, and either the completion or the refusal
// takes it off again. On-premises transfers are not counted.
std::atomic<unsigned long> uploadsInFlight{0};
std::atomic<unsigned long> downloadsInFlight{0};

// The starts call this before they add themselves, so the first upload prints 0.
static void printTaskCounts() {
    platform::console("No of upload tasks : %lu", uploadsInFlight.load());
    platform::console("No of download tasks : %lu", downloadsInFlight.load());
}

// The threshold is the single-precision 0.05, as the progress rule has always used.
constexpr double kProgressStep = static_cast<double>(0.05f);

}  // namespace yx::media

using yx::media::TransferContext;

struct YXFTSession::Impl {
    // Set when the session is made and not changed afterwards, which is why it is read without the
    // mutex.
    std::shared_ptr<TransferContext> context;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex;
    bool isUpload = false;
    // Filled only by an on-premises download, when the worker learns the expected size. For cloud
    // transfers it stays 0. A float holds whole byte counts exactly up to 16,777,216.
    float downloadSize = 0;
    YXFTProgressHandler progressBlock;
    // Empty until the first cloud progress report arrives. On-premises transfers are started
    // without a progress callback and leave it empty.
    std::optional<YXFTProgress> progress;
    // Null before the first start and after a refused one. The control methods then change only
    // the status.
    std::shared_ptr<yx::media::TransferHandle> task;
    // Written by the start and control methods alone. The completion callbacks leave it as it is.
    YXFileTransferState status = YXFileTransferStateIdle;
    double prevFractionCompleted = 0;
    bool onPremisesTask = false;
};

namespace yx::media {

std::shared_ptr<YXFTSession> TransferFactory::transfer(std::shared_ptr<TransferContext> context) {
    // The session must be owned by a shared_ptr from the beginning, because the starts call
    // shared_from_this to keep it alive in their callbacks.
    return std::shared_ptr<YXFTSession>(new YXFTSession(state(std::move(context))));
}

std::shared_ptr<YXCallRecordingUpload> TransferFactory::recordingUpload(
    std::shared_ptr<TransferContext> context) {
    return std::shared_ptr<YXCallRecordingUpload>(
        new YXCallRecordingUpload(state(std::move(context))));
}

const std::shared_ptr<TransferContext>& TransferFactory::context(const YXFTSession& session) {
    return session.impl_->context;
}

std::unique_ptr<YXFTSession::Impl> TransferFactory::state(
    std::shared_ptr<TransferContext> context) {
    auto impl = std::make_unique<YXFTSession::Impl>();
    // A null context is replaced here, so the other methods follow the pointer without testing it.
    impl->context = context ? std::move(context) : TransferContext::defaults();
    return impl;
}

}  // namespace yx::media

std::shared_ptr<YXFTSession> YXFTSession::init() {
    return yx::media::TransferFactory::transfer(TransferContext::shared());
}

YXFTSession::YXFTSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined after Impl is complete, which the unique_ptr needs to delete it.
YXFTSession::~YXFTSession() = default;

namespace {

// The recording folder is chosen for file uploads only. With the same type, a data upload or a
// download uses the temporary folder, as does an unknown type. The result refers into n, so n must
// outlive its use.
const std::string& folderFor(const yx::media::StorageNames& n, std::int64_t folderType,
                             bool fileUpload) {
    if (folderType == YXFTStorageFolderPermanent) return n.permanentFolder;
    if (folderType == YXFTStorageFolderCallRecording && fileUpload) return n.callRecordingFolder;
    return n.temporaryFolder;
}

}  // namespace

namespace yx::media {
TransferWorker::Progress CloudCallbacks::progress(std::shared_ptr<YXFTSession> self,
                                                  std::string key, bool download) {
    // A plain pointer is enough, because the session owns the context and each callback holds the
    // session.
    auto* ctx = self->impl_->context.get();
    return [self, key, download, ctx](const TransferProgress& p) {
        ctx->mainQueue([self, key, download, p] {
            YXFTProgress record{p.fractionCompleted, p.completedUnitCount, p.totalUnitCount};
            // The handler is copied under the lock and called after it, since a handler that asks
            // the session for its status would otherwise wait on a mutex its own thread holds.
            YXFTProgressHandler block;
            {
                std::lock_guard lock(self->impl_->mutex);
                self->impl_->progress = record;
                // Every report is stored, but the handler hears only of steps above 0.05. For
                // reports at 0.06, 0.10 and 0.12 it is called at 0.06 and 0.12, as 0.10 is only
                // 0.04 further. A last step from 0.97 to 1.0 is too small and shows only in
                // progress().
                if (record.fractionCompleted - self->impl_->prevFractionCompleted > kProgressStep) {
                    // Moves on even when no handler is set, so a handler added at 0.50 waits for
                    // the next step and is not called at once.
                    self->impl_->prevFractionCompleted = record.fractionCompleted;
                    block = self->impl_->progressBlock;
                }
            }
            if (download) self->printStatus();
            if (block) block(*self, key, record);
        });
    };
}

// The count drops at once, on the thread that reports the end, and the rest follows on the main
// queue. A count can therefore be lower before the owner has heard of the end.
StorageCompletion CloudCallbacks::completion(std::shared_ptr<YXFTSession> self, std::string key,
                                             bool upload, bool profileImage,
                                             YXFTCompletionHandler done) {
    auto* ctx = self->impl_->context.get();
    return [self, key, upload, profileImage, done, ctx](Status error) {
        (upload ? uploadsInFlight : downloadsInFlight).fetch_sub(1);
        ctx->mainQueue([self, key, upload, profileImage, done, error, ctx] {
            if (!error.ok()) {
                platform::console("Transfer of %s failed: %s", key.c_str(),
                                  error.message().c_str());
            } else {
                platform::console("Transfer of %s completed", key.c_str());
            }
            if (!upload && error.ok() && profileImage) {
                YX_LOG("\n");
                YX_LOG("::VUDEVE:: Profile Image Download Completed");
                YX_LOG("\n");
                // Posted in a later turn, after the completion has run.
                ctx->mainQueue([self, ctx] {
                    if (ctx->notifications)
                        ctx->notifications->post(kYXProfileImageDownloadCompletedNotification,
                                                 self.get());
                });
            }
            // A null error means success, which is what uploadThumbnail tests for.
            if (done) done(*self, key, error.errorOrNull());
        });
    };
}

// Counterpart of completion for the on-premises server. It leaves the counters alone, since those
// starts do not raise them, and answers on the transfer queue.
StorageCompletion CloudCallbacks::onPremises(std::shared_ptr<YXFTSession> self, std::string key,
                                             bool upload, YXFTCompletionHandler done) {
    auto* ctx = self->impl_->context.get();
    return [self, key, upload, done, ctx](Status error) {
        ctx->transferQueue([self, key, upload, done, error] {
            if (!error.ok())
                platform::console("Error: %s", error.message().c_str());
            else if (upload)
                platform::console("File uploaded success in onpremises Server");
            else
                platform::console("File downloaded successfully.");
            if (done) done(*self, key, error.errorOrNull());
        });
    };
}

// A key the storage refused before any request: reported like any failure.
void CloudCallbacks::refused(std::shared_ptr<YXFTSession> self, const std::string& key, Error why,
                             YXFTCompletionHandler done, bool upload) {
    (upload ? uploadsInFlight : downloadsInFlight).fetch_sub(1);
    // Goes through the queue like a real completion, so owners handle one kind of failure. With
    // the default main loop the start has returned 0 to a caller on that loop before the handler
    // runs.
    self->impl_->context->mainQueue([self, key, why, done] {
        YX_LOG("Refused storage key for transfer: %s", why.description.c_str());
        // The error lives in this queued function and ends with it, so a handler that needs it
        // later must copy it.
        if (done) done(*self, key, &why);
    });
}

// Takes nothing off the counters, because an on-premises start added nothing.
void CloudCallbacks::refusedOnPremises(std::shared_ptr<YXFTSession> self, const std::string& key,
                                       Error why, YXFTCompletionHandler done) {
    self->impl_->context->transferQueue([self, key, why, done] {
        YX_LOG("Refused storage key for transfer: %s", why.description.c_str());
        if (done) done(*self, key, &why);
    });
}
}  // namespace yx::media

using yx::media::CloudCallbacks;

std::int64_t YXFTSession::uploadFile_key_contentType_folderType_completionHandler(
    const std::filesystem::path& filePath, const std::string& key, const std::string& contentType,
    std::int64_t folderType, YXFTCompletionHandler completion) {
    auto& ctx = *impl_->context;
    // Read once per start, so that the choice of server, its address and its CA file come from one
    // reading of the configuration.
    const auto env = ctx.environment();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->isUpload = true;
    }
    // The callbacks keep this pointer, so the owner may drop its own reference while the transfer
    // runs and still get the completion.
    auto self = shared_from_this();
    if (env.onPremises) {
        yx::media::OnPremisesStorage storage(ctx.worker, env.onPremisesService);
        auto task =
            storage.upload(key, filePath, CloudCallbacks::onPremises(self, key, true, completion));
        // A refused key still ends in a return of 0, because the handler is told of it. Returning
        // 1 as well would report one failure in two ways.
        if (!task.ok()) CloudCallbacks::refusedOnPremises(self, key, task.error(), completion);
        std::lock_guard lock(impl_->mutex);
        impl_->task = task.ok() ? std::move(*task) : nullptr;
        impl_->onPremisesTask = true;
        impl_->status = YXFileTransferStateRunning;
        return 0;
    }
    const auto names = ctx.names();
    const auto credentials = yx::media::cloudCredentials(ctx, names);
    // No handler is called on this path, so the caller must act on the return value, as
    // uploadThumbnail does when it forgets the session.
    if (!credentials) return 1;
    yx::media::printTaskCounts();
    yx::media::CloudStorage storage(ctx.worker, *credentials,
                                    {names.bucket, env.storageEndpoint, env.caFile});
    // Added before the task exists, because the worker may finish it before uploadFile returns.
    // The count is unsigned, and taking one off at zero would wrap it to a huge number.
    yx::media::uploadsInFlight.fetch_add(1);
    auto task = storage.uploadFile(
        yx::media::objectKey(folderFor(names, folderType, true), key), filePath, contentType,
        folderType == YXFTStorageFolderCallRecording, CloudCallbacks::progress(self, key, false),
        CloudCallbacks::completion(self, key, true, false, completion));
    // Comes before the lock is taken: a context whose queue runs functions at once would call the
    // handler right here, and that handler may need the same mutex.
    if (!task.ok()) CloudCallbacks::refused(self, key, task.error(), completion, true);
    std::lock_guard lock(impl_->mutex);
    impl_->task = task.ok() ? std::move(*task) : nullptr;
    impl_->status = YXFileTransferStateRunning;
    return 0;
}

// Uses cloud storage whatever the on-premises switch says, and reads the environment only for the
// endpoint and the CA file. The data is taken by value and moved on to the storage, so it is not
// copied again here.
std::int64_t YXFTSession::uploadData_key_contentType_folderType_completionHandler(
    std::string data, const std::string& key, const std::string& contentType,
    std::int64_t folderType, YXFTCompletionHandler completion) {
    auto& ctx = *impl_->context;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->isUpload = true;
    }
    const auto names = ctx.names();
    const auto credentials = yx::media::cloudCredentials(ctx, names);
    if (!credentials) return 1;
    auto self = shared_from_this();
    yx::media::printTaskCounts();
    const auto env = ctx.environment();
    yx::media::CloudStorage storage(ctx.worker, *credentials,
                                    {names.bucket, env.storageEndpoint, env.caFile});
    yx::media::uploadsInFlight.fetch_add(1);
    // Passing false to folderFor sends data of the recording type to the temporary folder, unlike
    // a file upload of that type.
    auto task =
        storage.uploadData(yx::media::objectKey(folderFor(names, folderType, false), key),
                           std::move(data), contentType, CloudCallbacks::progress(self, key, false),
                           CloudCallbacks::completion(self, key, true, false, completion));
    if (!task.ok()) CloudCallbacks::refused(self, key, task.error(), completion, true);
    std::lock_guard lock(impl_->mutex);
    impl_->task = task.ok() ? std::move(*task) : nullptr;
    impl_->status = YXFileTransferStateRunning;
    return 0;
}

std::int64_t
YXFTSession::downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
    const std::string& key, const std::filesystem::path& destination, const std::string&,
    std::int64_t folderType, bool isProfileImageDownloading, YXFTCompletionHandler completion) {
    auto& ctx = *impl_->context;
    const auto env = ctx.environment();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->isUpload = false;
    }
    auto self = shared_from_this();
    // The destination is never removed first: the transfer writes to a name of
    // its own and replaces the destination only once the download succeeded.
    if (env.onPremises) {
        yx::media::OnPremisesStorage storage(ctx.worker, env.onPremisesService);
        // The limit and the expected size have to be set before the download starts. They come
        // from the context, where thumbnailSession and fileSession put them.
        storage.limitDownloads(ctx.maxDownloadBytes);
        storage.expectDownloads(ctx.expectedDownloadBytes);
        // The size callback holds the session weakly, as keeping it alive is already the work of
        // the completion callback.
        std::weak_ptr<YXFTSession> weak = self;
        auto task = storage.download(key, destination,
                                     CloudCallbacks::onPremises(self, key, false, completion),
                                     [weak](std::int64_t expected) {
                                         if (auto s = weak.lock()) {
                                             std::lock_guard lock(s->impl_->mutex);
                                             s->impl_->downloadSize = static_cast<float>(expected);
                                         }
                                     });
        if (!task.ok()) CloudCallbacks::refusedOnPremises(self, key, task.error(), completion);
        std::lock_guard lock(impl_->mutex);
        impl_->task = task.ok() ? std::move(*task) : nullptr;
        impl_->onPremisesTask = true;
        impl_->status = YXFileTransferStateRunning;
        return 0;
    }
    const auto names = ctx.names();
    const auto credentials = yx::media::cloudCredentials(ctx, names);
    if (!credentials) return 1;
    yx::media::printTaskCounts();
    yx::media::CloudStorage storage(ctx.worker, *credentials,
                                    {names.bucket, env.storageEndpoint, env.caFile});
    storage.limitDownloads(ctx.maxDownloadBytes);
    storage.expectDownloads(ctx.expectedDownloadBytes);
    // Raised before the start for the same reason as the upload count.
    yx::media::downloadsInFlight.fetch_add(1);
    // The true passed to progress makes each report print the process totals. The profile flag
    // matters only when the download succeeds, where it adds the notification.
    auto task = storage.download(
        yx::media::objectKey(folderFor(names, folderType, false), key), destination,
        CloudCallbacks::progress(self, key, true),
        CloudCallbacks::completion(self, key, false, isProfileImageDownloading, completion));
    if (!task.ok()) CloudCallbacks::refused(self, key, task.error(), completion, false);
    std::lock_guard lock(impl_->mutex);
    impl_->task = task.ok() ? std::move(*task) : nullptr;
    impl_->status = YXFileTransferStateRunning;
    return 0;
}

void YXFTSession::suspendTransfer() {
    const bool onPremises = impl_->context->environment().onPremises;
    std::shared_ptr<yx::media::TransferHandle> task;
    bool upload = false;
    YXFileTransferState before;
    {
        std::lock_guard lock(impl_->mutex);
        task = impl_->task;
        upload = impl_->isUpload;
        // Read and replaced under one lock, so of two suspends at the same time only one sees
        // Running.
        before = impl_->status;
        impl_->status = YXFileTransferStateSuspended;
    }
    // Without a task the new status still stands, and there is nothing to act on.
    if (!task) return;
    if (onPremises) {
        // An on-premises task is suspended only from Running, so a second call does nothing. A
        // cloud task is passed each call.
        if (before == YXFileTransferStateRunning) task->suspend();
        return;
    }
    if (upload) {
        YX_LOG("\n");
        YX_LOG("::VUDEVE:: YXFTSession suspendTransfer for Uploading the File");
        YX_LOG("\n");
        YX_LOG("\n");
        YX_LOG("::VUDEVE:: Upload Task for Suspending is %llu",
               static_cast<unsigned long long>(task->id()));
        YX_LOG("\n");
    }
    task->suspend();
}

void YXFTSession::resumeTransfer() {
    impl_->context->environment();  // the switch is read, as for every control operation
    std::shared_ptr<yx::media::TransferHandle> task;
    bool upload = false;
    {
        std::lock_guard lock(impl_->mutex);
        task = impl_->task;
        upload = impl_->isUpload;
        impl_->status = YXFileTransferStateRunning;
    }
    // The handle was copied under the lock, so the task stays alive for the call below even if a
    // new start replaces it meanwhile.
    if (!task) return;
    if (upload) YX_LOG("YXFTSession resumeTransfer");
    task->resume();
}

void YXFTSession::cancelTransfer() {
    const bool onPremises = impl_->context->environment().onPremises;
    std::shared_ptr<yx::media::TransferHandle> task;
    YXFileTransferState before;
    {
        std::lock_guard lock(impl_->mutex);
        task = impl_->task;
        // The previous state decides below whether an on-premises task was already cancelled.
        // Cloud tasks are passed on whatever it was.
        before = impl_->status;
        impl_->status = YXFileTransferStateCancelled;
    }
    if (!task) return;
    // On premises a suspended request is cancelled too: left alone it would
    // stay paused in the worker for good and never report. A request that is
    // already cancelled is not cancelled twice.
    if (onPremises && before == YXFileTransferStateCancelled) return;
    task->cancel();
}

YXFileTransferState YXFTSession::getFileTransferState() const {
    return status();
}

// Prints the totals of the whole process, not the state of this session.
void YXFTSession::printStatus() const {
    yx::platform::console("################### TRANSFER STATUS ##############");
    yx::platform::console("uploads %lu downloads %lu", yx::media::uploadsInFlight.load(),
                          yx::media::downloadsInFlight.load());
}

bool YXFTSession::isUpload() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->isUpload;
}
float YXFTSession::downloadSize() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->downloadSize;
}
YXFTProgressHandler YXFTSession::progressBlock() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->progressBlock;
}
void YXFTSession::setProgressBlock(YXFTProgressHandler block) {
    std::lock_guard lock(impl_->mutex);
    // Progress reports fetch the handler under the same lock, so a new one takes effect with the
    // next report. A call already under way finishes with its own copy.
    impl_->progressBlock = std::move(block);
}
std::optional<YXFTProgress> YXFTSession::progress() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->progress;
}
YXFileTransferState YXFTSession::status() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}
double YXFTSession::prevFractionCompleted() const {
    std::lock_guard lock(impl_->mutex);
    // The fraction at the last step above the threshold, not the newest one, which progress()
    // holds.
    return impl_->prevFractionCompleted;
}
