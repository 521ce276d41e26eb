/*
 * Wires a controller and the SMS services together so that a test can feed in messages and see
 * what comes out. Requests from the sessions and from the controller land in one locked list, in
 * the order they were made, and notifications in another. Work queued for the main loop waits
 * until a test calls pump, and takeSent empties the list of requests for the next step.
 */
#pragma once
// An SMS session's world: a store in a temporary folder, a registry, a
// controller, a main loop pumped by hand and the requests the link was given.

#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXSessionController.h>
#include <YXSms.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <memory>
#include <string>
#include <vector>

#include "SMS/SmsFactory.h"
#include "SMS/SmsServices.h"
#include "link/YXIDGenerator.h"
#include "store/StoreFixture.h"

namespace yx::test {

class SmsFixture : public yx::store::test::StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        services.send = [this](const YXRequest& r) {
            std::lock_guard lock(sentMutex);
            sent.push_back(r);
        };
        services.registry = &registry;
        services.store = store.get();
        services.center = &center;
        services.mainLoop = &mainLoop;
        services.controller = &controller;
        // The factory reads services when a session is opened, not here, so a test may still
        // change them after SetUp.
        controller.setSmsFactory([this](const std::string& number) {
            return yx::sms::SmsFactory::create(services, number);
        });
        observe(kYXSMSNotification);
        observe(kYXSMSDeliveryNotification);
    }

    void observe(const char* name) {
        observers.emplace_back(
            center, center.addObserver(name, [this](const auto& n) { posted.push_back(n); }));
    }

    void pump() {
        while (mainLoop.runOnce()) {
        }
    }

    std::vector<YXRequest> takeSent() {
        std::lock_guard lock(sentMutex);
        return std::exchange(sent, {});
    }

    // Members are destroyed in reverse order: the observers go first, before the list they write
    // to, and the store outlasts the services that point to it.
    yx::platform::RunLoop mainLoop{"sms-main"};
    YXIDGenerator registry{mainLoop};
    std::mutex sentMutex;
    std::vector<YXRequest> sent;
    YXSessionController controller{registry, [this](const YXRequest& r) {
                                       std::lock_guard lock(sentMutex);
                                       sent.push_back(r);
                                   }};
    std::unique_ptr<YXDataStore> store;
    yx::SmsServices services;
    std::vector<yx::platform::Notification> posted;
    std::vector<yx::platform::ScopedObserver> observers;
};

}  // namespace yx::test
