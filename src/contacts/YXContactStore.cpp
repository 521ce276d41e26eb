// The contact store: creation, address-book access, the list build (from the
// address book or from the contacts table) and the list operations.
//
// The list is two containers under contactLock: contactArray (the contacts in
// address-book order) and contactMap (every listed number -> its contact's
// index). A build makes both anew under the lock; readers take the lock for
// their look-ups and copies. A listed contact and its number objects are never
// changed once listed (but for the atomic referenceIndex): the host and the
// local store's lists read them on their own threads without the lock. Replies
// and pushes that change a number put a new contact, with new number objects,
// in the old one's place (patchListed); whoever holds the old one keeps it whole.

#include "YXContactStore.h"

#include <YXSettings.h>
#include <yx/Platform.h>

#include <system_error>
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "contacts/ContactStoreImpl.h"
#include "contacts/CountryCodes.h"
#include "contacts/ListArena.h"
#include "contacts/PhoneNumbers.h"
#include "contacts/RecordIds.h"
#include "dispatch/YXLinkDelegates.h"

using yx::log::LockedLogging;
namespace contacts = yx::contacts;

namespace {

// A list a load replaced, handed on whole to be freed.
struct ContactList {
    std::vector<std::shared_ptr<YXContact>> array;
    yx::contacts::NumberIndex map;
};

}  // namespace

namespace yx::contacts {
namespace {

// The link's contact delegate: forwards to the store while it lives.
class DelegateAdapter final : public ContactResponseDelegate {
  public:
    explicit DelegateAdapter(std::weak_ptr<YXContactStore> s) : store_(std::move(s)) {}
    void onContactResponse(yx::dispatch::Answer r) override {
        if (auto s = store_.lock()) s->onContactResponse(std::move(r));
    }
    void onContactGroupResponse(yx::dispatch::Answer r) override {
        if (auto s = store_.lock()) s->onContactGroupResponse(std::move(r));
    }
    void onUserJoinedRequest(yx::dispatch::Answer r) override {
        if (auto s = store_.lock()) s->onUserJoinedRequest(r);
    }
    void onProfileUpdatedRequest(yx::dispatch::Answer r) override {
        if (auto s = store_.lock()) s->onProfileUpdatedRequest(r);
    }
    void onGetProfileResponse(yx::dispatch::Answer r) override {
        if (auto s = store_.lock()) s->onGetProfileResponse(r);
    }
    void onPresenceUpdateRequest(yx::dispatch::Answer r) override {
        if (auto s = store_.lock()) s->onPresenceUpdateRequest(r);
    }
    void onControlOptionResponse(yx::dispatch::Answer r) override {
        if (auto s = store_.lock()) s->onControlOptionResponse(r);
    }
    void onGroupInfoUpdatedRequest(yx::dispatch::Answer r) override {
        if (auto s = store_.lock()) s->onGroupInfoUpdatedRequest(r);
    }

