// yx_chat_client: one SDK client in a process of its own, driven line by line.
// End-to-end tests and the demo run several of them against one relay, so that
// each client has its own shared instances, settings and SQLite store.
//
//   yx_chat_client --config FILE --login ID --password TEXT --documents DIR [--verbose]
//                  [--manual-clock] [--call-ice-address ADDRESS] [--call-test-tone HZ]
//
// FILE is the SDK's configuration (a property list); DIR receives the store,
// settings and caches (it is created when missing). The client logs in at once.
//
// Standard output carries only JSON objects, one per line:
//   {"event":"notification","name":...,"userInfo":{...}}   every notification posted
//   {"event":"result","cmd":...,...}                        a command's result
//   {"event":"error","cmd":...,"message":...}               a command refused
// Commands come on standard input, one JSON object per line, {"cmd":...}:
//   login {"login","password"}: without them the account of the command line
//   logout | quit | row {"id"}
//   settings: the account's own settings (history-sync flags, receipts, status
//     privacy, mute all, display name, status text, profile image)
//   password {"password"} | profileText {"name","status"}: a password or profile
//     change; the result comes with the operation's end
//   rows {"to","limit"}: the conversation's rows, oldest first (messages, notices, call entries)
//   callRows {"to","limit"}: the number's call rows, newest first
//   syncHistory: fetches the call and chat history (the result when both have ended)
//   text {"to","text"} | reply {"to","text","old"} | forward {"to","text"}
//   edit {"to","text","old"} | location {"to","address","lat","lon"}
//   contact {"to","name","numbers":[{"number","label"}]} | read {"to","ids":[...]}
//   createGroup {"name","description"} | addMembers {"group","numbers":[...]}
//   removeMember {"group","number"} | makeAdmin {"group","number"}
//   adminsOnly {"group","on"} | renameGroup {"group","name","description"}
//   leaveGroup {"group"} | deleteGroup {"group"} | groups {"group"?}
//   groupText {"group","text"} | groupRead {"group","ids":[...]}
// A group operation's result carries "group" and "error" (null on success).
//   photo | video | audio | file {"to","path","fileName"} | fetch {"to","id"}
//     (photo with "bytes": true and "contentType" sends the file's bytes)
//   profile {"path","contentType"}: the user's profile photo (the result carries "code")
//   transfer {"to","id"} | suspend {"to","id"} | resume {"to","id"} | cancel {"to","id"}
//   saveToRoll {"on"}: received photos and videos are copied to XDG_PICTURES_DIR
//   typing {"to"|"group","typing"} | presence {"to"}
//   delete {"to"|"group","id","how":"local"|"remote"|"both"|"everyone"}
//   disappear {"to"|"group","option"} | clock {"advanceMs"} (with --manual-clock)
//   statusPost {"text"} or {"kind","path","caption"} | statusList {"own"}
//   statusPosts {"member"} | statusView {"group","id"} | statusViewers {"id"}
//   statusDelete {"group","id"} | statusGroups | statusContacts {"numbers"}
//   statusPrivacy {"privacy","numbers"} | readReceipts {"on"}
//   sms {"to","text","did"} (result "smsId") | contacts {"all"} | importContacts
//   promptContacts | addressBook (access, whether the list is read, its size)
//   block {"number"} | unblock {"number"}: the result carries "error" (null on success)
// The address book is the one the configuration names (YXNativeContactsEnabled,
// YXAddressBookPath).
// A sending command's result carries the new message id as "messageId".
// Calls (one at a time; the newest incoming call is the current one):
//   call {"to","video"} | answer {"video"} | decline {"code","reason"} | ring {"busy"}
//   hold | unhold | dtmf {"digit"} or {"tones","duration","gap"} | mute {"media","on"}
//   (call and answer also take "view": [width, height], the video views' container)
//   record {"on"} | end {"reason"} | stats {"tones":[Hz...]}
//   diskFull {"on"}: this process's files may not grow (every store write fails) or may again
//   busyWaits: how many store statements waited for another connection's lock ("count")
//   memory: SQLite's memory now and at its highest ("sqliteBytes", "sqliteHighestBytes"),
//     its page cache ("sqlitePageCacheBytes", "sqlitePageCacheHighestBytes") and the heap
//     ("mallocInUseBytes", "mallocFreeBytes"), and the census ("census": threads made, and
//     per malloc arena its address, bytes from the system, free, resident and threads)
//   trim: malloc hands its free pages back to the system
//   callrow {"id"}: the call row's status, direction and times (milliseconds)
//   pending: the kinds of the requests still waiting for an answer ("kinds")
//   pstn {"to"}: a telephone call | callinfo: its DID number and media server
//   media: the call's media counts | watchAudio {"timeoutMs"}: prints
//     {"event":"firstAudio","at":ns} when the call's first decoded far-end audio has
//     come (the SDK's notification; monotonic clock)
//   uploadRecordings: uploads the call recordings whose rows wait for it
//   {"event":"call","what":...,"callId":...,"state":...}   incoming calls, delegate calls
// Their results carry the operation's return code as "code".
// The SDK's own console lines go to standard error (with --verbose its log too).

