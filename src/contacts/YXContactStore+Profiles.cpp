// Privacy controls, presence, mute, and the pushes and replies about other
// users: joined (5), profile changed (81), profile answer (66), presence (293).
//
// A push is stored first (one transaction, on the link's thread) and passes the
// inbound gate: only when its writes committed is it acknowledged, the list
// patched under contactLock (new contacts in place of the changed ones, never a
// listed object written) and the notification posted on the main loop;
// otherwise the service delivers it again.

#include "YXContactStore.h"

#include <YXSettings.h>
#include <yx/Platform.h>

#include <chrono>
#include <cmath>

#include "contacts/ContactStoreImpl.h"
#include "contacts/CountryCodes.h"
#include "contacts/PhoneNumbers.h"
#include "dispatch/AnswerDoor.h"
#include "proto/WireValues.h"
#include "store/StoreWrites.h"

using yx::log::LockedLogging;
namespace contacts = yx::contacts;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;
using Impl = YXContactStore::Impl;

namespace {

YXRequest controlRequest(const char* key, yx::Value value) {
    YXRequest r;
    r[kQZMessageType] = kinds::kSetUserConfigRqt;
    r[key] = std::move(value);
    return r;
}

// Seconds added to now for a mute expiry option.
std::int64_t muteSeconds(std::int64_t option) {
    switch (option) {
        case 1:
            return 3600;
        case 2:
            return 86400;
        case 3:
            return 604800;
        case 4:
            return 31536000;
        default:
            return 0;
    }
}

}  // namespace

// ---- Privacy: stored when sent, whatever the service answers.

void YXContactStore::setUserLastSeenSettings(std::int64_t option) {
    const auto id = impl_->registry.generateTransactID();
    YXRequest r = controlRequest(kQZLastSeenControl, static_cast<std::int32_t>(option));
    r[kQZTransactionId] = id;
    impl_->registry.updateTransactID_withRequest(id, std::make_shared<YXRequest>(r));
    YXSettings::setLastSeenPrivacyControl(option);
    impl_->deps.send(r);
}

void YXContactStore::setUserTypingSettings(std::int64_t option) {
    const auto id = impl_->registry.generateTransactID();
    YXRequest r = controlRequest(kQZTypingControl, static_cast<std::int32_t>(option));
    r[kQZTransactionId] = id;
    impl_->registry.updateTransactID_withRequest(id, std::make_shared<YXRequest>(r));
    YXSettings::setTypingPrivacyControl(option);
    impl_->deps.send(r);
}

void YXContactStore::setUserPresenceSettings(std::int64_t option) {
    const auto id = impl_->registry.generateTransactID();
    YXRequest r = controlRequest(kQZPresenceControl, static_cast<std::int32_t>(option));
    r[kQZTransactionId] = id;
    impl_->registry.updateTransactID_withRequest(id, std::make_shared<YXRequest>(r));
    YXSettings::setPresencePrivacyControl(option);
    impl_->deps.send(r);
}

void YXContactStore::setUserReadReceiptSettings(bool on) {
    const auto id = impl_->registry.generateTransactID();
    YXRequest r = controlRequest(kQZReadReceipt, on);
    r[kQZTransactionId] = id;
    impl_->registry.updateTransactID_withRequest(id, std::make_shared<YXRequest>(r));
    YXSettings::setReadReceiptsPrivacyControl(on);
    impl_->deps.send(r);
}

void YXContactStore::getPresenceForNumber(std::string_view number) {
    YXRequest r;
    r[kQZMessageType] = kinds::kGetPresenceRqt;
    r[kQZPhoneNumbers] = yx::List{yx::Value(std::string(number))};
    (void)impl_->sendRegistered(std::move(r));
}

bool YXContactStore::setMuteNotificationForRemoteId_withMuteStatus_forType_andWithExpiry(
    std::string_view remoteId, bool mute, std::int64_t kind, std::int64_t expiryOption) {
    // The device clock, in seconds since 1970 with a fraction.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double expiry = now + static_cast<double>(muteSeconds(expiryOption));
    YXRequest r;
    r[kQZMessageType] = kinds::kSetMuteOptionsReq;
    r[kQZUserName] = YXSettings::getLoginId().value_or(std::string());
    r[kQZMuteAction] = static_cast<std::int32_t>(kind);
    r[kQZMuteExpiry] = static_cast<std::int64_t>(std::trunc(expiry));
    r[kind == 3 ? kQZGroupID : kQZRemoteUserName] = std::string(remoteId);
    r[kQZMuteType] = std::int32_t{mute ? 1 : 2};
    // Stored before it is asked for: a mute the store could not keep is not
    // sent either, so the user's next try does both.
    if (impl_->deps.recordMute &&
        !impl_->deps.recordMute(remoteId, mute ? expiryOption : 0, expiry)) {
        YX_LOG("::VUDEVE:: mute of %s not stored: not sent", yx::escapedForLog(remoteId).c_str());
        return false;
    }
    (void)impl_->sendRegistered(std::move(r));
    return true;
}