  private:
    std::weak_ptr<YXContactStore> store_;
};

}  // namespace

// Copies a stored row's status and profile values into a number.
static void copyStored(YXNumber& to, const YXNumber& row) {
    to.setContactStatus(row.contactStatus());
    to.setBlockedStatus(row.blockedStatus());
    to.setDownloadStatus(row.downloadStatus());
    to.setProfileSyncStatus(row.profileSyncStatus());
    to.setProfileName(row.profileName());
    to.setProfilePhotoPath(row.profilePhotoPath());
    to.setProfileImageKey(row.profileImageKey());
    to.setStatusMessage(row.statusMessage());
}

std::shared_ptr<YXContactStore> ContactStoreFactory::make(ContactStoreCollaborators c) {
    auto impl = std::make_unique<YXContactStore::Impl>(std::move(c));
    // NB: the constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<YXContactStore> s(new YXContactStore(std::move(impl)));
    YXContactStore::Impl& d = *s->impl_;
    std::weak_ptr<YXContactStore> weak = s;

    d.lastNotifyTime = d.mainLoop.now();
    d.appStateToken =
        d.center.addObserver(kAppStateNotification, [weak](const yx::platform::Notification& n) {
            auto self = weak.lock();
            if (!self || n.name != kAppStateNotification) return;
            if (yx::getInt64(n.userInfo, kANAppState).value_or(-1) != 4) return;
            YXContactStore::Impl& i = *self->impl_;
            if (i.deps.pullGroups)
                i.deps.pullGroups();
            else
                self->doPullGroups();
            if (i.nativeContactsEnabled()) {
                if (!i.changeObserverInstalled.exchange(true)) {
                    i.changeToken =
                        i.center.addObserver(kAddressBookChangedNotification,
                                             [weak](const yx::platform::Notification& change) {
                                                 if (auto st = weak.lock())
                                                     st->impl_->handleAddressBookChange(change);
                                             });
                }
                // A build still running starts the pipeline itself when it ends.
                if (i.contactReadCompleted.load()) self->doDBUpdateAndServerSyncInBackground();
            } else {
                self->doDBUpdateAndServerSyncInBackground();
            }
        });

    // The host's change events become the notification, posted on the main loop.
    // The book calls this on a thread of its own, which the book's end waits
    // for: the store's last owner may let go meanwhile, so the reference taken
    // here goes with the posted task and is let go on the main loop, never on
    // that thread.
    if (d.deps.addressBook) {
        d.deps.addressBook->setChangeHandler([weak] {
            auto self = weak.lock();
            if (!self) return;
            yx::platform::RunLoop& loop = self->impl_->mainLoop;
            loop.post([self = std::move(self)] {
                self->impl_->center.post(kAddressBookChangedNotification,
                                         self->impl_->deps.addressBook.get());
            });
        });
    }

    // Received photos, documents and recordings are the user's alone, whatever
    // the umask and whatever folder the host hands in: 0700, as the store's.
    yx::store::DocumentFiles& files = d.files();
    for (const auto& folder : {files.profile(), files.data(), files.recordings()})
        (void)files.makeFolder(folder);  // failure not reported

    d.directory = std::make_shared<DirectoryAdapter>(weak);
    d.store.setContactDirectory(d.directory);
    d.statusRemote = std::make_shared<yx::contacts::StatusRemoteAdapter>(weak);
    d.store.setStatusRemote(d.statusRemote);
    s->checkAddressBookAccessWithoutPrompt();
    YX_LOG("ContactStore Initialised");
    return s;
}

void ContactStoreFactory::startOver(YXContactStore& store) {
    store.impl_->startOver();
}

std::shared_ptr<ContactResponseDelegate> ContactStoreFactory::delegateFor(
    const std::shared_ptr<YXContactStore>& store) {
    return std::make_shared<DelegateAdapter>(store);
}

}  // namespace yx::contacts

// ---- Impl

YXContactStore::Impl::Impl(contacts::ContactStoreCollaborators c)
    : deps(std::move(c)),
      store(*deps.store),
      registry(*deps.registry),
      center(deps.center ? *deps.center : yx::platform::NotificationCenter::defaultCenter()),
      mainLoop(deps.mainLoop ? *deps.mainLoop : yx::platform::RunLoop::main()),
      background(deps.background ? *deps.background : yx::platform::BackgroundQueue::global()) {}

std::uint64_t YXContactStore::Impl::sendRegistered(YXRequest request, bool send) {
    const std::uint64_t id = registry.generateTransactID();
    request[kQZTransactionId] = id;
    if (!send) {
        // Built, never registered.
        registry.withdraw(id, yx::getInt32(request, kQZMessageType).value_or(0));
        return id;
    }
    registry.updateTransactID_withRequest(id, std::make_shared<YXRequest>(request));
    deps.send(request);
    return id;
}

void YXContactStore::Impl::postOnMain(std::string name, const void* owner,
                                      yx::Dictionary userInfo) {
    yx::platform::NotificationCenter* c = &center;
    mainLoop.post([c, name = std::move(name), owner, info = std::move(userInfo)]() mutable {
        c->post(std::move(name), owner, std::move(info));
    });
}

bool YXContactStore::Impl::nativeContactsEnabled() const {
    return deps.configuration->isNativeContactsEnabled();
}

bool YXContactStore::Impl::notSyncToServer() const {
    return deps.configuration->isContactsNotSyncToServer();
}

std::int64_t YXContactStore::Impl::clientState() const {
    return deps.clientState ? deps.clientState() : 0;
}

