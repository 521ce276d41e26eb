// ClientCore: the account-wide notification mute, the status-post privacy
// setting, the user's own profile and the call recordings' upload.

#include "client/ClientCore.h"
#include "client/ClientCoreSupport.h"

#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "link/LifeStamp.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "store/AnswerGate.h"
#include "store/DocumentFiles.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <system_error>
#include <utility>

namespace kinds = yx::kinds;

namespace yx::client {

using namespace detail;

namespace {

// Kept only in the registered copy of a set-profile request: the error of a
// failed photo upload, handed to the completion handler with the answer.
constexpr char kUploadErrorKey[] = "yx.profilePhotoUploadError";

constexpr char kPng[] = "image/png";
constexpr char kJpeg[] = "image/jpeg";

}  // namespace

std::int64_t muteExpiryMilliseconds(double now) {
    // Ten years of calendar days in the local calendar: the local time of day
    // stays, whatever daylight-saving changes lie between.
    const double whole = std::floor(now);
    const auto t = static_cast<std::time_t>(whole);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return static_cast<std::int64_t>(now * 1000);
    local.tm_mday += 3650;
    local.tm_isdst = -1;  // whatever holds on the later date
    const std::time_t later = std::mktime(&local);
    return static_cast<std::int64_t>((static_cast<double>(later) + (now - whole)) * 1000);
}

double ClientCore::correctedNow() const {
    return c_.deviceNow() + getTimeOffset();
}

std::uint64_t ClientCore::unregisteredId() {
    return c_.registry->generateUnregisteredTransactID();
}

// ---------------------------------------------------------------- mute and privacy

void ClientCore::muteNotifications(bool mute, std::int32_t type) {
    const std::int64_t expiry = muteExpiryMilliseconds(correctedNow());
    const std::string loginId = text(YXSettings::getLoginId());
    YXRequest r;
    r[kQZMessageType] = kinds::kSetMuteOptionsReq;
    r[kQZUserName] = loginId;
    r[kQZRemoteUserName] = loginId;
    r[kQZMuteAll] = mute;
    YXSettings::setMuteAllNotification(mute);
    r[kQZMuteType] = std::int32_t{mute ? 1 : 2};
    r[kQZMuteAction] = type;
    r[kQZMuteExpiry] = expiry;
    registerAndSend(std::move(r));
}

YXStatusPrivacy ClientCore::changeStatusPrivacySettings(std::int64_t privacy) {
    if (privacy >= YXStatusPrivacyAllContacts && privacy <= YXStatusPrivacyOnlyShareWith) {
        statusPrivacy_.store(privacy);
        YXSettings::setStatusPrivacy(static_cast<std::int32_t>(privacy));
    }
    return static_cast<YXStatusPrivacy>(statusPrivacy_.load());
}

YXStatusPrivacy ClientCore::getStatusPrivacySettings() const {
    return static_cast<YXStatusPrivacy>(YXSettings::getStatusPrivacy());
}

// ---------------------------------------------------------------- profile

YXReturnCode ClientCore::setProfile(std::optional<std::string> name,
                                    std::optional<std::string> status, std::optional<Bytes> photo,
                                    std::optional<std::string> contentType, bool removePhoto,
                                    YXCompletionHandler handler) {
    // A refusal ends the operation too: the handler hears it, as it would any
    // other end, on the main loop.
    const auto refuse = [&](YXReturnCode code, const char* why) {
        if (handler)
            postOnMain([handler = std::move(handler), error = clientError(code, why)] {
                handler(Dictionary{}, &error);
            });
        return code;
    };
    if (!isActiveState(state_.load())) return refuse(YXReturnCodeClientNotReady, "Not logged in");
    if (!contentType) return refuse(YXReturnCodeInvalidArgument, "No content type");

    YXRequest r;
    r[kQZMessageType] = kinds::kSetProfileRqt;
    if (name) r[kQZProfileName] = *name;
    r[kQZTransactionId] = c_.registry->generateTransactID();
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    if (name) YXSettings::setDisplayName(name);
    if (status) {
        r[kQZStatusMessage] = *status;
        YXSettings::setStatusText(status);
    }

    if (removePhoto) {
        YXSettings::setProfileImagePath(std::string());
        r[kQZProfilePicture] = std::string();
        sendProfileRequest(std::move(r));
        return YXReturnCodeSuccess;
    }
    if (!photo) {
        sendProfileRequest(std::move(r));
        return YXReturnCodeSuccess;
    }

    const std::string key = platform::newUuid();
    std::string fileName = key;
    if (*contentType == kPng)
        fileName += ".png";
    else if (*contentType == kJpeg)
        fileName += ".jpg";
    const std::filesystem::path file = c_.documents / store::kProfileFolder / fileName;
    // A failed write still goes through the upload, which then reports it.
    const std::string_view bytes(reinterpret_cast<const char*>(photo->data()), photo->size());
    if (const Status written = store::writeFile(file, bytes); !written.ok())
        YX_LOG("::VUDEVE:: profile photo %s not written: %s", file.c_str(),
               written.message().c_str());

    auto done = [weak = weak_from_this(), r = std::move(r), fileName, life = LifeStamp(c_.life)](
                    const std::string& reported, const Error* error) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (!life.current()) {
            // Its login has ended (which cancels the upload): neither the
            // request nor the photo's name belongs to the next login.
            YX_LOG("::VUDEVE:: profile change dropped: its login has ended");
            if (YXCompletionHandler h = handlerOf(std::make_shared<YXRequest>(std::move(r))))
                self->postOnMain([h, e = life.endedError()] { h(Dictionary{}, &e); });
            return;
        }
        if (error) {
            // The name and status text still change; the photo stays as it was.
            YX_LOG("::VUDEVE:: profile photo upload failed: %s (%lld)", error->description.c_str(),
                   static_cast<long long>(error->code));
            Dictionary e;
            e["domain"] = error->domain;
            e["code"] = error->code;
            e["description"] = error->description;
            r[kUploadErrorKey] = std::move(e);
        } else {
            YXSettings::setProfileImagePath(fileName);
            r[kQZProfilePicture] = reported;
        }
        self->sendProfileRequest(std::move(r));
    };
    c_.photoUploader->uploadProfilePhoto(file, key, *contentType, std::move(done));
    return YXReturnCodeSuccess;
}

