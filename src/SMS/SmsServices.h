#pragma once
// What an SMS session works with: the SDK's own collaborators, which the
// composition root (or a test) gathers and hands to the session factory
// (SmsFactory.h). A host never builds one; YXSms.h names it only by declaration.

#include <YXSessionController.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/Acknowledgement.h"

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

// Every pointer must outlive the sessions.
struct SmsServices {
    YXSessionController::RequestSender send;         // the link
    YXIDGenerator* registry = nullptr;               // the transaction registry
    YXDataStore* store = nullptr;                    // the local history
    platform::NotificationCenter* center = nullptr;  // where notifications go
    platform::RunLoop* mainLoop = nullptr;           // the main queue
    YXSessionController* controller = nullptr;       // where sessions register
    // The link's sendAcknowledgement; null: acknowledgements go to `send`
    // (a test's fake link).
    AcknowledgementSender acknowledge;
    // Where a received SMS the store could not write is kept and stored
    // again while the link stays up (it ends with the login). Null: it waits
    // for the service's next delivery.
    std::shared_ptr<store::WriteRetry> inboundRetry;
    // Where the mark an answer could not write is kept and written again once
    // the store writes (the account's: the service never sends an answer
    // again). Null: the answer is logged and its row stays as it was.
    std::shared_ptr<store::WriteRetry> answerRetry;
    // The form a number from outside is held in: the contacts' normalisation
    // (white space, brackets, dashes and control characters dropped, then the
    // E.164 form of a valid number), so that one sender is one conversation
    // however it is written. None: the number holds nothing. Empty: numbers
    // are kept as written (a test's).
    std::function<std::optional<std::string>(std::string_view)> heldNumber;
};

}  // namespace yx