// At most one re-read per window; a change inside the window is not lost but
// re-read once at the window's end. Main loop only.
void YXContactStore::Impl::handleAddressBookChange(const yx::platform::Notification& n) {
    if (n.name != contacts::kAddressBookChangedNotification) return;
    const auto now = mainLoop.now();
    if (!lastNotifyTime) {
        lastNotifyTime = now;
        return;
    }
    if (deferredReread != 0) return;  // a re-read is already due
    if (now - *lastNotifyTime >= contacts::kChangeWindow) {
        lastNotifyTime = now;
        owner().fetchNativeContacts();
        return;
    }
    std::weak_ptr<YXContactStore> weak = owner().weak_from_this();
    // Due where the window ends, whatever the clock reads by the time the timer
    // is added (another thread may step a manual clock in between).
    deferredReread = mainLoop.addTimerAt(*lastNotifyTime + contacts::kChangeWindow, [weak] {
        auto self = weak.lock();
        if (!self) return;
        Impl& i = *self->impl_;
        i.deferredReread = 0;
        i.lastNotifyTime = i.mainLoop.now();
        self->fetchNativeContacts();
    });
}

// ---- YXContactStore

YXContactStore::YXContactStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->self = this;
}

YXContactStore::~YXContactStore() {
    impl_->center.removeObserver(impl_->appStateToken);
    impl_->center.removeObserver(impl_->changeToken);
    if (impl_->deferredReread) impl_->mainLoop.cancelTimer(impl_->deferredReread);
    // NB: the address book's change handler stays: it holds the store weakly, and
    // replacing it here could run inside that very handler.
}

std::int64_t YXContactStore::grantStatus() const {
    return impl_->grantStatus.load();
}

bool YXContactStore::contactReadCompleted() const {
    return impl_->contactReadCompleted.load();
}

std::size_t YXContactStore::contactCount() const {
    LockedLogging lock(impl_->contactLock);
    return impl_->contactArray.size();
}

// ---- Address-book access

bool YXContactStore::isAccessGrantedForContacts() const {
    return impl_->grantStatus.load() == 1;
}

namespace {

YXAddressBookAuthorizationStatus statusOf(const std::shared_ptr<YXAddressBook>& book) {
    // With no address book installed the host cannot grant access.
    return book ? book->authorizationStatus() : YXAddressBookAuthorizationStatus::Restricted;
}

}  // namespace

void YXContactStore::promptContactAccess() {
    YX_LOG("%s", "promptContactAccess");
    if (!impl_->nativeContactsEnabled()) return;
    const YXAddressBookAuthorizationStatus status = statusOf(impl_->deps.addressBook);
    switch (status) {
        case YXAddressBookAuthorizationStatus::NotDetermined: {
            std::weak_ptr<YXContactStore> weak = weak_from_this();
            yx::platform::RunLoop* main = &impl_->mainLoop;
            impl_->deps.addressBook->requestAccess(
                [weak, main](bool granted, std::optional<std::string> /*error*/) {
                    main->post([weak, granted] {
                        auto self = weak.lock();
                        if (!self) return;
                        if (granted) {
                            self->impl_->accessGranted();
                        } else {
                            self->impl_->grantStatus = 0;
                            self->impl_->center.post(
                                contacts::kContactSyncFailedNotification, self.get(),
                                {{kQZReasonPhrase, std::string(contacts::kAccessRefused)}});
                        }
                    });
                });
            break;
        }
        case YXAddressBookAuthorizationStatus::Restricted:
        case YXAddressBookAuthorizationStatus::Denied: {
            // Nothing can be synced: the host learns why instead of a completion.
            impl_->grantStatus = 0;
            const bool restricted = status == YXAddressBookAuthorizationStatus::Restricted;
            impl_->postOnMain(
                contacts::kContactSyncFailedNotification, this,
                {{kQZReasonPhrase, std::string(restricted ? contacts::kAccessRestricted
                                                          : contacts::kAccessDenied)}});
            break;
        }
        case YXAddressBookAuthorizationStatus::Authorized:
            impl_->grantStatus = 1;
            impl_->accessGranted();
            break;
    }
}

void YXContactStore::checkAddressBookAccessWithoutPrompt() {
    if (!impl_->nativeContactsEnabled()) {
        loadLocalContacts();
        return;
    }
    switch (statusOf(impl_->deps.addressBook)) {
        case YXAddressBookAuthorizationStatus::NotDetermined:
            break;
        case YXAddressBookAuthorizationStatus::Restricted:
        case YXAddressBookAuthorizationStatus::Denied:
            impl_->grantStatus = 0;
            break;
        case YXAddressBookAuthorizationStatus::Authorized:
            impl_->grantStatus = 1;
            impl_->accessGranted();
            break;
    }
}

