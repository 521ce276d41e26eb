#pragma once
// Building a contact store from its collaborators: the composition root passes
// the real ones, tests pass fakes.

#include <YXAddressBook.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXContactStore.h>
#include <YXDataStore.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>
#include <yx/Value.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "client/ClientStateSource.h"
#include "contacts/GroupPhotoTransfer.h"
#include "link/Acknowledgement.h"
#include "link/LoginLife.h"
#include "store/FileDownloads.h"
#include "store/WriteRetry.h"

class ContactResponseDelegate;
class YXIDGenerator;

namespace yx::contacts {

struct ContactStoreCollaborators {
    YXDataStore* store = nullptr;       // required
    YXIDGenerator* registry = nullptr;  // required
    // Hands a request to the link (its sendAsyncRequest); required.
    std::function<void(const YXRequest&)> send;
    // The link's sendAcknowledgement; null: acknowledgements go to `send`
    // (a test's fake link).
    yx::AcknowledgementSender acknowledge;
    // Null: the default centre, RunLoop::main(), BackgroundQueue::global().
    yx::platform::NotificationCenter* center = nullptr;
    yx::platform::RunLoop* mainLoop = nullptr;
    yx::platform::BackgroundQueue* background = nullptr;
    // Null: the address book counts as restricted.
    std::shared_ptr<YXAddressBook> addressBook;
    // Null: profile pictures are never fetched (their rows stay pending).
    std::shared_ptr<yx::store::FileDownloads> downloads;
    // Null: group photos are neither uploaded nor downloaded (requests go
    // without a photo; downloads end as failed).
    std::shared_ptr<GroupPhotoTransfer> groupPhotos;
    // Required; switches are read at every use.
    const YXConfiguration* configuration = nullptr;
    // Where an answer whose writes failed is kept and applied again once the
    // store writes (it ends with the login). Null: the operation's handler
    // hears of the failure instead.
    std::shared_ptr<yx::store::WriteRetry> answerRetry;
    // The current login: what one login started (a kept answer, a photo
    // upload) neither writes nor sends under the next. Null: one login for good.
    std::shared_ptr<yx::LoginLife> life;
    // Where "profile", "data" and "recordings" are made.
    std::filesystem::path documents;

    // Hooks the composition root fills (each may stay empty).
    ClientStateSource clientState;
    std::function<std::map<std::string, std::shared_ptr<YXGroup>>()> fetchGroupMap;
    std::function<void()> pullGroups;  // the group pull started when the client turns active
    // Records a conversation's mute option and expiry (seconds since 1970);
    // false when it could not be stored.
    std::function<bool(std::string_view remoteId, std::int64_t option, double expiry)> recordMute;
};

class ContactStoreFactory {
  public:
    // Creates the store: makes the folders, installs the "AppStateNotification"
    // observer, installs itself as the local store's contact directory, and
    // checks the address-book permission without asking (which may load the list).
    static std::shared_ptr<YXContactStore> make(ContactStoreCollaborators collaborators);
    // Another account signed in and the local store was wiped: the list, its
    // marks and the groups held in memory go; the address book is imported
    // again (whose end syncs once the client is active).
    static void startOver(YXContactStore& store);
    // The link's contact delegate for `store` (holds it weakly).
    static std::shared_ptr<ContactResponseDelegate> delegateFor(
        const std::shared_ptr<YXContactStore>& store);
};

}  // namespace yx::contacts
