// yx_demo: the SDK against a local service, start to finish, in one process.
//
// The service side is the scripted account service on the loopback TLS peer,
// with a throw-away CA. The SDK side uses only the public API: a configuration
// file naming the service (automatic login on), the shared client, and the
// notifications it posts. The steps: sign up, activate with the code the
// service "sent by SMS", log in by hand, reach Active and then ActiveWithSIP,
// survive a connection reset by logging in again by itself, log out. Each
// "AppStateNotification" is printed (label, reason, text); credentials show as
// "<redacted>". Exits 0 when every step happened, 1 at the first missing one.
// Once logged in it also prints the network-time offset measured against a
// local SNTP responder 1.5 s ahead, sets the profile name, mutes every
// notification and hands in a chat push as JSON (the service then sees the
// request for everything pending).
//
// While logged in, a second client joins in a process of its own (the chat
// client driver) and the two chat through the service's relay: A writes, B
// answers, both read. Both sides' chat notifications are printed, and the
// statuses A's message row goes through. Then A sends B a photo: it goes to the
// tests' S3 service (s3rver behind the signature-checking front, installed by
// scripts/setup.sh) under the storage settings of the login answer, B takes the
// thumbnail as it arrives and the photo when asked, and both are compared with
// what A sent.
//
//   yx_demo [--verbose]     (--verbose also prints the SDK's own log lines)

#include <YXApplication.h>
#include <YXChat.h>
#include <YXChatMedia.h>
#include <YXContentTypes.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include "support/ChatClientProcess.h"
#include "support/RelayService.h"
#include "support/LoopbackEnvelope.h"
#include "support/NodeServices.h"
#include "support/ScriptedAccountService.h"
#include "support/SntpResponder.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include <vips/vips.h>

namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "15550001";
constexpr char kPassword[] = "demo password";
constexpr auto kStepTimeout = 10s;
constexpr char kPeer[] = "15550002";
constexpr char kPeerPassword[] = "peer password";

std::mutex printMutex;

void say(const char* side, const std::string& text) {
    std::lock_guard lock(printMutex);
    std::printf("[%s] %s\n", side, text.c_str());
    std::fflush(stdout);
}

const char* stateLabel(std::int32_t s) {
    static constexpr const char* kLabels[] = {"None",          "Init",          "Ready",
                                              "Connecting",    "Active",        "ActiveWithoutSIP",
                                              "ActiveWithSIP", "Disconnecting", "Inactive"};
    return s >= 0 && s <= 8 ? kLabels[s] : "None";
}

// Events seen by the SDK's observers and handlers, for the main thread to wait on.
class Events {
  public:
    void note(std::string event) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    bool waitFor(const std::string& event, int times = 1) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kStepTimeout, [&] {
            int n = 0;
            for (const auto& e : events_) n += e == event;
            return n >= times;
        });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// A completion handler that prints the answer's return code and notes `event`.
YXCompletionHandler handlerNoting(Events& events, std::string event) {
    return [&events, event](const yx::Dictionary& response, const yx::Error* error) {
        const auto rc = yx::getInt32(response, kQZReturnCode).value_or(-1);
        say("sdk", event + ": return code " + std::to_string(rc) +
                       (error ? ", error \"" + error->description + "\"" : std::string()));
        events.note(error ? event + " failed" : event);
    };
}