void ClientCore::sendProfileRequest(YXRequest request) {
    const std::uint64_t id = getUInt64(request, kQZTransactionId).value_or(0);
    c_.registry->updateTransactID_withRequest(id, std::make_shared<YXRequest>(request));
    request.erase(kUploadErrorKey);
    logRequest("Set profile request", request);
    c_.link->sendAsyncRequest(request);
}

void ClientCore::onSetProfileResponse(yx::dispatch::Answer response) {
    // The entry stays registered: a repeated answer finds the same handler,
    // which the registry lets run only once.
    const auto request = requestAnswered(response, kinds::kSetProfileRsp);
    yx::Completion done;
    if (request) done = std::move(response.completion);
    Status error;
    if (request)
        if (const Value* v = find(*request, kUploadErrorKey); v && v->dictPtr()) {
            const Dictionary& e = *v->dictPtr();
            error = YXError{text(getString(e, "domain")), getInt64(e, "code").value_or(0),
                            text(getString(e, "description"))};
        }
    if (!error.ok() && !done)
        YX_LOG("::VUDEVE:: profile changed without the new photo: %s", error.message().c_str());
    deliverOnMain(std::move(done), kYXSetProfileResponseNotification, response, std::move(error));
}

// ---------------------------------------------------------------- call recordings

