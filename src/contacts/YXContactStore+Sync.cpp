// Sync with the service: the pipeline (deletions, additions, app-user
// discovery, profiles), the replies 20, 22, 26, 28 and 30, and blocking.
//
// The pipeline only sends; the replies change the table. Replies arrive on the
// link's thread; their notifications and callbacks go to the main loop.

#include "YXContactStore.h"

#include <YXErrorDomain.h>
#include <YXSettings.h>
#include <YXTimeText.h>
#include <yx/Platform.h>

#include <utility>

#include "contacts/ContactStoreImpl.h"
#include "dispatch/AnswerDoor.h"
#include "link/LifeStamp.h"
#include "platform/Status.h"
#include "proto/WireValues.h"
#include "store/AnswerGate.h"
#include "store/FileDownloads.h"
#include "store/StoreWrites.h"

using yx::log::LockedLogging;
namespace contacts = yx::contacts;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

namespace {

yx::List stringList(const std::vector<std::string>& v) {
    yx::List out;
    out.reserve(v.size());
    for (const auto& s : v) out.emplace_back(s);
    return out;
}

std::vector<std::string> stringsOf(const yx::Dictionary& d, std::string_view key) {
    std::vector<std::string> out;
    const yx::Value* v = yx::find(d, key);
    if (!v) return out;
    if (const yx::List* l = v->listPtr()) {
        for (const auto& e : *l) {
            if (auto s = e.asString()) out.push_back(std::move(*s));
        }
    } else if (auto s = v->asString()) {
        out.push_back(std::move(*s));
    }
    return out;
}

}  // namespace

void YXContactStore::doDBUpdateAndServerSyncInBackground() {
    std::weak_ptr<YXContactStore> weak = weak_from_this();
    impl_->background.post([weak] {
        if (auto self = weak.lock()) self->impl_->runPipeline();
    });
}

void YXContactStore::Impl::runPipeline() {
    // Runs that overlap (a state change and an import's end) take turns.
    LockedLogging lock(pipelineLock);
    markDeletedContacts();
    syncContactsToServer();
    YX_LOG("sync request sent to server");
    checkForQuelnetUsers();
    YX_LOG("App contact request sent to server");
    fetchProfileDetails();
    YX_LOG("Profile details request sent to server");
}

void YXContactStore::Impl::markDeletedContacts() {
    const auto rows = store.getAllContactsNumbers();
    std::vector<std::string> gone;
    {
        LockedLogging lock(contactLock);
        YX_LOG("db contacts count : %zu contactmap count : %zu", rows.size(), contactMap.size());
        for (const auto& n : rows) {
            // Numbers added by id and blocked numbers are never marked, nor the
            // row of a number whose block the service has yet to confirm.
            if (n->type() == 1 || n->blockedStatus() != 0) continue;
            if (isBlockUnderWay(*n->number())) continue;
            const std::string& number = *n->number();
            if (!contactMap.contains(number)) gone.push_back(number);
        }
    }
    for (const auto& number : gone) {
        store.contactRecord_updateSyncStatus(number, YXContactSyncStatusPendingDelete);
        YX_LOG("Delete Number : %s", number.c_str());
    }
}

void YXContactStore::Impl::syncContactsToServer() {
    std::vector<std::string> numbers;
    std::vector<std::int64_t> types;
    for (const auto& n : store.getAllContactsNumbers()) {
        if (n->syncStatus() == YXContactSyncStatusPendingAdd) {
            numbers.push_back(*n->number());
            types.push_back(n->type());
            if (numbers.size() == contacts::kBatchSize) {
                addContactsToServer(std::move(numbers), std::move(types));
                numbers.clear();
                types.clear();
            }
        } else if (n->syncStatus() == YXContactSyncStatusPendingDelete) {
            deleteContactFromServer(*n->number());
        }
    }
    if (!numbers.empty()) addContactsToServer(std::move(numbers), std::move(types));
}