void YXContactStore::Impl::accessGranted() {
    grantStatus = 1;
    owner().loadGroups();
    const bool enabled = nativeContactsEnabled();
    yx::platform::console("%i", enabled ? 1 : 0);
    if (enabled) {
        owner().fetchNativeContacts();
    } else {
        owner().loadLocalContacts();
    }
}

void YXContactStore::Impl::startOver() {
    YX_LOG("contact store: another account, the list starts over");
    std::vector<std::shared_ptr<YXContact>> oldArray;
    contacts::NumberIndex oldMap;
    bool wasCompleted = false;
    {
        // Not completed until the new import ends: the client turning active
        // meanwhile leaves the sync to that import's end.
        LockedLogging lock(contactLock);
        oldArray.swap(contactArray);
        oldMap.swap(contactMap);
        wasCompleted = contactReadCompleted.exchange(false);
    }
    {
        std::lock_guard lock(discoveryLock);
        discoveryIds.clear();
    }
    {
        std::lock_guard lock(blockLock);
        blocksUnderWay.clear();
    }
    owner().loadGroups();
    if (!nativeContactsEnabled()) {
        owner().loadLocalContacts();
    } else if (grantStatus.load() == 1) {
        owner().fetchNativeContacts();
    } else {
        contactReadCompleted = wasCompleted;  // no access: nothing to import
    }
    postOnMain(contacts::kReloadContactsNotification, self);
}

void YXContactStore::loadLocalContacts() {
    // Read and built before the list lock: nothing else of the store is needed
    // under it, and readers wait only for the swap. The list counts as read
    // again once the new one is in.
    impl_->contactReadCompleted = false;
    contacts::ListArena arena;  // each contact and its number: no heap objects of their own
    auto rows = impl_->store.getAllContactsNumbers([&arena] { return arena.make<YXNumber>(); });
    auto previous = std::make_shared<ContactList>();
    std::vector<std::shared_ptr<YXContact>>& array = previous->array;
    contacts::NumberIndex& map = previous->map;
    array.reserve(rows.size());
    // The index takes each number while the row is at hand and is built after
    // the list, in one go (see NumberIndex::add).
    map.reserve(rows.size());
    for (auto& n : rows) {
        auto c = arena.make<YXContact>();
        c->setRecordID(contacts::newRecordID());
        c->setName(std::string());
        c->setSipusername(n->sipusername());
        c->setMobileNumber(n->mobileNumber());
        c->setEmail(n->email());
        map.add(n->number() ? std::string_view(*n->number()) : std::string_view(""), array.size());
        YXContact::Numbers numbers;  // moved in: a braced list would copy the pointer
        numbers.push_back(std::move(n));
        c->setNumbers(std::move(numbers));
        array.push_back(std::move(c));
    }
    map.build();
    {
        LockedLogging lock(impl_->contactLock);
        impl_->contactArray.swap(array);
        impl_->contactMap.swap(map);
        impl_->contactReadCompleted = true;
    }
    // The previous list, now in `previous`, is freed on the background queue:
    // 100k contacts take as long to free as to read, and the caller need not wait.
    impl_->background.post([previous = std::move(previous)]() mutable { previous.reset(); });
    impl_->postOnMain(contacts::kReloadContactsNotification, this);
}

void YXContactStore::fetchNativeContacts() {
    std::weak_ptr<YXContactStore> weak = weak_from_this();
    impl_->background.post([weak] {
        if (auto self = weak.lock()) self->impl_->importAddressBook();
    });
}