void ClientCore::uploadPendingCallRecordings() {
    const auto rows = c_.store->fetchPendingCallRecordings();
    if (!rows) {
        YX_LOG("::VUDEVE:: pending call recordings not readable");
        return;
    }
    for (const Dictionary& row : *rows) {
        const std::string callId = text(getString(row, kQZMessageID));
        const std::string fileName = text(getString(row, kQZFileName));
        {
            std::lock_guard lock(fieldsMutex_);
            // Already being uploaded by an earlier pass: one upload, one report.
            if (!recordingsInFlight_.insert(callId).second) continue;
        }
        c_.recordingUploader->uploadRecording(
            fileName, callId,
            [weak = weak_from_this(), callId, fileName,
             life = LifeStamp(c_.life)](const Error* error) {
                auto self = weak.lock();
                if (!self) return;
                if (!life.current()) {
                    // Its login has ended (logout, another account): the
                    // service never hears of that call's recording here.
                    YX_LOG("::VUDEVE:: call recording %s dropped: its login has ended",
                           callId.c_str());
                    return;
                }
                {
                    // Until the service answers, the row still waits in the
                    // store: a pass in between must not upload it again.
                    std::lock_guard lock(self->fieldsMutex_);
                    if (error)
                        self->recordingsInFlight_.erase(callId);
                    else
                        self->recordingsAwaitingAnswer_.insert(callId);
                }
                if (error) {
                    // The uploader has marked the row failed; the service
                    // hears of a recording only once it is stored.
                    YX_LOG("::VUDEVE:: call recording %s not uploaded: %s", callId.c_str(),
                           error->description.c_str());
                    return;
                }
                YXRequest r;
                r[kQZMessageType] = kinds::kSetCallRecordingFileNameRqt;
                r[kQZTransactionId] = self->unregisteredId();
                r[kQZStreamID] = callId;
                r[kQZFileName] = fileName;
                self->logRequest("Call recording file name", r);
                self->sendUnregistered(std::move(r));
            });
    }
}

void ClientCore::onSetCallRecordingFilenameResponse(yx::dispatch::Answer response) {
    const auto callId = getString(response, kQZStreamID);
    if (!callId) {
        YX_LOG("::VUDEVE:: call-recording answer without a call id");
        return;
    }
    {
        std::lock_guard lock(fieldsMutex_);
        // Answered: a reconnect no longer lets it go; its mark does.
        if (recordingsAwaitingAnswer_.erase(*callId) > 0) recordingsMarkWaits_.insert(*callId);
    }
    // Once marked (or given up), a later pass finds the row as it is stored.
    const auto settled = [weak = weak_from_this(), id = *callId] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->fieldsMutex_);
        if (self->recordingsMarkWaits_.erase(id) > 0) self->recordingsInFlight_.erase(id);
    };
    // Whatever the return code: the upload itself has succeeded. The answer is
    // not sent again, so a mark the store cannot write now is kept and written
    // again; until then no pass uploads the recording again.
    store::AnswerGate::apply(
        c_.answerRetry, "call recording " + escapedForLog(*callId), LifeStamp(c_.life),
        [weak = weak_from_this(), id = *callId] {
            auto self = weak.lock();
            if (!self) return store::AnswerWrites::of(Status());
            return store::AnswerWrites::of(
                self->c_.store->historyRecord_updateTransferStatus(id, YXTransferStatusUploaded),
                "recording's uploaded mark");
        },
        settled,
        // Not kept: the next pass uploads it again rather than lose it.
        [settled](const Error&) { settled(); });
}

// ---------------------------------------------------------------- seams' defaults

Status ClientStore::historyRecord_updateTransferStatus(std::string_view messageId, std::int64_t) {
    YX_LOG("::VUDEVE:: store operation not available: historyRecord_updateTransferStatus %.*s",
           static_cast<int>(messageId.size()), messageId.data());
    return failure("no store");
}

Error UnavailableTransfers::error() {
    return Error{YXClientErrorDomain, -1, "transfer not available"};
}

void UnavailableTransfers::uploadProfilePhoto(const std::filesystem::path&, const std::string& key,
                                              const std::string&,
                                              ProfilePhotoUploader::Completion done) {
    const Error e = error();
    done(key, &e);
}

void UnavailableTransfers::uploadRecording(const std::string&, const std::string&,
                                           CallRecordingUploader::Completion done) {
    const Error e = error();
    done(&e);
}

}  // namespace yx::client
