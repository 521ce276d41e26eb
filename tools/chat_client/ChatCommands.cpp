// The chat commands of yx_chat_client: each one talks to the YXChat of the
// number under "to" and prints the message id it returns.

#include "Driver.h"

#include <YXChat.h>
#include <YXContact.h>
#include <YXNumber.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace chat_client {

namespace {

// Fills the command map with handlers that each parse one JSON object, get the chat anew through
// chatFor, make one SDK call and print one result line. Required keys are read with at(), so a
// missing key throws before the SDK call and no result line is printed. A null chat ends the
// command in the same way.
std::shared_ptr<YXChat> chatFor(const json& args) {
    auto chat = YXChat::initForNumber_withDelegate(args.at("to").get<std::string>());
    if (!chat) throw std::runtime_error("no chat object (is the client built?)");
    return chat;
}

// An absent key and an explicit null both give nullopt, while "" stays a present, empty text. The
// contains() test must come first, because operator[] on a const json must not be used with a
// missing key.
std::optional<std::string> optionalString(const json& args, const char* key) {
    if (!args.contains(key) || args[key].is_null()) return std::nullopt;
    return args[key].get<std::string>();
}

void sent(const std::string& cmd, const std::string& messageId) {
    emit({{"event", "result"}, {"cmd", cmd}, {"messageId", messageId}});
}

}  // namespace

void addChatCommands(std::map<std::string, Command>& c) {
    c["text"] = [](const json& args) {
        sent("text", chatFor(args)->sendMessage(args.at("text").get<std::string>()));
    };
    // reply, forward and edit: the long form, with its one flag set.
    const auto longForm = [](const char* cmd, bool edit, bool reply, bool forward) {
        // The handler outlives this call, so it copies the flags and the cmd pointer. Only the
        // pointer is copied, which is why cmd has to be a string literal.
        return [=](const json& args) {
            sent(cmd, chatFor(args)
                          ->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                              args.at("text").get<std::string>(), args.value("old", std::string()),
                              edit, reply, forward));
        };
    };
    // The flags run edit, reply, forward, so a reply sets the second one.
    c["reply"] = longForm("reply", false, true, false);
    c["forward"] = longForm("forward", false, false, true);
    c["edit"] = longForm("edit", true, false, false);
    c["location"] = [](const json& args) {
        sent("location", chatFor(args)->sendLocation_latpos_lonpos(optionalString(args, "address"),
                                                                   args.at("lat").get<double>(),
                                                                   args.at("lon").get<double>()));
    };
    // {"name":..., "numbers":[{"number":..., "label":...}, ...]}
    c["contact"] = [](const json& args) {
        YXContact contact;
        contact.setName(optionalString(args, "name"));
        YXContact::Numbers numbers;
        // Without "numbers" the loop runs over an empty array and the contact goes out with its
        // name alone.
        for (const auto& n : args.value("numbers", json::array())) {
            auto number = std::make_shared<YXNumber>();
            number->setNumber(n.at("number").get<std::string>());
            number->setLabel(optionalString(n, "label"));
            numbers.push_back(std::move(number));
        }
        contact.setNumbers(std::move(numbers));
        sent("contact", chatFor(args)->sendContact(contact));
    };
    // {"ids":[...]}: read receipts of received messages, one call for the list.
    c["read"] = [](const json& args) {
        auto chat = chatFor(args);
        const auto ids = args.at("ids").get<std::vector<std::string>>();
        // Exactly one id takes the single-message call; an empty list goes to the list call and
        // reports count 0.
        if (ids.size() == 1)
            chat->sendReadReceipt(ids.front());
        else
            chat->sendReadReceiptForMessages(ids);
        emit({{"event", "result"}, {"cmd", "read"}, {"count", ids.size()}});
    };
}

}  // namespace chat_client