namespace {

// What the host's book gave, in its order: each entry with its full name and
// one localized label per number.
struct BookEntry {
    YXAddressBookContact entry;
    std::optional<std::string> name;
    std::vector<std::string> labels;
};

// Reads the whole book (host code: no lock of ours may be held); none when it
// could not be read.
std::optional<std::vector<BookEntry>> readBook(YXAddressBook& book) {
    std::vector<BookEntry> read;
    yx::log::assertNoLockHeld("the address book's enumeration");
    const bool enumerated = book.enumerateContacts([&](const YXAddressBookContact& entry) {
        if (entry.phoneNumbers.empty()) return;
        BookEntry r{entry, book.fullName(entry), {}};
        r.labels.reserve(entry.phoneNumbers.size());
        for (const auto& phone : entry.phoneNumbers)
            r.labels.push_back(book.localizedLabel(phone.label).value_or("phone"));
        read.push_back(std::move(r));
    });
    if (!enumerated) return std::nullopt;
    return read;
}

// What an import leaves to store once its list is in.
struct BookChanges {
    std::vector<std::shared_ptr<YXNumber>> newNumbers;
    // Rows whose delete is on its way while their number is back in the book:
    // added again rather than deleted (the delete's answer leaves such a row).
    std::vector<std::string> backInBook;
};

using StoredNumbers = std::unordered_map<std::string, std::shared_ptr<YXNumber>>;

// The contact list built from the book's entries against the stored rows.
class BookList {
  public:
    BookList(const StoredNumbers& stored, std::string region, bool validate, BookChanges& changes)
        : stored_(stored), region_(std::move(region)), validate_(validate), changes_(changes) {}

    // Lists the entry's contact, unless none of its numbers is left to list.
    void add(BookEntry& r) {
        auto contact = std::make_shared<YXContact>();
        contact->setRecordID(r.entry.identifier);
        contact->setName(std::move(r.name));
        YXContact::Numbers list;
        for (std::size_t i = 0; i < r.entry.phoneNumbers.size(); ++i) {
            std::string candidate = yx::phone::stripNumber(r.entry.phoneNumbers[i].value);
            if (candidate.empty()) continue;  // nothing to list, store or send
            auto n = numberFor(candidate, std::move(r.labels[i]));
            // A number already listed under an earlier contact stays there.
            if (map.contains(candidate) || YXContactStore::Impl::isListedIn(list, candidate))
                continue;
            list.push_back(std::move(n));
        }
        if (list.empty()) return;
        const std::size_t index = array.size();
        for (const auto& n : list) map.emplace(*n->number(), index);
        contact->setNumbers(std::move(list));
        array.push_back(std::move(contact));
    }

    std::vector<std::shared_ptr<YXContact>> array;
    contacts::NumberIndex map;

  private:
    // The number as listed: a stored row's as stored, any other in its held
    // form, which `candidate` becomes.
    std::shared_ptr<YXNumber> numberFor(std::string& candidate, std::string label) {
        auto n = std::make_shared<YXNumber>();
        n->setLabel(std::move(label));
        const YXNumber* row = lookupStored(candidate);
        if (!row) {
            candidate = yx::phone::heldForm(candidate, region_, validate_);
            row = lookupStored(candidate);
        }
        n->setNumber(candidate);
        if (row)
            takeStored(*n, *row, candidate);
        else
            takeNew(n, candidate);
        return n;
    }

    const YXNumber* lookupStored(const std::string& key) const {
        auto it = stored_.find(key);
        return it == stored_.end() ? nullptr : it->second.get();
    }

    void takeStored(YXNumber& n, const YXNumber& row, const std::string& number) {
        contacts::copyStored(n, row);
        if (row.syncStatus() == YXContactSyncStatusPendingDelete &&
            std::find(changes_.backInBook.begin(), changes_.backInBook.end(), number) ==
                changes_.backInBook.end())
            changes_.backInBook.push_back(number);
        n.setType(0);
        n.setSipusername(row.sipusername());
        n.setMobileNumber(row.mobileNumber());
        n.setEmail(row.email());
    }

    void takeNew(const std::shared_ptr<YXNumber>& n, const std::string& number) {
        n->setStatusMessage(std::string());
        n->setSipusername(std::string());
        // One row per number, however many contacts hold it.
        if (newSeen_.insert(number).second) changes_.newNumbers.push_back(n);
    }

