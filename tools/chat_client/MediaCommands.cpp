// The media commands of yx_chat_client: sends from a local file, and the
// start (download or upload again), suspension, resumption, cancellation and
// state of a message's transfer.

#include "Driver.h"

#include <YXChat.h>
#include <YXChatMedia.h>
#include <YXSettings.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace chat_client {

namespace {

std::shared_ptr<YXChatMedia> mediaFor(const json& args) {
    auto chat = YXChat::initForNumber_withDelegate(args.at("to").get<std::string>());
    if (!chat) throw std::runtime_error("no chat object (is the client built?)");
    return YXChatMedia::forChat(chat);
}

std::optional<std::string> fileNameOf(const json& args) {
    if (!args.contains("fileName") || args["fileName"].is_null()) return std::nullopt;
    return args["fileName"].get<std::string>();
}

void sentIfAny(const std::string& cmd, const std::optional<std::string>& messageId) {
    if (!messageId) throw std::runtime_error("nothing sent (no file?)");
    emit({{"event", "result"}, {"cmd", cmd}, {"messageId", *messageId}});
}

}  // namespace

void addMediaCommands(std::map<std::string, Command>& c) {
    // With "bytes": true the photo goes as the bytes of the file (the data
    // form, with "contentType"), else from the file itself.
    c["photo"] = [](const json& args) {
        const std::filesystem::path path = args.at("path").get<std::string>();
        if (args.value("bytes", false)) {
            std::ifstream in(path, std::ios::binary);
            if (!in) throw std::runtime_error("cannot read " + path.string());
            const std::string bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
            sentIfAny("photo", mediaFor(args)->sendPhoto_fileName_contentType_fromCamera(
                                   bytes, fileNameOf(args),
                                   args.value("contentType", std::string("image/jpeg")), false));
            return;
        }
        sentIfAny("photo",
                  mediaFor(args)->sendPhoto_fileName_fromCamera(path, fileNameOf(args), false));
    };
    c["video"] = [](const json& args) {
        const std::filesystem::path path = args.at("path").get<std::string>();
        sentIfAny("video",
                  mediaFor(args)->sendVideo_fromCamera_fileName(path, false, fileNameOf(args)));
    };
    c["audio"] = [](const json& args) {
        const std::filesystem::path path = args.at("path").get<std::string>();
        sentIfAny("audio", mediaFor(args)->sendAudio_fileName(path, fileNameOf(args)));
    };
    c["file"] = [](const json& args) {
        const std::filesystem::path path = args.at("path").get<std::string>();
        sentIfAny("file", mediaFor(args)->sendFile_fileName(path, fileNameOf(args)));
    };
    // Downloads a received message's file and thumbnail, or uploads an
    // outgoing one again.
    c["fetch"] = [](const json& args) {
        const std::string id = args.at("id").get<std::string>();
        mediaFor(args)->startTransfer(id);
        emit({{"event", "result"}, {"cmd", "fetch"}, {"id", id}});
    };
    // Transfer control of a message's running upload or download.
    const auto control = [](const char* name, auto op) {
        return [name, op](const json& args) {
            const std::string id = args.at("id").get<std::string>();
            auto media = mediaFor(args);
            (void)((*media).*op)(id);
            emit({{"event", "result"},
                  {"cmd", name},
                  {"id", id},
                  {"state", static_cast<std::int64_t>(media->getFileTransferState(id))}});
        };
    };
    c["suspend"] = control("suspend", &YXChatMedia::suspendTransfer);
    c["resume"] = control("resume", &YXChatMedia::resumeTransfer);
    c["cancel"] = control("cancel", &YXChatMedia::cancelTransfer);
    // {"on"}: received photos and videos are also copied to the pictures folder.
    c["saveToRoll"] = [](const json& args) {
        YXSettings::enableSaveToCameraRoll(args.value("on", true));
        done("saveToRoll");
    };
    c["transfer"] = [](const json& args) {
        const std::string id = args.at("id").get<std::string>();
        auto media = mediaFor(args);
        json line{{"event", "result"},
                  {"cmd", "transfer"},
                  {"id", id},
                  {"state", static_cast<std::int64_t>(media->getFileTransferState(id))}};
        if (auto p = media->getProgressForMessage(id)) line["fraction"] = p->fractionCompleted;
        emit(line);
    };
}

}  // namespace chat_client