void YXContactStore::Impl::addContactsToServer(std::vector<std::string> numbers,
                                               std::vector<std::int64_t> types) {
    YXRequest r;
    r[kQZMessageType] = kinds::kAddNumRqt;
    r[kQZCount] = static_cast<std::int32_t>(numbers.size());
    r[kQZPhoneNumbers] = stringList(numbers);
    yx::List t;
    for (auto type : types) t.emplace_back(static_cast<std::int32_t>(type));
    r[kQZContactTypes] = std::move(t);
    (void)sendRegistered(std::move(r), !notSyncToServer());
}

void YXContactStore::Impl::deleteContactFromServer(std::string_view number) {
    YX_LOG("deleteContactFromServer %.*s", static_cast<int>(number.size()), number.data());
    YXRequest r;
    r[kQZMessageType] = kinds::kDeleteNumRqt;
    r[kQZCount] = std::int32_t{1};
    r[kQZPhoneNumbers] = std::string(number);
    (void)sendRegistered(std::move(r));
}

void YXContactStore::Impl::checkForQuelnetUsers() {
    YX_LOG("checkForQuelnetUsers start");
    {
        std::lock_guard lock(discoveryLock);
        discoveryIds.clear();
    }
    const bool held = notSyncToServer();
    const std::string pin = deps.configuration->getSIPBrandPin();
    std::size_t sent = 0;
    std::vector<std::string> batch;
    auto flush = [&] {
        YX_LOG("isAppContactRequest");
        YXRequest r;
        r[kQZMessageType] = kinds::kIsAppContactRqt;
        r[kQZCount] = static_cast<std::int32_t>(batch.size());
        r[kQZPhoneNumbers] = stringList(batch);
        if (pin != contacts::kNoBrandPin) {
            r[kQZBrandPin] = pin;
            r[kQZOSType] = std::int32_t{2};
        }
        batch.clear();
        if (held) return;  // built, not sent, not counted
        // Counted before it is sent, so that a quick answer finds it.
        const std::uint64_t id = registry.generateTransactID();
        r[kQZTransactionId] = id;
        {
            std::lock_guard lock(discoveryLock);
            discoveryIds.insert(id);
        }
        registry.updateTransactID_withRequest(id, std::make_shared<YXRequest>(r));
        deps.send(r);
        ++sent;
    };
    for (const auto& n : store.getAllContactsNumbers()) {
        if (n->contactStatus() == YXContactStatusUnknown) batch.push_back(*n->number());
        if (batch.size() == contacts::kBatchSize) flush();
    }
    if (!batch.empty()) flush();
    if (sent == 0) postOnMain(contacts::kContactSyncCompletedNotification, self);
}

void YXContactStore::Impl::checkForAppContact(std::string_view number) {
    YXRequest r;
    r[kQZMessageType] = kinds::kIsAppContactRqt;
    r[kQZCount] = std::int32_t{1};
    r[kQZPhoneNumbers] = yx::List{yx::Value(std::string(number))};
    (void)sendRegistered(std::move(r), !notSyncToServer());
}

void YXContactStore::Impl::fetchProfileDetails() {
    for (const auto& n : store.getAllContactsNumbers()) {
        if (n->contactStatus() != YXContactStatusAppUser) continue;
        if (n->profileSyncStatus() == YXProfileSyncStatusPending)
            owner().fetchProfileDetailsForNumber(*n->number());
        const std::string key = n->profileImageKey().value_or(std::string());
        if (!key.empty() && n->downloadStatus() == YXDownloadStatusPending)
            fetchProfileImageForNumber(*n->number(), key);
    }
}

void YXContactStore::fetchProfileDetailsForNumber(std::string_view number) {
    YXRequest r;
    r[kQZMessageType] = kinds::kGetProfileRqt;
    r[kQZRemoteNumber] = std::string(number);
    (void)impl_->sendRegistered(std::move(r));
}