#include <YXApplication.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include "Driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace chat_client {

namespace {
std::mutex outputMutex;
}  // namespace

void emit(const json& line) {
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
    std::lock_guard lock(outputMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace chat_client

namespace {

using chat_client::Command;
using chat_client::emit;
using chat_client::json;
using chat_client::optionalJson;
using chat_client::outputMutex;

json toJson(const yx::Value& v) {
    using K = yx::Value::Kind;
    switch (v.kind()) {
        case K::Null:
            return nullptr;
        case K::Bool:
            return *v.asBool();
        case K::Int: {
            const auto* n = v.intPtr();
            if (!n->isSigned) return *v.asUInt64();
            return *v.asInt64();
        }
        case K::Double:
            return *v.asDouble();
        case K::String:
            return *v.stringPtr();
        case K::Bytes:
            return v.bytesPtr()->size();  // the length is enough here
        case K::List: {
            json out = json::array();
            for (const auto& item : *v.listPtr()) out.push_back(toJson(item));
            return out;
        }
        case K::Dictionary: {
            json out = json::object();
            for (const auto& [key, item] : *v.dictPtr())
                out[key] = yx::isSecretRequestKey(key) ? json("<redacted>") : toJson(item);
            return out;
        }
        case K::Handler:
            return "<handler>";
    }
    return nullptr;
}

// Credentials (the login answer's storage key and secret among them) never
// reach the output: it ends up in terminals and test logs.
json toJson(const yx::Dictionary& d) {
    json out = json::object();
    for (const auto& [key, item] : d)
        out[key] = yx::isSecretRequestKey(key) ? json("<redacted>") : toJson(item);
    return out;
}

struct Arguments {
    std::filesystem::path config;
    std::string login;
    std::string password;
    std::filesystem::path documents;
    bool verbose = false;
    // The main loop runs on a time source that only the clock command moves.
    std::shared_ptr<yx::platform::ManualTimeSource> manualTime;
    std::string callIceAddress;  // ICE on this local address only
    std::string callTestToneHz;  // calls capture this tone (and a test pattern) instead
                                 // of a microphone (and a camera)
};

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s --config FILE --login ID --password TEXT --documents DIR "
                 "[--verbose] [--manual-clock] [--call-ice-address ADDRESS] "
                 "[--call-test-tone HZ]\n",
                 self);
    return 2;
}

// Where the process keeps what the SDK writes: all under the documents folder.
void preparePaths(const Arguments& a) {
    namespace fs = std::filesystem;
    fs::create_directories(a.documents);
    const fs::path resources = a.documents / ".resources";
    fs::create_directories(resources);
    // Only the SDK's folders beside it: tests read every mode below the documents folder.
    fs::permissions(resources, fs::perms::owner_all, fs::perm_options::replace);
    // The configuration may hold the on-premises secret: the copy is made 0600
    // from the start, whatever the umask and whatever mode the original has.
    std::ifstream in(a.config, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + a.config.string());
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const fs::path copy = resources / YXConfiguration::kFileName;
    fs::remove(copy);
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + copy.string());
    // Settings go under the documents folder, and the session's keyring is left
    // alone (the settings file then holds the password, mode 0600).
    ::setenv("XDG_CONFIG_HOME", (a.documents / ".config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    yx::platform::Paths::setApplicationId("ChatClient");
    yx::platform::Paths::setResources(resources);
    yx::platform::Paths::setDocuments(a.documents);
    yx::platform::Paths::setCaches(a.documents / ".caches");
}

YXCompletionHandler resultOf(std::string cmd) {
    return [cmd = std::move(cmd)](const yx::Dictionary& response, const yx::Error* error) {
        json line{{"event", "result"}, {"cmd", cmd}, {"response", toJson(response)}};
        if (error)
            line["error"] = {{"domain", error->domain},
                             {"code", error->code},
                             {"description", error->description}};
        emit(line);
    };
}

json rowJson(const YXHistory& h) {
    return {{"id", optionalJson(h.messageID())},
            {"number", optionalJson(h.remoteNumber())},
            {"member", optionalJson(h.memberNumber())},
            {"status", h.status()},
            {"direction", h.direction()},
            {"data", optionalJson(h.data())},
            {"recordType", h.recordType()},
            {"msgStatus", h.msgStatus()},
            {"oldChatID", optionalJson(h.oldChatID())},
            {"lat", h.latpos()},
            {"lon", h.lonpos()},
            {"transferStatus", h.transferStatus()},
            {"thumbnailStatus", h.thumbnailStatus()},
            {"localPath", optionalJson(h.localPath())},
            {"thumbnail", optionalJson(h.thumbnailPath())},
            {"fileName", optionalJson(h.fileName())}};
}

std::map<std::string, Command> commands(const Arguments& a) {
    std::map<std::string, Command> c;
    // Another account's id and password switch accounts the way a user does:
    // a logout first, then this login (which wipes the last account's store).
    c["login"] = [&a](const json& args) {
        YXClient::sharedInstance().login_withPassword_completionHandler(
            args.value("login", a.login), args.value("password", a.password), resultOf("login"));
    };
    c["password"] = [](const json& args) {
        YXClient::sharedInstance().updatePassword_completionHandler(
            args.at("password").get<std::string>(), resultOf("password"));
    };
    // A name and status text without a photo (the content type is a photo's,
    // which the client asks for in every case).
    c["profileText"] = [](const json& args) {
        const auto text = [&](const char* key) {
            return args.contains(key) ? std::optional<std::string>(args[key].get<std::string>())
                                      : std::nullopt;
        };
        YXClient::sharedInstance()
            .setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
                text("name"), text("status"), std::nullopt, std::string("image/jpeg"), false,
                resultOf("profileText"));
    };
    c["settings"] = [](const json&) {
        emit({{"event", "result"},
              {"cmd", "settings"},
              {"chatHistorySynced", YXSettings::isChatHistorySyncCompleted()},
              {"callHistorySynced", YXSettings::isCallHistorySyncCompleted()},
              {"readReceipts", YXSettings::getReadReceiptsPrivacyControl()},
              {"statusPrivacy", YXSettings::getStatusPrivacy()},
              {"muteAll", YXSettings::getMuteAllNotificationStatus()},
              {"displayName", optionalJson(YXSettings::getDisplayName())},
              {"statusText", optionalJson(YXSettings::getStatusText())},
              {"profileImage", optionalJson(YXSettings::getProfileImagePath())}});
    };
    c["profile"] = [](const json& args) {
        const std::string path = args.at("path").get<std::string>();
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + path);
        yx::Bytes photo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const YXReturnCode code =
            YXClient::sharedInstance()
                .setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
                    std::nullopt, std::nullopt, std::move(photo),
                    args.value("contentType", std::string("image/jpeg")), false, nullptr);
        emit({{"event", "result"}, {"cmd", "profile"}, {"code", static_cast<std::int64_t>(code)}});
    };
    c["logout"] = [](const json&) {
        YXClient::sharedInstance().logoutWithCompletionHandler(resultOf("logout"));
    };
    c["rows"] = [](const json& args) {
        const std::string to = args.at("to").get<std::string>();
        std::vector<std::shared_ptr<YXHistory>> rows;
        YXDataStore::sharedInstance().loadHistoryRecords_forNumber_withRecordLimit(
            rows, to, args.value("limit", 100));
        json list = json::array();
        for (const auto& r : rows) list.push_back(rowJson(*r));
        emit({{"event", "result"}, {"cmd", "rows"}, {"to", to}, {"rows", list}});
    };
    c["callRows"] = [](const json& args) {
        const std::string to = args.at("to").get<std::string>();
        std::vector<std::shared_ptr<YXHistory>> rows;
        YXDataStore::sharedInstance().getCallHistory_forNumber_withRecordLimit(
            rows, to, args.value("limit", 100));
        json list = json::array();
        for (const auto& r : rows) list.push_back(rowJson(*r));
        emit({{"event", "result"}, {"cmd", "callRows"}, {"to", to}, {"rows", list}});
    };
    c["syncHistory"] = [](const json&) {
        YXClient::sharedInstance().syncHistoryFromServerWithCompletionHandler(
            resultOf("syncHistory"));
    };
    c["row"] = [](const json& args) {
        const std::string id = args.at("id").get<std::string>();
        const auto row = YXDataStore::sharedInstance().getHistoryRecordByID(id);
        json line{{"event", "result"}, {"cmd", "row"}, {"id", id}};
        line["row"] = row ? rowJson(*row) : json(nullptr);
        emit(line);
    };
    chat_client::addChatCommands(c);
    chat_client::addGroupCommands(c);
    chat_client::addMediaCommands(c);
    chat_client::addCallCommands(c);
    chat_client::addExtrasCommands(c, a.manualTime);
    chat_client::addStatusCommands(c);
    chat_client::addContactsCommands(c);
    return c;
}