    const StoredNumbers& stored_;
    const std::string region_;
    const bool validate_;
    BookChanges& changes_;
    std::unordered_set<std::string> newSeen_;
};

// Under contactLock (the caller's): the list built from `read` replaces the
// one listed.
void replaceListLocked(YXContactStore::Impl& impl, std::vector<BookEntry>& read,
                       BookChanges& changes) {
    std::string region =
        yx::phone::defaultRegionForLoginId(YXSettings::getLoginId().value_or(std::string()));
    const StoredNumbers stored = impl.store.fetchContactRecordsDictionary();
    YX_LOG("fetchNativeContacts after fetch db contacts %zu", stored.size());
    BookList built(stored, std::move(region),
                   !impl.deps.configuration->getDisableContactValidation(), changes);
    for (BookEntry& r : read) built.add(r);
    impl.contactArray = std::move(built.array);
    impl.contactMap.swap(built.map);
    impl.contactReadCompleted = true;
    YX_LOG("fetchNativeContacts read completed %zu map count %zu", impl.contactArray.size(),
           impl.contactMap.size());
}

// After the lock: the import's rows stored in their own writes.
void storeBookChanges(YXDataStore& store, const BookChanges& changes) {
    // Not stored: the next import finds them pending delete again.
    if (!changes.backInBook.empty() && !store.updateSyncStatusForNumbers_withStatus(
                                           changes.backInBook, YXContactSyncStatusPendingAdd))
        YX_LOG("::VUDEVE:: %zu numbers back in the book not marked to add",
               changes.backInBook.size());
    // Not stored: the next sync finds them new again.
    if (!changes.newNumbers.empty() && !store.addMultipleContactRecords(changes.newNumbers))
        YX_LOG("::VUDEVE:: %zu new contacts not stored", changes.newNumbers.size());
    YX_LOG("New Contacts added : %zu", changes.newNumbers.size());
}

void tellBookUnread(YXContactStore::Impl& impl) {
    impl.postOnMain(contacts::kContactSyncFailedNotification, impl.self,
                    {{kQZReasonPhrase, std::string(contacts::kAddressBookReadFailed)}});
}

}  // namespace

// The import: the address book is read first, with no lock of ours held (the
// enumeration, the names and the labels are host code, which may call back
// into this store or wait for a thread that does); the list is then built
// under contactLock (readers wait for it only that long), and new numbers are
// stored in one transaction after the lock is released.
//
// Only a read that succeeded replaces the list: the sync after it removes at
// the service every number the list lacks, so a book that could not be read
// (or none at all) must never pass for an empty one. A failed read keeps the
// previous list, stores nothing and starts no sync.
void YXContactStore::Impl::importAddressBook() {
    YX_LOG("fetchNativeContacts start");
    YXAddressBook* book = deps.addressBook.get();
    if (!book) {
        YX_LOG("fetchNativeContacts: no address book installed; the list stays as it is");
        tellBookUnread(*this);
        return;
    }
    std::optional<std::vector<BookEntry>> read = readBook(*book);
    if (!read) {
        yx::platform::console("error");
        YX_LOG(
            "fetchNativeContacts: the address book could not be read; the list stays as it "
            "is and nothing is synced");
        tellBookUnread(*this);
        return;
    }
    BookChanges changes;
    {
        LockedLogging lock(contactLock);
        replaceListLocked(*this, *read, changes);
    }
    storeBookChanges(store, changes);
    postOnMain(contacts::kReloadContactsNotification, self);
    const std::int64_t state = clientState();
    if (state == 4 || state == 5 || state == 6) owner().doDBUpdateAndServerSyncInBackground();
}

namespace {

// A new number object with every value of `n` (copy() leaves three out).
std::shared_ptr<YXNumber> wholeCopy(const YXNumber& n) {
    auto c = n.copy();
    c->setFavourite(n.favourite());
    c->setFavouriteName(n.favouriteName());
    c->setNativename(n.nativename());
    return c;
}

}  // namespace

void YXContactStore::Impl::patchListed(const std::function<bool(const YXNumber&)>& match,
                                       const std::function<void(YXNumber&)>& change) {
    std::vector<bool> matched;
    for (auto& contact : contactArray) {
        const YXContact::Numbers& numbers = contact->numbers();
        matched.assign(numbers.size(), false);
        bool any = false;
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            matched[i] = match(*numbers[i]);
            any = any || matched[i];
        }
        if (!any) continue;
        YXContact::Numbers fresh;
        fresh.reserve(numbers.size());
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            if (!matched[i]) {
                fresh.push_back(numbers[i]);  // unchanged: shared, it is never written
                continue;
            }
            auto changed = wholeCopy(*numbers[i]);
            change(*changed);
            fresh.push_back(std::move(changed));
        }
        auto replacement = contact->copy();
        replacement->setReferenceIndex(contact->referenceIndex());
        replacement->setNumbers(std::move(fresh));
        contact = std::move(replacement);
    }
}