void YXContactStore::Impl::fetchProfileImageForNumber(const std::string& number,
                                                      const std::string& key) {
    if (key.empty()) return;
    // The key came from the service: it names a file only in the strict form,
    // and never the user's own photo (but for the user's own number).
    const auto picture = files().receivedPicture(key, number == YXSettings::getLoginId());
    if (!picture) {
        YX_LOG("profile picture key refused for %s", number.c_str());
        store.contactRecord_updateDownloadStatus(number, YXDownloadStatusNone);
        return;
    }
    if (!deps.downloads) return;
    std::weak_ptr<YXContactStore> weak = owner().weak_from_this();
    deps.downloads->fetch(key, *picture, [weak, number](yx::Status error) {
        auto s = weak.lock();
        if (!s) return;
        Impl& i = *s->impl_;
        // Another process on the folder fetches the same picture: it records it.
        if (!error.ok() && yx::store::isFetchBusy(error.error())) return;
        if (!error.ok()) {
            i.store.contactRecord_updateDownloadStatus(number, YXDownloadStatusNone);
            return;
        }
        i.store.contactRecord_updateDownloadStatus(number, YXDownloadStatusDownloaded);
        s->refreshContactWithNumber(number);
        i.postOnMain(contacts::kContactUpdatedNotification, s.get());
    });
}

// ---- Replies

void YXContactStore::onContactResponse(const YXResponse& response) {
    onContactResponse(yx::dispatch::Answer(response));
}

void YXContactStore::onContactResponse(yx::dispatch::Answer response) {
    YX_LOG("%s:%d start", "onContactResponse", __LINE__);
    const std::int32_t kind = yx::getInt32(response, kQZMessageType).value_or(0);
    const auto id = yx::getUInt64(response, kQZTransactionId);
    const std::int64_t rc = yx::getInt64(response, kQZReturnCode).value_or(0);
    // The dispatch met the answer with our request; without one it answers nothing of ours.
    const YXRequest* answered = yx::dispatch::answeredRequest(response);
    if (!answered) {
        YX_LOG("%s:%d end", "onContactResponse", __LINE__);
        return;  // never sent, or answered already
    }
    const YXRequest& request = *answered;

    if (kind == kinds::kBlockNumRsp || kind == kinds::kUnblockNumRsp) {
        impl_->applyBlockReply(kind, rc, request, std::move(response.completion));
    } else if (rc == retcodes::k200Ok) {
        switch (kind) {
            case kinds::kAddNumRsp:
                // Not stored: the rows stay pending and the next sync sends
                // them again (a mark kept for later could undo a newer change
                // of the row, a delete the user made meanwhile).
                if (impl_->store.updateSyncStatusForNumbers_withStatus(
                        stringsOf(request, kQZPhoneNumbers), YXContactSyncStatusSynced))
                    impl_->postOnMain(contacts::kReloadContactsNotification, this);
                else
                    YX_LOG("::VUDEVE:: added numbers not marked synced: not stored");
                break;
            case kinds::kDeleteNumRsp: {
                std::weak_ptr<YXContactStore> weak = weak_from_this();
                yx::store::AnswerGate::apply(
                    impl_->deps.answerRetry,
                    "deleted number " +
                        yx::escapedForLog(yx::getString(request, kQZPhoneNumbers).value_or("")),
                    yx::LifeStamp(impl_->deps.life),
                    [weak, number = yx::getString(request, kQZPhoneNumbers).value_or("")] {
                        auto self = weak.lock();
                        if (!self) return yx::store::AnswerWrites::of(yx::Status());
                        YXDataStore& store = self->impl_->store;
                        // The row goes only while its delete is still wanted: a
                        // number back in the book since (pending add again) keeps it.
                        const auto row = store.fetchContactRecord(number);
                        if (!row || row->syncStatus() != YXContactSyncStatusPendingDelete) {
                            YX_LOG(
                                "::VUDEVE:: deleted number's row no longer pending delete: "
                                "kept");
                            return yx::store::AnswerWrites::of(yx::Status());
                        }
                        return yx::store::AnswerWrites::of(
                            yx::store::deleteContactRow(store, number), "deleted number's row");
                    },
                    {}, {});
                break;
            }
            case kinds::kIsAppContactRsp: {
                impl_->applyIsAppContactReply(response, request);
                bool last = false;
                {
                    std::lock_guard lock(impl_->discoveryLock);
                    // Only batches of the discovery run count (not a single number
                    // asked about by add-by-id).
                    last = id && impl_->discoveryIds.erase(*id) == 1 && impl_->discoveryIds.empty();
                }
                yx::platform::NotificationCenter* c = &impl_->center;
                impl_->mainLoop.post([c, owner = this, response = YXResponse(response), last] {
                    c->post(contacts::kReloadContactsNotification, owner, response);
                    if (last) c->post(contacts::kContactSyncCompletedNotification, owner, response);
                });
                break;
            }
            default:
                break;
        }
    }
    YX_LOG("%s:%d end", "onContactResponse", __LINE__);
}

