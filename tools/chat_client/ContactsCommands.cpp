// The SMS and address-book commands of yx_chat_client: SMS through the
// number's SMS session, and the contact store's list, import and permission.

#include "Driver.h"

#include <YXContact.h>
#include <YXContactStore.h>
#include <YXNumber.h>
#include <YXSms.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace chat_client {

namespace {

std::shared_ptr<YXContactStore> contactStore() {
    auto store = YXContactStore::sharedInstance();
    if (!store) throw std::runtime_error("no contact store (is the client built?)");
    return store;
}

json contactJson(const YXContact& c) {
    json numbers = json::array();
    for (const auto& n : c.numbers())
        numbers.push_back({{"number", n->number().value_or("")},
                           {"label", n->label().value_or("")},
                           {"contactStatus", n->contactStatus()}});
    return {
        {"id", c.recordID().value_or("")}, {"name", c.name().value_or("")}, {"numbers", numbers}};
}

}  // namespace

void addContactsCommands(std::map<std::string, Command>& c) {
    // {"to", "text", "did"}: an SMS to the number, sent from the DID number.
    c["sms"] = [](const json& args) {
        const std::string to = args.at("to").get<std::string>();
        auto sms = YXSms::initForNumber_withDelegate(to);
        if (!sms) throw std::runtime_error("no SMS session (is the client built?)");
        const std::string id = sms->sendSMS_toNumber_withDIDNumber(
            args.at("text").get<std::string>(), to, args.at("did").get<std::string>());
        emit({{"event", "result"}, {"cmd", "sms"}, {"smsId", id}});
    };
    // The address book's state as the contact store sees it.
    c["addressBook"] = [](const json&) {
        auto store = contactStore();
        emit({{"event", "result"},
              {"cmd", "addressBook"},
              {"granted", store->isAccessGrantedForContacts()},
              {"grantStatus", store->grantStatus()},
              {"completed", store->contactReadCompleted()},
              {"count", store->contactCount()}});
    };
    // Asks for access (answered by "ContactSyncCompletedNotification" after a
    // sync, or "ContactSyncFailedNotification").
    c["promptContacts"] = [](const json&) {
        contactStore()->promptContactAccess();
        emit({{"event", "result"}, {"cmd", "promptContacts"}});
    };
    // Reads the address book again (then syncs, when logged in).
    c["importContacts"] = [](const json&) {
        contactStore()->fetchNativeContacts();
        emit({{"event", "result"}, {"cmd", "importContacts"}});
    };
    // {"number"}: blocks or unblocks the number; the result comes with the
    // service's answer, "error" the return code of a refusal (null on success).
    for (const bool block : {true, false}) {
        const std::string name = block ? "block" : "unblock";
        c[name] = [name, block](const json& args) {
            const std::string number = args.at("number").get<std::string>();
            auto handler = [name, number](const YXError* error) {
                emit({{"event", "result"},
                      {"cmd", name},
                      {"number", number},
                      {"error", error ? json(error->code) : json(nullptr)}});
            };
            if (block)
                contactStore()->blockContact_completionHandler(number, handler);
            else
                contactStore()->unblockContact_completionHandler(number, handler);
        };
    }
    // {"all": true}: every listed contact; false: those with an app user's number.
    c["contacts"] = [](const json& args) {
        std::vector<std::shared_ptr<YXContact>> list;
        contactStore()->getContactList_flag(list, args.value("all", true));
        json out = json::array();
        for (const auto& contact : list) out.push_back(contactJson(*contact));
        emit({{"event", "result"}, {"cmd", "contacts"}, {"contacts", out}});
    };
}

}  // namespace chat_client