// ---- Pushes and replies

void YXContactStore::onUserJoinedRequest(const YXResponse& push) {
    impl_->passInbound(push, "user joined push",
                       [](Impl& d, const YXResponse& p) { return d.onUserJoined(p); });
}

void YXContactStore::onProfileUpdatedRequest(const YXResponse& push) {
    impl_->passInbound(push, "profile push",
                       [](Impl& d, const YXResponse& p) { return d.onProfileChanged(p); });
}

void Impl::passInbound(const YXResponse& push, std::string what, InboundStep step) {
    using Gate = yx::store::InboundGate<Impl>;
    const std::string record = yx::store::deliveryName(std::move(what), push);
    const std::uint64_t tx = yx::getUInt64(push, kQZTransactionId).value_or(0);
    const auto applying = Gate::applyingKept(deps.answerRetry, record);
    if (Gate::acknowledgeAgain(deps.answerRetry, record, tx)) return;
    InboundReply reply = step(*this, push);
    reply.answering(tx);
    // A kept record runs on the retry's thread, perhaps after the store is gone.
    std::weak_ptr<YXContactStore> weak = owner().weak_from_this();
    auto post = [weak](const InboundReply::Step& task) {
        if (auto self = weak.lock()) task(*self->impl_);
    };
    const yx::store::Keeping keeping(yx::store::keptBytes(push) + record.size());
    Gate::passOrKeep(
        std::move(reply), record, post, deps.answerRetry,
        [&] {
            return [weak, push = std::make_shared<const YXResponse>(push), tx,
                    step = std::move(step)]() -> InboundReply {
                auto self = weak.lock();
                // Not acknowledged: the service delivers it again to the next login.
                if (!self) return std::move(InboundReply().wrote(yx::failure("contact store")));
                InboundReply again = step(*self->impl_, *push);
                again.answering(tx);
                return again;
            };
        },
        keeping);
}

void Impl::sendAcknowledgement(const yx::Acknowledgement& acknowledgement) const {
    yx::AcknowledgementRoute{deps.acknowledge, deps.send}.sendAcknowledgement(acknowledgement);
}

Impl::InboundReply Impl::onUserJoined(const YXResponse& push) {
    const std::string joined = yx::getString(push, kQZPhoneNumbers).value_or(std::string());
    YXRequest ack;
    ack[kQZMessageType] = kinds::kUserJoinedRsp;
    if (const yx::Value* id = yx::find(push, kQZTransactionId)) ack[kQZTransactionId] = *id;
    ack[kQZPhoneNumbers] = joined;
    ack[kQZReturnCode] = std::int32_t{retcodes::k200Ok};

    InboundReply reply;
    // A new user's profile came with no discovery answer: it is marked to
    // fetch and asked for, when the number has a row to keep the mark.
    const bool saved = store.isContactSaved(joined);
    reply.wrote(yx::store::batch(store,
                                 [&] {
                                     return store.contactRecord_updateContactStatus(
                                                joined, YXContactStatusAppUser) &&
                                            (!saved || store.contactRecord_updateProfileSyncStatus(
                                                           joined, YXProfileSyncStatusPending));
                                 }),
                "app-user mark");
    reply.acknowledge(std::move(ack));
    if (saved) reply.then([joined](Impl& d) { d.owner().fetchProfileDetailsForNumber(joined); });
    reply.then([joined, push](Impl& d) {
        // The login id's own calling code gives the region; no locale fallback here.
        std::string region;
        if (auto own = yx::phone::parse(YXSettings::getLoginId().value_or(std::string()), "");
            own.ok()) {
            region = yx::regionForCallingCode("+" + std::to_string(own->countryCode))
                         .value_or(std::string());
        }
        {
            LockedLogging lock(d.contactLock);
            d.patchListed(
                [&](const YXNumber& n) {
                    auto parsed = yx::phone::parse(n.number().value_or(std::string()), region);
                    return parsed.ok() && parsed->e164 == joined &&
                           n.contactStatus() != YXContactStatusAppUser;
                },
                [](YXNumber& n) { n.setContactStatus(YXContactStatusAppUser); });
        }
        d.postOnMain(contacts::kContactUpdatedNotification, d.self, push);
    });
    return reply;
}