void YXContactStore::Impl::applyIsAppContactReply(const YXResponse& reply,
                                                  const YXRequest& request) {
    const auto users = stringsOf(reply, kQZPhoneNumbers);
    const auto asked = stringsOf(request, kQZPhoneNumbers);
    const yx::Value* listValue = yx::find(reply, kQZList);
    const yx::List* profiles = listValue ? listValue->listPtr() : nullptr;

    const std::unordered_set<std::string> askedSet(asked.begin(), asked.end());
    // Profiles pair with the reply's numbers by position; a number past the end
    // of the list gets none, and is asked for on its own. The answer acts only
    // on the numbers its request asked about: a profile under any other number
    // (the user's own among them) is passed over.
    std::vector<std::string> withoutProfile;
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (!askedSet.count(users[i])) {
            YX_LOG("::VUDEVE:: discovery answer names a number not asked about: passed over");
            continue;
        }
        const yx::Dictionary* p =
            profiles && i < profiles->size() ? (*profiles)[i].dictPtr() : nullptr;
        if (!p) {
            withoutProfile.push_back(users[i]);
            continue;
        }
        applyProfile(users[i], *p);
        store.contactRecord_updateProfileSyncStatus(users[i], YXProfileSyncStatusFetched);
    }
    std::unordered_set<std::string> userSet(users.begin(), users.end());
    std::vector<std::string> appUsers, others;
    for (const auto& n : asked) (userSet.count(n) ? appUsers : others).push_back(n);
    const bool marked =
        store.updateContactStatusForNumbers_withStatus(appUsers, YXContactStatusAppUser) &&
        store.updateContactStatusForNumbers_withStatus(others, YXContactStatusNotAppUser) &&
        store.updateProfileSyncStatusForNumbers_withStatus(others, YXProfileSyncStatusNone);
    if (!marked) YX_LOG("::VUDEVE:: app-user marks not stored; the next discovery sets them");
    owner().refreshAppUserStatus();
    for (const auto& n : withoutProfile) requestProfile(n);
}

// Marks the user's profile "to fetch" and asks for it. The answer (66) marks it
// fetched; until then each pipeline run asks again (fetchProfileDetails).
void YXContactStore::Impl::requestProfile(const std::string& number) {
    if (!store.isContactSaved(number)) return;  // no row to keep the mark or the profile
    store.contactRecord_updateProfileSyncStatus(number, YXProfileSyncStatusPending);
    owner().fetchProfileDetailsForNumber(number);
}

// Name, status text and picture key of a profile into the number's row; a new
// picture key starts its download.
void YXContactStore::Impl::applyProfile(const std::string& number, const YXResponse& profile) {
    if (!storeProfile(number, profile))
        YX_LOG("::VUDEVE:: profile of %s not stored whole", number.c_str());
    fetchProfilePicture(number, profile);
}

bool YXContactStore::Impl::storeProfile(const std::string& number, const YXResponse& profile) {
    bool stored = true;
    if (auto name = yx::getString(profile, kQZProfileName))
        stored = store.contactRecord_updateName(number, *name) && stored;
    if (auto status = yx::getString(profile, kQZStatusMessage))
        stored = store.contactRecord_updateStatusText(number, *status) && stored;
    if (auto key = yx::getString(profile, kQZProfilePicture)) {
        // A removed picture leaves nothing to fetch, and an old "downloaded" or
        // "pending" state must not outlive its key.
        stored = store.contactRecord_updateProfileImage(number, *key) &&
                 store.contactRecord_updateDownloadStatus(
                     number, key->empty() ? YXDownloadStatusNone : YXDownloadStatusPending) &&
                 stored;
    }
    return stored;
}

