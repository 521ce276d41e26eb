// The group commands of yx_chat_client: operations on the SDK's contact store
// ("group" names the group id), group texts through the group's YXChat, and the
// groups as the local store lists them.

#include "Driver.h"

#include <YXChat.h>
#include <YXContactStore.h>
#include <YXDataStore.h>
#include <YXGroup.h>
#include <YXKeys.h>
#include <YXNumber.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace chat_client {

namespace {

// Fills the command map with group handlers that work in two ways. Changes to a group go to the
// shared contact store, and apart from adminsOnly their result line is printed by the completion
// callback, with "error" null on success. The other commands print their line themselves before
// they return. Callbacks own copies of the command and group names, so they do not depend on the
// args object still being there when they run.
std::shared_ptr<YXContactStore> contacts() {
    auto store = YXContactStore::sharedInstance();
    if (!store) throw std::runtime_error("no contact store (is the client built?)");
    return store;
}

// Throws when "group" is missing or not a string, so commands that need a group stop before their
// SDK call.
std::string groupOf(const json& args) {
    return args.at("group").get<std::string>();
}

// A null pointer becomes JSON null. Otherwise the fields are copied into the JSON value, so the
// result does not refer to the error object afterwards.
json errorJson(const YXError* error) {
    if (!error) return nullptr;
    return {{"domain", error->domain}, {"code", error->code}, {"description", error->description}};
}

// The result line of an operation whose callback carries an error alone.
YXContactStore::GroupHandler done(std::string cmd, std::string group) {
    // Nothing is printed here; the line appears when the store calls the returned closure. The
    // strings are moved into it, so it can be kept after the command has returned. The two
    // parameters set this overload apart from the one-argument done() of Driver.h, which prints at
    // once.
    return [cmd = std::move(cmd), group = std::move(group)](const YXError* error) {
        emit({{"event", "result"}, {"cmd", cmd}, {"group", group}, {"error", errorJson(error)}});
    };
}

std::shared_ptr<YXChat> groupChat(const json& args) {
    auto chat = YXChat::initForGroup_withDelegate(groupOf(args));
    if (!chat) throw std::runtime_error("no chat object (is the client built?)");
    return chat;
}

// "members" holds the phone numbers only and does not show who is an admin; the groups command
// looks that up separately.
json groupJson(const YXGroup& g) {
    return {{"id", g.groupID()},
            {"name", g.name()},
            {"description", g.groupDescription()},
            {"members", g.phoneNumbers()},
            {"status", g.groupStatus()},
            {"access", g.accessStatus()}};
}

}  // namespace