bool YXContactStore::Impl::isListedIn(const YXContact::Numbers& list, const std::string& number) {
    for (const auto& n : list) {
        if (n->number() == number) return true;
    }
    return false;
}

void YXContactStore::refreshAppUserStatus() {
    YX_LOG("refreshAppUserStatus start");
    const auto stored = impl_->store.fetchContactRecordsDictionary();
    YX_LOG("refreshAppUserStatus after fetch db contacts");
    auto storedRow = [&stored](const YXNumber& n) -> const YXNumber* {
        auto it = stored.find(yx::phone::stripNumber(n.number().value_or(std::string())));
        return it == stored.end() ? nullptr : it->second.get();
    };
    LockedLogging lock(impl_->contactLock);
    impl_->patchListed(
        [&](const YXNumber& n) {
            const YXNumber* row = storedRow(n);
            return row && row->contactStatus() != n.contactStatus();
        },
        [&](YXNumber& n) { n.setContactStatus(storedRow(n)->contactStatus()); });
}

void YXContactStore::refreshContactWithNumber(std::string_view number) {
    const auto row = impl_->store.fetchContactRecord(number);
    YX_LOG("refreshContactWithNumber after fetch db contact");
    if (!row || !row->number()) return;  // no stored row: nothing matches
    LockedLogging lock(impl_->contactLock);
    impl_->patchListed(
        [&](const YXNumber& n) {
            return yx::phone::stripNumber(n.number().value_or(std::string())) == *row->number();
        },
        [&](YXNumber& n) { contacts::copyStored(n, *row); });
}

bool YXContactStore::isValidPhoneNumber_defaultRegion(std::string_view number,
                                                      std::optional<std::string_view> region) {
    return yx::phone::isValidPhoneNumber(number, region);
}

// ---- The list

std::shared_ptr<YXContact> YXContactStore::lookupContactsByNumber(std::string_view number) {
    std::string key(number);
    std::shared_ptr<YXContact> contact;
    {
        LockedLogging lock(impl_->contactLock);
        const std::size_t* position = impl_->contactMap.find(key);
        if (!position && key.find('+') == std::string::npos) {
            key.insert(0, "+");
            position = impl_->contactMap.find(key);
        }
        if (!position) return nullptr;
        contact = impl_->contactArray[*position];
    }
    // The caller's own light copy (sharing the number objects): the index
    // says which number this look-up found, and no other look-up rewrites it
    // under a holder, nor under the chat, call and group lists built from it.
    auto found = contact->copy();
    const auto& numbers = found->numbers();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i]->number() == key) {
            found->setReferenceIndex(static_cast<std::int64_t>(i));
            break;
        }
    }
    return found;
}

std::shared_ptr<YXGroup> YXContactStore::lookupGroupsByID(std::string_view groupID) {
    std::lock_guard lock(impl_->groupLock);
    auto it = impl_->groupMap.find(std::string(groupID));
    return it == impl_->groupMap.end() ? nullptr : it->second;
}

std::int64_t YXContactStore::lookupRecordID(std::string_view recordID) {
    LockedLogging lock(impl_->contactLock);
    for (std::size_t i = 0; i < impl_->contactArray.size(); ++i) {
        if (impl_->contactArray[i]->recordID() == recordID) return static_cast<std::int64_t>(i);
    }
    return -1;
}

namespace {

// A copy of the contact whose number objects are copies too (with the stripped
// text), so that the caller can never race the list's own objects.
std::shared_ptr<YXContact> detachedCopy(const YXContact& c) {
    auto copy = c.copy();
    YXContact::Numbers numbers;
    numbers.reserve(c.numbers().size());
    for (const auto& n : c.numbers()) {
        auto own = wholeCopy(*n);
        if (own->number()) own->setNumber(yx::phone::stripNumber(*own->number()));
        numbers.push_back(std::move(own));
    }
    copy->setNumbers(std::move(numbers));
    return copy;
}

}  // namespace

