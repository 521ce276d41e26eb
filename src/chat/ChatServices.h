#pragma once
// What chat objects work with: the SDK's own collaborators, which the
// composition root (or a test) gathers and hands to YXChat. A host never
// builds one, nor sees it: YXChat.h does not name it.

#include <YXClient.h>
#include <YXHistory.h>
#include <YXSessionController.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/ClientStateSource.h"
#include "link/Acknowledgement.h"

class YXChat;
class YXDataStore;
class YXIDGenerator;
namespace yx::platform {
class NotificationCenter;
class RunLoop;
}  // namespace yx::platform
namespace yx::store {
class WriteRetry;
}  // namespace yx::store

namespace yx {

class LoginLife;

// Every pointer must outlive the chat objects. The functions left empty take
// their defaults: no login id, read receipts on, the archive setting off, no
// contact names.
struct ChatServices {
    YXSessionController::RequestSender send;         // the link
    YXIDGenerator* registry = nullptr;               // the transaction registry
    YXDataStore* store = nullptr;                    // the local history
    platform::NotificationCenter* center = nullptr;  // where notifications go
    platform::RunLoop* mainLoop = nullptr;           // the main queue
    YXSessionController* controller = nullptr;       // where chat objects register

    std::function<std::optional<std::string>()> loginId;
    // The user's read-receipt privacy setting (true: receipts are sent).
    std::function<bool()> readReceiptsEnabled;
    // True keeps archived conversations archived when a message arrives.
    std::function<bool()> archiveChatSettingsEnabled;
    // The display name of the contact holding a number, if any.
    std::function<std::optional<std::string>(const std::string& number)> contactName;

    // ---- Media: the media layer resends an unsent media row (never one the
    // user suspended) and starts the downloads still waiting after a login.
    // Empty: media rows and downloads wait.
    std::function<void(YXChat& chat, const YXHistory& row)> retryMediaRow;
    std::function<void(YXChat& chat)> retryPendingDownloads;
    // A media row was stored from a received message: its thumbnail is
    // fetched, and its file when automatic download is on.
    std::function<void(YXChat& chat, const std::string& messageID)> receivedMedia;
    // Empty reads as not logged in.
    ClientStateSource clientState;
    // The current login: what a chat, media or status object started ends
    // with it (no sends, stores or announcements after it). Null: one login
    // for good.
    std::shared_ptr<LoginLife> life;
    // True while the account's group pull has not ended (it stores the groups
    // the user is a member of; a new install's, or after another account's
    // wipe). Empty: no pull is waited for.
    std::function<bool()> groupPullPending;
    // Where a received record the store could not write is kept and stored
    // again while the link stays up (it ends with the login). Null: it waits
    // for the service's next delivery.
    std::shared_ptr<store::WriteRetry> inboundRetry;
    // Where an answer to a request of ours (the user's own deletion for
    // everyone) whose writes failed is kept and applied once the store writes
    // again: the service never sends an answer twice. It is the account's: a
    // logout keeps it, another account's login ends it. Null: such an answer
    // is logged and lost.
    std::shared_ptr<store::WriteRetry> answerRetry;
    // The link's sendAcknowledgement; null: acknowledgements go to `send`
    // (a test's fake link).
    AcknowledgementSender acknowledge;
};

}  // namespace yx