void writeConfiguration(const std::filesystem::path& file, std::uint16_t port,
                        const std::filesystem::path& caFile, const std::string& timeServer,
                        const std::string& storageEndpoint) {
    std::ofstream out(file, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <key>YXApplicationName</key><string>Demo</string>\n"
           "  <key>YXApplicationKey</key><string>demo-key</string>\n"
           "  <key>YXAutoLoginEnabled</key><true/>\n"
           "  <key>YXNetworkTimeServers</key><array><string>"
        << timeServer
        << "</string></array>\n"
           "  <key>YXTrustedCAFile</key><string>"
        << caFile.string()
        << "</string>\n"
           "  <key>YXStorageEndpoint</key><string>"
        << storageEndpoint
        << "</string>\n"
           "  <key>YXCloudConfiguration</key>\n  <dict>\n"
           "    <key>YXCloudAddress</key><string>localhost</string>\n"
           "    <key>YXCloudPort</key><integer>"
        << port << "</integer>\n  </dict>\n</dict>\n</plist>\n";
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

bool step(bool ok, const char* what) {
    if (!ok) say("demo", std::string("FAILED: ") + what);
    return ok;
}

// One line for a chat notification: its name and the keys that tell it apart.
std::string chatSummary(const std::string& name, const yx::Dictionary& info) {
    std::string text = name + ": message " + yx::getString(info, kQZMessageID).value_or("?");
    if (auto status = yx::getInt64(info, kQZDeliveryStatus))
        text += ", delivery status " + std::to_string(*status);
    if (auto body = yx::getString(info, kQZChatMessage)) text += ", \"" + *body + "\"";
    // The peer by its letter: the demo's console shows no one's number.
    if (auto from = yx::getString(info, kQZRemoteNumber))
        text += *from == kPeer ? ", peer B" : ", peer not B";
    return text;
}

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A 1024x768 JPEG of a colour gradient, made with libvips (the SDK's own image library).
std::string demoPhoto() {
    if (VIPS_INIT("yx-demo") != 0) return {};
    VipsImage* xy = nullptr;
    VipsImage* bands = nullptr;
    VipsImage* rgb = nullptr;
    void* buf = nullptr;
    std::size_t len = 0;
    std::string out;
    if (vips_xyz(&xy, 1024, 768, nullptr) == 0 &&
        vips_bandjoin_const1(xy, &bands, 128, nullptr) == 0 &&
        vips_cast(bands, &rgb, VIPS_FORMAT_UCHAR, nullptr) == 0 &&
        vips_jpegsave_buffer(rgb, &buf, &len, nullptr) == 0)
        out.assign(static_cast<const char*>(buf), len);
    g_free(buf);
    for (VipsImage* image : {rgb, bands, xy})
        if (image) g_object_unref(image);
    return out;
}

std::string imageSize(const std::filesystem::path& file) {
    VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
    if (!image) return "?";
    const std::string size = std::to_string(vips_image_get_width(image)) + "x" +
                             std::to_string(vips_image_get_height(image));
    g_object_unref(image);
    return size;
}

// A sends B a photo: its row and request first, then the photo and its
// thumbnail go to storage, and the message once both are there. B takes the
// thumbnail as the message arrives and the photo when asked.
bool sendPhotoToSecondClient(yx::test::ChatClientProcess& b, const std::shared_ptr<YXChat>& chat) {
    using Line = yx::test::ChatClientProcess::Line;
    const std::string photo = demoPhoto();
    if (!step(!photo.empty(), "no photo made")) return false;
    auto media = YXChatMedia::forChat(chat);
    const auto id = media->sendPhoto_fileName_contentType_fromCamera(photo, "demo-photo.jpg",
                                                                     YXImageJpeg, false);
    if (!step(id.has_value(), "the photo was not sent")) return false;
    say("A", "sends B a photo (" + std::to_string(photo.size()) + " bytes): message " + *id);
    const auto about = [&](const char* name) {
        return [&, name](const Line& l) {
            return yx::test::ChatClientProcess::notification(name)(l) &&
                   l["userInfo"].value(kQZMessageID, "") == *id;
        };
    };
    bool ok = step(b.waitFor(about("ChatNotification"), 0, kStepTimeout).has_value(),
                   "B got no photo message");
    const auto row = YXDataStore::sharedInstance().getHistoryRecordByID(*id);
    if (ok && row)
        say("A", "photo row: transfer status " + std::to_string(row->transferStatus()) +
                     ", thumbnail status " + std::to_string(row->thumbnailStatus()) +
                     ", storage key " + row->data().value_or("?"));
    const auto pathOf = [](const Line& l) {
        return std::filesystem::path(l["userInfo"].value("Path", ""));
    };
    std::optional<Line> thumb;
    if (ok) {
        thumb = b.waitFor(about("ThumbnailDownloadNotification"), 0, kStepTimeout);
        ok = step(thumb && (*thumb)["userInfo"].value("DownloadStatus", "") == "completed",
                  "B did not download the thumbnail");
    }
    if (ok) {
        const auto own = row ? row->thumbnailPath() : std::nullopt;
        const std::filesystem::path ownThumb =
            own ? (std::filesystem::path(*own).is_absolute()
                       ? std::filesystem::path(*own)
                       : YXDataStore::sharedInstance().dataFolder() / *own)
                : std::filesystem::path();
        const std::string got = fileBytes(pathOf(*thumb));
        say("B", "downloaded the thumbnail: " + imageSize(pathOf(*thumb)) + ", " +
                     std::to_string(got.size()) + " bytes");
        ok = step(!got.empty() && got == fileBytes(ownThumb), "B's thumbnail is not A's");
    }
    if (ok) {
        say("B", "downloads the photo");
        b.call({{"cmd", "fetch"}, {"to", kUser}, {"id", *id}});
        const auto done = b.waitFor(about("DownloadNotification"), 0, kStepTimeout);
        ok = step(done && (*done)["userInfo"].value("DownloadStatus", "") == "completed",
                  "B did not download the photo");
        if (ok) {
            const std::string got = fileBytes(pathOf(*done));
            say("B", "downloaded the photo: " + imageSize(pathOf(*done)) + ", " +
                         std::to_string(got.size()) + " bytes, " +
                         (got == photo ? "the same bytes A sent" : "NOT the bytes A sent"));
            ok = step(got == photo, "B's photo differs from A's");
        }
    }
    if (const auto now = YXDataStore::sharedInstance().getHistoryRecordByID(*id))
        say("A", "photo row: transfer status " + std::to_string(now->transferStatus()));
    return ok;
}

// A (this process) and B (a driver process) chat through the relay: A writes,
// B answers, both read.
bool chatWithSecondClient(yx::test::RelayService& relay, const std::filesystem::path& home,
                          const std::filesystem::path& caFile, Events& events,
                          const std::string& storageEndpoint) {
    relay.account().addAccount(kPeer, kPeerPassword);
    auto& center = yx::platform::NotificationCenter::defaultCenter();
    std::mutex rowMutex;
    std::vector<std::int64_t> rowStatuses;  // of A's message row, as they change
    std::string sentId;
    const auto noteRow = [&] {
        std::lock_guard lock(rowMutex);
        if (sentId.empty()) return;
        const auto row = YXDataStore::sharedInstance().getHistoryRecordByID(sentId);
        if (row && (rowStatuses.empty() || rowStatuses.back() != row->status())) {
            rowStatuses.push_back(row->status());
            say("A", "message row status " + std::to_string(row->status()));
        }
    };
    const auto observe = [&](const char* name) {
        return center.addObserver(name, [&, name](const yx::platform::Notification& n) {
            say("A", chatSummary(name, n.userInfo));
            events.note(std::string(name) + " " +
                        yx::getString(n.userInfo, kQZMessageID).value_or("") + " " +
                        std::to_string(yx::getInt64(n.userInfo, kQZDeliveryStatus).value_or(0)));
            noteRow();
        });
    };
    const auto chatToken = observe("ChatNotification");
    const auto deliveryToken = observe(kYXChatDeliveryNotification);

    say("demo", "starts client B in a process of its own");
    yx::test::ChatClientProcess::Options peer{YX_CHAT_CLIENT, relay.port(),  caFile,
                                              kPeer,          kPeerPassword, home / "peer"};
    peer.storageEndpoint = storageEndpoint;
    yx::test::ChatClientProcess b(std::move(peer));
    bool ok = step(
        b.waitFor(yx::test::ChatClientProcess::state(YXClientStateActiveWithSIP), 0, kStepTimeout)
            .has_value(),
        "client B did not log in");
    auto chat = YXChat::initForNumber_withDelegate(kPeer);
    ok = ok && step(chat != nullptr, "no chat object for B");
    if (ok) {
        {
            std::lock_guard lock(rowMutex);
            sentId = chat->sendMessage("Hello B, this is A");
        }
        say("A", "writes to B: message " + sentId);
        noteRow();
        ok = step(b.waitFor(yx::test::ChatClientProcess::notification("ChatNotification"), 0,
                            kStepTimeout)
                      .has_value(),
                  "B got no message");
    }
    std::string answerId;
    if (ok) {
        const auto answer =
            b.call({{"cmd", "text"}, {"to", kUser}, {"text", "Hi A, B here. Got it."}});
        answerId = answer ? answer->value("messageId", "") : "";
        say("B", "answers: message " + answerId);
        ok = step(events.waitFor("ChatNotification " + answerId + " 0"), "A got no answer");
    }
    if (ok) {
        say("B", "reads A's message");
        b.call({{"cmd", "read"}, {"to", kUser}, {"ids", {sentId}}});
        say("A", "reads B's answer");
        chat->sendReadReceipt(answerId);
        ok = step(events.waitFor(std::string(kYXChatDeliveryNotification) + " " + sentId + " 3"),
                  "A's message was not read") &&
             step(b.waitFor(
                       [&](const yx::test::ChatClientProcess::Line& l) {
                           return yx::test::ChatClientProcess::notification(
                                      kYXChatDeliveryNotification)(l) &&
                                  l["userInfo"].value(kQZMessageID, "") == answerId &&
                                  l["userInfo"].value(kQZDeliveryStatus, 0) == 3;
                       },
                       0, kStepTimeout)
                      .has_value(),
                  "B's answer was not read");
    }
    noteRow();
    for (const auto& line : b.lines()) {
        if (line.value("event", "") != "notification") continue;
        const std::string name = line.value("name", "");
        if (name != "ChatNotification" && name != kYXChatDeliveryNotification) continue;
        const auto& info = line["userInfo"];
        std::string text = name + ": message " + info.value(kQZMessageID, "?");
        if (info.contains(kQZDeliveryStatus))
            text += ", delivery status " + std::to_string(info.value(kQZDeliveryStatus, 0));
        if (info.contains(kQZChatMessage)) text += ", \"" + info.value(kQZChatMessage, "") + "\"";
        say("B", text);
    }
    {
        std::lock_guard lock(rowMutex);
        std::string statuses;
        for (auto s : rowStatuses) statuses += (statuses.empty() ? "" : " -> ") + std::to_string(s);
        say("A", "message row statuses: " + statuses);
        ok = ok && step(!rowStatuses.empty() && rowStatuses.back() == 3, "A's row did not reach 3");
    }
    if (ok) ok = sendPhotoToSecondClient(b, chat);
    center.removeObserver(chatToken);
    center.removeObserver(deliveryToken);
    ok = step(b.quit() == 0, "client B did not quit cleanly") && ok;
    // The service's later steps act on the newest open connection: A's again
    // once the relay has seen B's go.
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (!relay.connections(kPeer).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return ok;
}

int runDemo(bool verbose) {
    yx::test::TempDir home("yx-demo");
    // Everything the SDK keeps goes into the temporary folder; the session's
    // keyring is left alone (the settings file then holds the password, mode 0600).
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    yx::platform::Paths::setApplicationId("Demo");
    yx::platform::Paths::setResources(home.path());
    yx::platform::Paths::setDocuments(home / "Documents");
    yx::platform::Paths::setCaches(home / "Caches");
    if (!verbose) yx::platform::setConsoleSink([](std::string_view) {});

    // The service side.
    yx::test::TestCa ca("YX Demo CA");
    const yx::test::ServerIdentity identity = ca.issueServer();
    const yx::test::TestCaFiles files = ca.writeTo(home.path(), identity);
    yx::test::RelayService relay({identity});
    yx::test::ScriptedAccountService& service = relay.account();
    say("service", "listening on 127.0.0.1:" + std::to_string(service.port()));
    // A network-time server whose clock runs 1.5 s ahead of this machine's.
    yx::test::SntpResponder timeServer;
    timeServer.setSkew(1.5);
    say("service", "network time on " + timeServer.address() + ", 1.5 s ahead");
    // The storage: the tests' S3 service, handed out by the login answer.
    yx::test::S3Service storage;
    if (!storage.start()) {
        say("demo",
            "FAILED: the S3 service did not start (run scripts/setup.sh): " + storage.error());
        return 1;
    }
    relay.setStorage(storage.loginStorage());
    say("service", "S3 storage on " + storage.endpoint() + ", bucket " + storage.bucket() +
                       ", region " + storage.region() + ", keys <redacted>");
    writeConfiguration(home / YXConfiguration::kFileName, service.port(), files.caCert,
                       timeServer.address(), storage.endpoint());

    // The SDK side: observe, then build.
    Events events;
    auto& center = yx::platform::NotificationCenter::defaultCenter();
    center.addObserver(kYXAppStateNotification, [&](const yx::platform::Notification& n) {
        const auto state = yx::getInt32(n.userInfo, kANAppState).value_or(-1);
        const auto reason = yx::getInt32(n.userInfo, kANReasonCode).value_or(-1);
        const auto text = yx::getString(n.userInfo, kANReasonDescription);
        say("sdk", std::string("AppStateNotification: ") + stateLabel(state) + ", reason " +
                       std::to_string(reason) + ", \"" + text.value_or("(none)") + "\"");
        events.note(std::string("state ") + stateLabel(state));
    });
    center.addObserver(kYXLoginResponseNotification, [&](const yx::platform::Notification& n) {
        say("sdk", "LoginResponseNotification: return code " +
                       std::to_string(yx::getInt32(n.userInfo, kQZReturnCode).value_or(-1)));
        events.note("automatic login");
    });

    say("sdk", "building the SDK");
    YXClient& client = YXClient::sharedInstance();
    if (verbose)
        yx::log::setSink([](const yx::log::Record& r) { say("sdk log", std::string(r.message)); });

    bool ok = step(events.waitFor("state Ready"), "the client did not become Ready");
    if (ok) {
        say("sdk", "signs up A with password <redacted>");
        client.signUpWithLoginID_andPassword_completionHandler(kUser, kPassword,
                                                               handlerNoting(events, "signup"));
        ok = step(events.waitFor("signup"), "no signup answer");
    }
    std::optional<std::string> code;
    if (ok) {
        code = service.waitForActivationCode(kUser);
        ok = step(code.has_value(), "the service made no activation code");
    }
    if (ok) {
        say("service", "sends the activation code by SMS: <redacted>");
        client.activate_withOTP_completionHandler(kUser, *code,
                                                  handlerNoting(events, "activation"));
        ok = step(events.waitFor("activation"), "no activation answer");
    }
    if (ok) {
        say("sdk", "logs in by hand");
        client.login_withPassword_completionHandler(kUser, kPassword,
                                                    handlerNoting(events, "login"));
        ok = step(events.waitFor("login") && events.waitFor("state Active") &&
                      events.waitFor("state ActiveWithSIP"),
                  "the login did not reach ActiveWithSIP");
    }
    if (ok) {
        const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        while (client.getTimeOffset() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        char text[64];
        std::snprintf(text, sizeof text, "getTimeOffset: %+.3f s", client.getTimeOffset());
        say("sdk", text);
        ok = step(client.getTimeOffset() != 0, "the network time was not measured");
    }
    if (ok) {
        say("sdk", "sets the profile name to \"Demo User\"");
        client.setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
            "Demo User", std::nullopt, std::nullopt, "image/png", false,
            handlerNoting(events, "profile"));
        ok = step(events.waitFor("profile"), "no set-profile answer");
    }
    if (ok) {
        say("sdk", "mutes every notification");
        client.muteNotifications_forType(true, 4);
        say("sdk", "a chat push arrives while Active in the foreground");
        const auto payload = YXClient::pushPayloadFromJSON(R"({"aps":{"text":9,"alert":"Hi"}})");
        if (payload) client.processPushNotification(*payload);
        const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        bool asked = false;
        while (!asked && std::chrono::steady_clock::now() < deadline) {
            for (const auto& frame : service.loopback().receivedFrames())
                if (frame.kind == quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT)
                    if (auto m = yx::test::parseEnvelope(frame))
                        asked |= m->stgetmypendingnotificationsreq().spendingnotificationtype() ==
                                 quelnet::E_ALL_REQUESTS;
            if (!asked) std::this_thread::sleep_for(10ms);
        }
        if (asked) say("service", "asked for everything pending (type 37)");
        ok = step(payload && asked, "the push did not ask for everything pending");
    }
    // Later steps (contacts, chat, calls ...) go here, while the client is logged in.
    if (ok) ok = chatWithSecondClient(relay, home.path(), files.caCert, events, storage.endpoint());
    if (ok) {
        say("service", "resets the connection");
        service.resetConnection();
        ok = step(events.waitFor("automatic login") && events.waitFor("state ActiveWithSIP", 2),
                  "no automatic login after the reset");
    }
    if (ok) {
        say("sdk", "logs out");
        client.logoutWithCompletionHandler(handlerNoting(events, "logout"));
        ok = step(events.waitFor("logout"), "no logout answer");
    }

    // The end YXClient.h describes: the client closes the link on the main
    // loop, before the service below goes away.
    YXApplication::sharedInstance().post(YXApplicationEvent::WillTerminate);
    std::promise<void> closed;
    auto linkClosed = closed.get_future();
    yx::platform::RunLoop::main().post([&closed] { closed.set_value(); });
    linkClosed.wait();

    say("demo", ok ? "done: signed up, activated, logged in, logged in again after a reset, "
                     "logged out"
                   : "done, with failures");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else {
            std::fprintf(stderr, "usage: %s [--verbose]\n", argv[0]);
            return 2;
        }
    }
    try {
        return runDemo(verbose);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "yx_demo: %s\n", e.what());
        return 1;
    }
}