bool YXContactStore::getContactList_flag(std::vector<std::shared_ptr<YXContact>>& list, bool all) {
    YX_LOG("getContactsList");
    std::vector<std::shared_ptr<YXContact>> result;
    LockedLogging lock(impl_->contactLock);
    YX_LOG("getContactsList after lock %zu", impl_->contactArray.size());
    for (const auto& c : impl_->contactArray) {
        if (all) {
            result.push_back(detachedCopy(*c));
            continue;
        }
        for (const auto& n : c->numbers()) {
            if (n->contactStatus() == YXContactStatusAppUser) {
                result.push_back(detachedCopy(*c));
                break;
            }
        }
    }
    list = std::move(result);
    return true;
}

bool YXContactStore::getfavouriteContactList(std::vector<std::shared_ptr<YXContact>>& list) {
    YX_LOG("getContactsList");
    std::vector<std::shared_ptr<YXContact>> result;
    LockedLogging lock(impl_->contactLock);
    YX_LOG("getContactsList after lock %zu", impl_->contactArray.size());
    for (const auto& c : impl_->contactArray) {
        for (const auto& n : c->numbers()) {
            if (n->favourite() == 1) {
                result.push_back(detachedCopy(*c));
                break;
            }
        }
    }
    list = std::move(result);
    return true;
}

bool YXContactStore::addContactWithID(std::string_view number) {
    return impl_->addById(number, std::nullopt);
}

bool YXContactStore::addContactWithID_sipUsername_mobNumber_email(std::string_view number,
                                                                  std::string_view sipUsername,
                                                                  std::string_view mobileNumber,
                                                                  std::string_view email) {
    return impl_->addById(number, Impl::Extra{std::string(sipUsername), std::string(mobileNumber),
                                              std::string(email)});
}

bool YXContactStore::Impl::addById(std::string_view number, std::optional<Extra> extra) {
    auto contact = std::make_shared<YXContact>();
    contact->setRecordID(contacts::newRecordID());
    contact->setName(std::string());
    auto n = std::make_shared<YXNumber>();
    n->setNumber(std::string(number));
    n->setLabel("custom");
    n->setType(1);
    if (extra) {
        contact->setSipusername(extra->sip);
        contact->setMobileNumber(extra->mobile);
        contact->setEmail(extra->email);
        n->setSipusername(extra->sip);
        n->setMobileNumber(extra->mobile);
        n->setEmail(extra->email);
    }
    const std::string key(number);
    {
        // The check below and the insert are not one step: a second add of the
        // number in between would list it twice and ask the service twice.
        LockedLogging lock(contactLock);
        if (!addsUnderWay.insert(key).second) return true;  // being added right now
    }
    struct Done {
        Impl& impl;
        const std::string& key;
        ~Done() {
            LockedLogging lock(impl.contactLock);
            impl.addsUnderWay.erase(key);
        }
    } done{*this, key};
    if (store.isContactSaved(number)) return true;  // stored already: nothing at all
    n->setStatusMessage(std::string());
    contact->setNumbers({n});
    // The row first, whole: a contact the store cannot keep is not listed,
    // announced or sent, so the user's next try does all of it.
    if (!store.addMultipleContactRecords({n})) {
        YX_LOG("::VUDEVE:: added contact's row not stored: not added");
        return false;
    }
    if (extra && !(store.contactRecord_updateContactSipUsername(number, extra->sip) &&
                   store.contactRecord_updateMobileNumber(number, extra->mobile))) {
        YX_LOG("::VUDEVE:: added contact's numbers not stored: not added");
        if (!store.deleteContactRecord(number))
            YX_LOG("::VUDEVE:: ERROR: added contact's partial row not removed");
        return false;
    }
    {
        LockedLogging lock(contactLock);
        contactMap.assign(key, contactArray.size());
        contactArray.push_back(contact);
    }
    postOnMain(contacts::kReloadContactsNotification, self);
    addContactsToServer({std::string(number)}, {1});
    checkForAppContact(number);
    return true;
}

void YXContactStore::deleteContactWithID(std::string_view number) {
    // Marked first: the delete's answer removes the row only while its delete
    // is still wanted (an import that finds the number again makes it an add).
    if (!impl_->store.contactRecord_updateSyncStatus(number, YXContactSyncStatusPendingDelete))
        YX_LOG("::VUDEVE:: deleted number not marked pending delete: its answer keeps the row");
    impl_->deleteContactFromServer(number);
}

void YXContactStore::updateContact_name(std::string_view, std::string_view) {}