void addGroupCommands(std::map<std::string, Command>& c) {
    // {"name","description"}: the result carries the new id as "group".
    c["createGroup"] = [](const json& args) {
        // The group is created without a photo: nullopt for the picture and an empty content type.
        // An omitted description is sent as an empty string.
        contacts()->createGroup_withDescription_andPhoto_contentType_completionHandler(
            args.at("name").get<std::string>(), args.value("description", std::string()),
            std::nullopt, "", [](const YXResponse* response, const YXError* error) {
                // "error" is present in every line, but "group" only when there is a response, so
                // a reader must allow for the key being absent.
                json line{{"event", "result"}, {"cmd", "createGroup"}, {"error", errorJson(error)}};
                if (response) {
                    // Both steps can give null: the key may not be in the response, or its value
                    // may not be a string. Either case prints "group" as "".
                    const auto* id = yx::find(*response, kQZGroupID);
                    const std::string* text = id ? id->stringPtr() : nullptr;
                    line["group"] = text ? *text : std::string();
                }
                emit(line);
            });
    };
    // {"group","numbers":[...]}
    c["addMembers"] = [](const json& args) {
        // The whole list is built before the store is called, so one entry that is not a string
        // throws and no member is added.
        std::vector<std::shared_ptr<YXNumber>> members;
        for (const auto& n : args.at("numbers")) {
            auto number = std::make_shared<YXNumber>();
            number->setNumber(n.get<std::string>());
            members.push_back(std::move(number));
        }
        contacts()->updateGroup_addMembers_completionHandler(groupOf(args), std::move(members),
                                                             done("addMembers", groupOf(args)));
    };
    c["removeMember"] = [](const json& args) {
        contacts()->updateGroup_removeMember_completionHandler(groupOf(args),
                                                               args.at("number").get<std::string>(),
                                                               done("removeMember", groupOf(args)));
    };
    c["makeAdmin"] = [](const json& args) {
        contacts()->updateGroup_addAdmin_completionHandler(
            groupOf(args), args.at("number").get<std::string>(), done("makeAdmin", groupOf(args)));
    };
    // {"group","on":true}: only admins may post. No callback: the result says it was sent.
    c["adminsOnly"] = [](const json& args) {
        // The command states the restriction and the SDK call the permission, hence the negation:
        // "on": true passes allow = false. The printed "on" keeps the command's sense.
        const bool on = args.value("on", true);
        contacts()->allowUsersToPostMessageWithGroupID_allow(groupOf(args), !on);
        emit({{"event", "result"}, {"cmd", "adminsOnly"}, {"group", groupOf(args)}, {"on", on}});
    };
    // {"group","name","description"}
    c["renameGroup"] = [](const json& args) {
        // The name is required. Leaving out the description passes an empty string, so the call
        // cannot tell "not given" from "cleared"; give the current text again to keep it.
        contacts()->updateGroup_withName_description_photoUrl_completionHandler(
            groupOf(args), args.at("name").get<std::string>(),
            args.value("description", std::string()), std::nullopt,
            done("renameGroup", groupOf(args)));
    };
    c["leaveGroup"] = [](const json& args) {
        // This callback also receives the request, so the closure from done() does not fit its
        // signature and the same line is built by hand.
        contacts()->leaveGroup_completionHandler(
            groupOf(args), [group = groupOf(args)](const YXRequest&, const YXError* error) {
                emit({{"event", "result"},
                      {"cmd", "leaveGroup"},
                      {"group", group},
                      {"error", errorJson(error)}});
            });
    };
    c["deleteGroup"] = [](const json& args) {
        contacts()->deleteGroup_completionHandler(groupOf(args),
                                                  done("deleteGroup", groupOf(args)));
    };
    // The active groups; {"group"} adds that group's admins as the store maps them.
    c["groups"] = [](const json& args) {
        json list = json::array();
        for (const auto& g : contacts()->getGroups()) list.push_back(groupJson(*g));
        json line{{"event", "result"}, {"cmd", "groups"}, {"groups", list}};
        // Here "group" is optional and only adds to the output; the full list is printed either
        // way.
        if (args.contains("group")) {
            // Starting from an empty array makes "admins" [] when the group is not found or has no
            // admin with a number.
            json admins = json::array();
            // The admins come from the data store, not the contact store that gave the list above.
            // Each number of an admin is added on its own, so an admin with two numbers gives two
            // entries.
            if (auto g = YXDataStore::sharedInstance().fetchGroup(groupOf(args)))
                for (const auto& member : g->memberContacts())
                    if (member && member->isAdmin())
                        for (const auto& n : member->numbers())
                            if (n && n->number()) admins.push_back(*n->number());
            line["admins"] = admins;
        }
        emit(line);
    };
    // {"group","text"}
    c["groupText"] = [](const json& args) {
        // The message is sent while the line is being built, so if sending throws, no result is
        // printed.
        emit({{"event", "result"},
              {"cmd", "groupText"},
              {"messageId", groupChat(args)->sendMessage(args.at("text").get<std::string>())}});
    };
    // {"group","ids":[...]}: read receipts of received group messages.
    c["groupRead"] = [](const json& args) {
        auto chat = groupChat(args);
        const auto ids = args.at("ids").get<std::vector<std::string>>();
        // One id uses the single call; none or several go to the list call.
        if (ids.size() == 1)
            chat->sendReadReceipt(ids.front());
        else
            chat->sendReadReceiptForMessages(ids);
        // Counts the ids given, repeats included: ["a","b","a"] reports 3. It does not confirm
        // that receipts were delivered.
        emit({{"event", "result"}, {"cmd", "groupRead"}, {"count", ids.size()}});
    };
}

}  // namespace chat_client