Impl::InboundReply Impl::onProfileChanged(const YXResponse& push) {
    const std::string number = yx::getString(push, kQZRemoteNumber).value_or(std::string());
    YXRequest ack;
    ack[kQZMessageType] = kinds::kUserProfileChangedRsp;
    if (const yx::Value* id = yx::find(push, kQZTransactionId)) ack[kQZTransactionId] = *id;
    ack[kQZRemoteNumber] = number;
    ack[kQZReturnCode] = std::int32_t{retcodes::k200Ok};

    InboundReply reply;
    reply.wrote(yx::store::batch(store, [&] { return storeProfile(number, push); }), "profile");
    reply.acknowledge(std::move(ack));
    reply.then([number, push](Impl& d) {
        d.fetchProfilePicture(number, push);
        const auto name = yx::getString(push, kQZProfileName);
        const auto status = yx::getString(push, kQZStatusMessage);
        {
            LockedLogging lock(d.contactLock);
            d.patchListed([&](const YXNumber& n) { return n.number() == number; },
                          [&](YXNumber& n) {
                              n.setStatusMessage(status);
                              n.setProfileName(name);
                          });
        }
        d.postOnMain(contacts::kContactUpdatedNotification, d.self, push);
    });
    return reply;
}

void YXContactStore::onGetProfileResponse(const YXResponse& reply) {
    // Only the answer to a profile request of ours names its number through it.
    const YXRequest* request = yx::dispatch::answeredRequest(reply);
    auto number = yx::getString(reply, kQZRemoteNumber);
    if (!number && request) number = yx::getString(*request, kQZRemoteNumber);
    // An error is no profile: nothing stored changes, and the number stays
    // pending, so it is asked again on the usual schedule.
    const bool answered = yx::getInt64(reply, kQZReturnCode) == retcodes::k200Ok;
    if (number && !answered)
        YX_LOG("::VUDEVE:: profile answer with code %lld: nothing changed",
               static_cast<long long>(yx::getInt64(reply, kQZReturnCode).value_or(0)));
    if (number && answered) {
        Impl& d = *impl_;
        const bool stored = d.storeProfile(*number, reply);
        if (!stored) YX_LOG("::VUDEVE:: profile of %s not stored whole", number->c_str());
        d.fetchProfilePicture(*number, reply);
        if (*number == YXSettings::getLoginId()) {
            if (auto name = yx::getString(reply, kQZProfileName)) YXSettings::setDisplayName(*name);
            if (auto key = yx::getString(reply, kQZProfilePicture); key && !key->empty())
                YXSettings::setProfileImagePath(*key);
            if (auto status = yx::getString(reply, kQZStatusMessage))
                YXSettings::setStatusText(*status);
        }
        {
            // The contact the host reads carries what was fetched.
            const auto name = yx::getString(reply, kQZProfileName);
            const auto status = yx::getString(reply, kQZStatusMessage);
            LockedLogging lock(d.contactLock);
            d.patchListed([&](const YXNumber& n) { return n.number() == *number; },
                          [&](YXNumber& n) {
                              if (name) n.setProfileName(name);
                              if (status) n.setStatusMessage(status);
                          });
        }
        // Fetched only once it is stored: a failed write leaves it to be asked again.
        if (stored)
            d.store.contactRecord_updateProfileSyncStatus(*number, YXProfileSyncStatusFetched);
    }
    impl_->postOnMain(contacts::kContactUpdatedNotification, this, reply);
}

void YXContactStore::onPresenceUpdateRequest(const YXResponse& push) {
    yx::Dictionary info;
    if (const yx::Value* v = yx::find(push, kQZRemoteNumber)) info[kQZRemoteNumber] = *v;
    // Milliseconds to whole seconds, rounded down (before 1970 too).
    const std::int64_t ms = yx::getInt64(push, kQZTimestamp).value_or(0);
    const std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    info[kQZTimestamp] = static_cast<double>(seconds);
    if (const yx::Value* v = yx::find(push, kQZPresenceStatus)) info[kQZPresenceStatus] = *v;
    yx::platform::NotificationCenter* c = &impl_->center;
    impl_->mainLoop.post([c, owner = this, info = std::move(info)]() mutable {
        c->post(contacts::kPresenceNotification, owner, std::move(info));
        YX_LOG("Posted Presence update notification");
    });
}

void YXContactStore::onControlOptionResponse(const YXResponse& response) {
    yx::platform::console("onControlOptionResponse");
    const std::string user = YXSettings::getLoginId().value_or(std::string());
    auto value = [&response](const char* key) {
        return static_cast<long long>(yx::getInt64(response, key).value_or(0));
    };
    const long long presence = value(kQZPresenceControl);
    const long long lastSeen = value(kQZLastSeenControl);
    const long long typing = value(kQZTypingControl);
    const long long receipts = value(kQZReadReceipt);
    impl_->mainLoop.post([user, presence, lastSeen, typing, receipts] {
        yx::platform::console("user %s", user.c_str());
        yx::platform::console("presenceControl %lld", presence);
        yx::platform::console("lastseenControl %lld", lastSeen);
        yx::platform::console("typingControl %lld", typing);
        yx::platform::console("readRecipt %lld", receipts);
    });
}

std::int64_t YXContactStore::requestCount() const {
    std::lock_guard lock(impl_->discoveryLock);
    return static_cast<std::int64_t>(impl_->discoveryIds.size());
}
