// Typing, presence, deletions, the disappearing setting and the hand-driven
// clock of yx_chat_client.

#include "Driver.h"

#include <YXChat.h>
#include <yx/RunLoop.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "store/StoreSeams.h"

namespace chat_client {

namespace {

// {"to": number} or {"group": id}.
std::shared_ptr<YXChat> conversation(const json& args) {
    auto chat = args.contains("group")
                    ? YXChat::initForGroup_withDelegate(args.at("group").get<std::string>())
                    : YXChat::initForNumber_withDelegate(args.at("to").get<std::string>());
    if (!chat) throw std::runtime_error("no chat object (is the client built?)");
    return chat;
}

}  // namespace

void addExtrasCommands(std::map<std::string, Command>& c,
                       std::shared_ptr<yx::platform::ManualTimeSource> manualTime) {
    c["typing"] = [](const json& args) {
        conversation(args)->sendTypingStatus(args.value("typing", true));
        done("typing");
    };
    c["presence"] = [](const json& args) {
        conversation(args)->getPresenceStatus();
        done("presence");
    };
    // {"id", "how": "local" | "remote" | "both" | "everyone"}
    c["delete"] = [](const json& args) {
        auto chat = conversation(args);
        const std::string id = args.at("id").get<std::string>();
        const std::string how = args.value("how", std::string("everyone"));
        if (how == "local" || how == "remote")
            chat->deleteChat_forRemote(id, how == "remote");
        else if (how == "both")
            chat->deleteChat(id);
        else
            chat->deleteChatForAllWithChatID_isGroupChat(id, args.contains("group"));
        done("delete");
    };
    c["disappear"] = [](const json& args) {
        const std::string id =
            conversation(args)->setDisappearSettingsOnChatWithTime(args.at("option").get<int>());
        emit({{"event", "result"}, {"cmd", "disappear"}, {"messageId", id}});
    };
    // {"advanceMs"}: moves the store's device clock and the main loop's time
    // source together (only with --manual-clock).
    c["clock"] = [manualTime,
                  skew = std::make_shared<std::chrono::microseconds>(0)](const json& args) {
        if (!manualTime) throw std::runtime_error("not started with --manual-clock");
        const std::chrono::milliseconds by(args.at("advanceMs").get<std::int64_t>());
        *skew += by;
        yx::store::setDeviceClockSkew(*skew);
        manualTime->advance(by);
        done("clock");
    };
}

}  // namespace chat_client