void YXContactStore::Impl::fetchProfilePicture(const std::string& number,
                                               const YXResponse& profile) {
    if (auto key = yx::getString(profile, kQZProfilePicture); key && !key->empty())
        fetchProfileImageForNumber(number, *key);
}

// ---- Blocking

void YXContactStore::blockContact_completionHandler(std::string_view number, BlockHandler handler) {
    impl_->block(number, true, std::move(handler));
}

void YXContactStore::unblockContact_completionHandler(std::string_view number,
                                                      BlockHandler handler) {
    impl_->block(number, false, std::move(handler));
}

namespace {

std::string plusForm(std::string_view number) {
    std::string plus(number);
    if (plus.rfind('+', 0) != 0) plus.insert(0, "+");
    return plus;
}

}  // namespace

bool YXContactStore::Impl::isBlockUnderWay(const std::string& plusNumber) const {
    std::lock_guard lock(blockLock);
    return blocksUnderWay.count(plusNumber) != 0;
}

void YXContactStore::Impl::block(std::string_view number, bool blocking, BlockHandler handler) {
    if (blocking) {
        // The reply marks the "+" form, so that is the row to make; it is kept
        // until the reply (a sync meanwhile would take it for a number that left
        // the address book).
        const std::string plus = plusForm(number);
        {
            std::lock_guard lock(blockLock);
            ++blocksUnderWay[plus];
        }
        if (!store.isContactSaved(plus) && !store.addContactRecord_name(plus, ""))
            YX_LOG("::VUDEVE:: row of the number to block not stored");
    }
    YXRequest r;
    r[kQZMessageType] = blocking ? kinds::kBlockNumRqt : kinds::kUnblockNumRqt;
    r[kQZPhoneNumbers] = std::string(number);
    if (handler) {
        r[kQZCompletionHandler] = yx::CompletionHandler(
            [handler](const yx::Dictionary&, const YXError* error) { handler(error); });
    }
    // The request goes out without its notice: a block protects the user and
    // must not wait on a line of the chat. A notice not stored is logged.
    if (!addNotice(std::string(number), blocking ? "User blocked" : "User unblocked", 1))
        YX_LOG("::VUDEVE:: ERROR: %s notice not stored", blocking ? "block" : "unblock");
    postOnMain(contacts::kReloadGroupInfoNotification, self);
    (void)sendRegistered(std::move(r));
}

void YXContactStore::Impl::applyBlockReply(std::int32_t kind, std::int64_t rc,
                                           const YXRequest& request, yx::Completion done) {
    const bool blocking = kind == kinds::kBlockNumRsp;
    const std::string number = yx::getString(request, kQZPhoneNumbers).value_or(std::string());
    if (blocking) {
        std::lock_guard lock(blockLock);
        auto it = blocksUnderWay.find(plusForm(number));
        if (it != blocksUnderWay.end() && --it->second == 0) blocksUnderWay.erase(it);
    }
    // The handler hears on the main queue, once, whichever of the gate's ends
    // comes; after the store is gone, nobody does.
    std::weak_ptr<YXContactStore> weak = owner().weak_from_this();
    const auto tell =
        [weak, held = yx::store::AnswerGate::hold(std::move(done))](const yx::Status& status) {
            auto self = weak.lock();
            if (!self || !*held) return;
            self->impl_->mainLoop.post(
                std::move(*held).calledWith(yx::Dictionary{}, status.errorOrNull()));
        };
    if (rc != retcodes::k200Ok) {
        tell(YXError{YXClientErrorDomain, rc,
                     blocking ? "Failed to block number" : "Failed to unblock number"});
        return;
    }
    // The service has it, and does not say so again: a mark the store cannot
    // write now is kept and written again, and the handler hears that the
    // block holds only once it is stored (or that it failed, when it cannot be kept).
    yx::store::AnswerGate::apply(
        deps.answerRetry,
        // Named by its request too: a block, an unblock and a block again are three answers.
        std::string(blocking ? "block of " : "unblock of ") + yx::escapedForLog(number) + " #" +
            std::to_string(yx::getUInt64(request, kQZTransactionId).value_or(0)),
        yx::LifeStamp(deps.life),
        [weak, number, blocking] {
            auto self = weak.lock();
            if (!self) return yx::store::AnswerWrites::of(yx::Status());
            return yx::store::AnswerWrites::of(
                yx::store::updateBlockedStatus(self->impl_->store, number, blocking ? 1 : 0),
                "blocked mark");
        },
        [tell] { tell(yx::Status()); }, [tell](const YXError& error) { tell(error); });
}