// The end YXClient.h describes: the client closes the link on the main loop,
// and the process leaves only once that has run.
void endClient() {
    YXApplication::sharedInstance().post(YXApplicationEvent::WillTerminate);
    std::promise<void> closed;
    auto done = closed.get_future();
    yx::platform::RunLoop::main().post([&closed] { closed.set_value(); });
    done.wait();
}

int run(const Arguments& a) {
    // Before the first call, which makes the call engine.
    chat_client::configureCallEngine(a.callIceAddress, a.callTestToneHz);
    preparePaths(a);
    if (a.manualTime && !yx::platform::RunLoop::configureMain(a.manualTime))
        throw std::runtime_error("the main loop runs already: no manual clock");
    // Standard output is for the JSON lines alone.
    yx::platform::setConsoleSink([verbose = a.verbose](std::string_view line) {
        if (!verbose) return;
        std::lock_guard lock(outputMutex);
        std::fprintf(stderr, "console: %.*s\n", static_cast<int>(line.size()), line.data());
    });

    auto& center = yx::platform::NotificationCenter::defaultCenter();
    center.addObserver("", [](const yx::platform::Notification& n) {
        emit({{"event", "notification"}, {"name", n.name}, {"userInfo", toJson(n.userInfo)}});
    });

    YXClient& client = YXClient::sharedInstance();
    // With --verbose the log goes to standard error, per-message detail included.
    if (a.verbose) yx::log::setVerbose(true);
    if (a.verbose)
        yx::log::setSink([](const yx::log::Record& r) {
            std::lock_guard lock(outputMutex);
            std::fprintf(stderr, "log: %.*s\n", static_cast<int>(r.message.size()),
                         r.message.data());
        });

    const auto table = commands(a);
    // The first login waits for the link: a request sent before it connects is dropped.
    // Later logins (after a lost connection) are the SDK's own automatic ones.
    std::atomic<bool> loginSent{false};
    const auto loginWhenReady = [&] {
        if (!loginSent.exchange(true)) table.at("login")(json::object());
    };
    auto readyToken =
        center.addObserver(kYXAppStateNotification, [&](const yx::platform::Notification& n) {
            if (yx::getInt32(n.userInfo, kANAppState) == YXClientStateReady) loginWhenReady();
        });
    if (client.getClientState() == YXClientStateReady) loginWhenReady();
    emit({{"event", "started"}, {"login", a.login}});

    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.empty()) continue;
        json args;
        std::string cmd;
        try {
            args = json::parse(text);
            cmd = args.at("cmd").get<std::string>();
        } catch (const std::exception& e) {
            emit({{"event", "error"}, {"cmd", ""}, {"message", e.what()}});
            continue;
        }
        if (cmd == "quit") break;
        const auto it = table.find(cmd);
        if (it == table.end()) {
            emit({{"event", "error"}, {"cmd", cmd}, {"message", "unknown command"}});
            continue;
        }
        try {
            it->second(args);
        } catch (const std::exception& e) {
            emit({{"event", "error"}, {"cmd", cmd}, {"message", e.what()}});
        }
    }
    center.removeObserver(readyToken);
    endClient();
    emit({{"event", "bye"}});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--verbose") {
            a.verbose = true;
            continue;
        }
        if (arg == "--manual-clock") {
            a.manualTime =
                std::make_shared<yx::platform::ManualTimeSource>(yx::platform::Clock::now());
            continue;
        }
        if (i + 1 >= argc) return usage(argv[0]);
        const char* value = argv[++i];
        if (arg == "--config")
            a.config = value;
        else if (arg == "--login")
            a.login = value;
        else if (arg == "--password")
            a.password = value;
        else if (arg == "--documents")
            a.documents = value;
        else if (arg == "--call-ice-address")
            a.callIceAddress = value;
        else if (arg == "--call-test-tone")
            a.callTestToneHz = value;
        else
            return usage(argv[0]);
    }
    if (a.config.empty() || a.login.empty() || a.documents.empty()) return usage(argv[0]);
    int status = 1;
    try {
        status = run(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "yx_chat_client: %s\n", e.what());
    }
    // The SDK's threads keep running until the process ends; its shared objects
    // are never torn down, so the process leaves without running destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
