#pragma once
// How the SDK's own code and tests make SMS sessions over services they
// gathered (the composition root's session factory, the tests). A host gets
// its sessions with YXSms::initForNumber_withDelegate.

#include <YXSms.h>

#include <memory>
#include <string>
#include <string_view>

namespace yx {
struct SmsServices;
}  // namespace yx

// What only the SDK's factory holds: what a new session is made of.
struct YXSms::ConstructionKey {
    const yx::SmsServices& services;
    std::string number;
    std::weak_ptr<YXSmsDelegate> delegate;
};

namespace yx::sms {

class SmsFactory {
  public:
    // A new session, not registered anywhere. Only constructs (safe inside the
    // session controller's factory).
    static std::shared_ptr<YXSms> create(const SmsServices& services, std::string number,
                                         std::weak_ptr<YXSmsDelegate> delegate = {});

    // The session registered for `number` in the services' controller, else a
    // new one registered under it (in one step). Null for an empty number or a
    // missing controller.
    static std::shared_ptr<YXSms> forNumber(const SmsServices& services, std::string_view number,
                                            std::weak_ptr<YXSmsDelegate> delegate = {});
};

}  // namespace yx::sms