// The blocked lists the login pulls. The numbers' list is the service's whole
// set: a number blocked here that it no longer lists was unblocked on another
// device. Blocked groups share the table ("+" and the group id) and come with
// their own list, which only adds; a number whose block is on its way is left
// to its reply.
YXContactStore::Impl::GroupEventReply YXContactStore::Impl::onBlockedListEvent(
    const YXResponse& r) {
    const std::int32_t kind = yx::getInt32(r, kQZMessageType).value_or(0);
    const bool groups = kind == kinds::kPullBlockGroupDetailsRes;
    // An answer to a pull of this login only: a list that answers none (the
    // pull of a login since ended, for another account perhaps) changes nothing.
    if (!yx::dispatch::answeredRequest(r)) {
        YX_LOG("::VUDEVE:: blocked list answers no pull of ours: nothing changed");
        return GroupEventReply{};
    }
    // Only a successful answer is the list: an error (or no code) says nothing
    // of what is blocked, so nothing stored changes and the next pull asks again.
    if (yx::getInt64(r, kQZReturnCode) != retcodes::k200Ok) {
        YX_LOG("::VUDEVE:: blocked list pull answered with code %lld: nothing changed",
               static_cast<long long>(yx::getInt64(r, kQZReturnCode).value_or(0)));
        return GroupEventReply{};
    }
    const auto list = stringsOf(r, groups ? kQZGroupIDs : kQZPhoneNumbers);
    GroupEventReply reply;
    // Only what was stored is shown; what was not is named to the gate (and logged there).
    bool changed = false;
    std::size_t unstored = 0;
    const auto mark = [&](const std::string& number, std::int64_t status) {
        yx::Status written = yx::store::updateBlockedStatus(store, number, status);
        const bool stored = written.ok();
        reply.wrote(std::move(written), "blocked mark");
        changed = changed || stored;
        if (!stored) ++unstored;
    };
    for (const auto& n : list) mark(n, 1);
    if (!groups) {
        std::unordered_set<std::string> listed;
        for (const auto& n : list) listed.insert(plusForm(n));
        std::vector<std::string> blocked;
        store.fetchBlockedContacts(blocked);
        for (const auto& b : blocked) {
            if (listed.count(b) || isBlockUnderWay(b)) continue;
            // A blocked group (or one that cannot be told from a number now).
            if (store.groupExists(std::string_view(b).substr(1)).value_or(true)) continue;
            mark(b, 0);
        }
    }
    YX_LOG("::VUDEVE:: E_PULL_BLOCK_CONTACT_DETAILS_RES oncontact group response %s",
           yx::describe(r).c_str());
    YX_LOG("sync BlockedContactsListFromServer sent to server ended");
    // An answer to a pull: nothing to acknowledge.
    if (unstored == 0) {
        if (changed)
            reply.then(
                [](Impl& d) { d.postOnMain(contacts::kReloadContactsNotification, d.self); });
        return reply;
    }
    YX_LOG("::VUDEVE:: blocked list pull: %zu of its marks not stored; the next pull sets them",
           unstored);
    // The gate lets nothing of an answer that did not store whole go out; the
    // marks that did go in are shown now all the same.
    if (changed) postOnMain(contacts::kReloadContactsNotification, self);
    return reply;
}
