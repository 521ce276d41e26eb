#pragma once
// What an SMS session works with: the SDK's own collaborators, which the
// composition root (or a test) gathers and hands to the session factory
// (SmsFactory.h). A host never builds one; YXSms.h names it only by declaration.

#include <YXSessionController.h>

class YXDataStore;
class YXIDGenerator;
namespace yx::platform {
class NotificationCenter;
class RunLoop;
}  // namespace yx::platform

namespace yx {

// Every pointer must outlive the sessions.
struct SmsServices {
    YXSessionController::RequestSender send;         // the link
    YXIDGenerator* registry = nullptr;               // the transaction registry
    YXDataStore* store = nullptr;                    // the local history
    platform::NotificationCenter* center = nullptr;  // where notifications go
    platform::RunLoop* mainLoop = nullptr;           // the main queue
    YXSessionController* controller = nullptr;       // where sessions register
};

}  // namespace yx
