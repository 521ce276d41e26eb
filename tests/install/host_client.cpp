// A host application built against the installed SDK alone (its public
// headers and libyxsdk.so): it runs the shared client against a relay
// (yx_loopback --relay --turn) with a second client beside it (the SDK's
// client driver, in a process of its own), and walks what a host does:
// sign up, activate, log in, chat both ways, send an SMS, read the address
// book from a vCard folder and see discovery mark the relay's user, make a
// group and write in it, post a text status, and place a voice call that the
// second client answers. One line per step; the first step that fails ends
// the program with status 1. Every wait is bounded.
//
//   yx_host_client --port N --ca FILE --codes FILE --driver PATH --work DIR
//
// FILE under --codes is the relay's output, where it prints the activation
// codes it "sends by SMS"; the relay knows the second client's account
// (15550002, password "pw-b").

#include <YXApplication.h>
#include <YXCall.h>
#include <YXChat.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXContact.h>
#include <YXContactStore.h>
#include <YXHistory.h>
#include <YXHistoryIndex.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXNumber.h>
#include <YXSettings.h>
#include <YXSms.h>
#include <YXStatus.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>
#include <yx/Value.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kStepTimeout = 20s;
constexpr char kUser[] = "15550001";
constexpr char kPassword[] = "Host-Pass-1";
constexpr char kPeer[] = "15550002";
constexpr char kPeerPassword[] = "pw-b";
constexpr char kTelephone[] = "+4915112345678";
constexpr char kDid[] = "+18005550100";

// ---- what the SDK posted (any thread)

struct Posted {
    std::string name;
    yx::Dictionary userInfo;
};

class Notes {
  public:
    void add(Posted p) {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(p));
        }
        changed_.notify_all();
    }
    // The first posted notification of that name whose user info passes `match`.
    std::optional<Posted> waitFor(const std::string& name,
                                  const std::function<bool(const yx::Dictionary&)>& match = {},
                                  std::chrono::milliseconds timeout = kStepTimeout) {
        std::unique_lock lock(mutex_);
        std::optional<Posted> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& p : posted_)
                if (p.name == name && (!match || match(p.userInfo))) {
                    found = p;
                    return true;
                }
            return false;
        });
        return found;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Posted> posted_;
};

// A value a completion handler hands over to the waiting step.
template <typename T>
class Answer {
  public:
    void set(T value) {
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
        }
        state_->changed.notify_all();
    }
    std::optional<T> wait(std::chrono::milliseconds timeout = kStepTimeout) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, timeout, [&] { return state_->value.has_value(); });
        return state_->value;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

bool until(const std::function<bool()>& condition,
           std::chrono::milliseconds timeout = kStepTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// ---- the second client: the SDK's driver in a child process, JSON lines

class Peer {
  public:
    Peer(const fs::path& driver, const std::vector<std::string>& arguments) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args{driver.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, driver.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        reader_ = std::thread([this, fd = out[0]] { read(fd); });
    }
    ~Peer() {
        if (pid_ > 0) {
            say(R"({"cmd":"quit"})");
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(50ms);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (reader_.joinable()) reader_.join();
    }
    bool running() const { return pid_ > 0; }

    void say(const std::string& line) {
        const std::string text = line + "\n";
        if (stdin_ >= 0) [[maybe_unused]]
            auto n = ::write(stdin_, text.data(), text.size());
    }
    // The first line at or after `from` that holds every one of `parts`.
    std::optional<std::string> waitFor(const std::vector<std::string>& parts, std::size_t from = 0,
                                       std::chrono::milliseconds timeout = kStepTimeout) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < lines_.size(); ++i)
                if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) {
                        return lines_[i].find(p) != std::string::npos;
                    })) {
                    found = lines_[i];
                    return true;
                }
            return eof_;
        });
        return found;
    }
    std::size_t lineCount() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

  private:
    void read(int fd) {
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                changed_.notify_all();
            }
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        eof_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

// ---- the steps

int stepNumber = 0;

bool step(bool ok, const std::string& what, const std::string& detail = {}) {
    ++stepNumber;
    std::printf("host step %d: %s: %s%s%s\n", stepNumber, what.c_str(), ok ? "ok" : "FAILED",
                detail.empty() ? "" : " (", detail.empty() ? "" : (detail + ")").c_str());
    std::fflush(stdout);
    return ok;
}

std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The SDK's configuration for the relay; with `addressBook`, the address book
// is on and read from that vCard folder.
void writeConfiguration(const fs::path& file, long port, const fs::path& ca,
                        const std::optional<fs::path>& addressBook) {
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>YXApplicationName</key><string>HostApp</string>\n"
           "  <key>YXApplicationKey</key><string>host-key</string>\n"
           "  <key>YXTrustedCAFile</key><string>"
        << xmlEscaped(ca.string()) << "</string>\n";
    if (addressBook)
        out << "  <key>YXNativeContactsEnabled</key><true/>\n"
               "  <key>YXAddressBookPath</key><string>"
            << xmlEscaped(addressBook->string()) << "</string>\n";
    out << "  <key>YXCloudConfiguration</key>\n  <dict>\n"
           "    <key>YXCloudAddress</key><string>localhost</string>\n"
           "    <key>YXCloudPort</key><integer>"
        << port << "</integer>\n  </dict>\n</dict>\n</plist>\n";
}

void writeCard(const fs::path& file, const std::string& name, const std::string& tel) {
    std::ofstream(file) << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" << name << "\r\nFN:" << name
                        << "\r\nTEL;TYPE=CELL:" << tel << "\r\nEND:VCARD\r\n";
}

// The activation code the relay printed for the login id.
std::optional<std::string> activationCode(const fs::path& relayOutput, const std::string& id) {
    const std::string prefix = "activation code for " + id + ": ";
    std::optional<std::string> code;
    until([&] {
        std::ifstream in(relayOutput);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) code = line.substr(prefix.size());
        return code.has_value();
    });
    return code;
}

YXCompletionHandler returnCodeInto(Answer<std::int64_t>& answer) {
    return [answer](const yx::Dictionary& response, const yx::Error*) mutable {
        answer.set(yx::getInt64(response, kQZReturnCode).value_or(-1));
    };
}

std::string codeText(const std::optional<std::int64_t>& rc) {
    return rc ? "return code " + std::to_string(*rc) : "no answer";
}

// What the host set for SIGPIPE and its main thread's mask before the SDK
// ran, to be found as set after each step that reaches GLib (the password
// store's D-Bus, the call's candidates, the tones).
void hostOnPipe(int) {}

struct HostSignals {
    struct sigaction pipe {};
    sigset_t mask{};

    static HostSignals install() {
        HostSignals host;
        host.pipe.sa_handler = &hostOnPipe;
        sigemptyset(&host.pipe.sa_mask);
        ::sigaction(SIGPIPE, &host.pipe, nullptr);
        ::pthread_sigmask(SIG_BLOCK, nullptr, &host.mask);
        return host;
    }

    // Empty when both are as set, else what changed.
    std::string changed() const {
        std::string what;
        struct sigaction now {};
        ::sigaction(SIGPIPE, nullptr, &now);
        if (now.sa_handler != pipe.sa_handler)
            what = now.sa_handler == SIG_IGN ? "SIGPIPE ignored" : "SIGPIPE handler replaced";
        sigset_t nowMask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &nowMask);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&nowMask, sig) != sigismember(&mask, sig))
                what += (what.empty() ? "" : ", ") + std::string("mask of signal ") +
                        std::to_string(sig) + " changed";
        return what;
    }
};

// The loudest sample of what the far end sent, over a second or more of audio.
int receivedPeak(YXCall& call) {
    std::vector<std::int16_t> audio;
    until([&] {
        auto more = call.takeReceivedAudio();
        audio.insert(audio.end(), more.begin(), more.end());
        return audio.size() >= 48000;
    });
    int peak = 0;
    for (auto s : audio) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

struct Arguments {
    long port = 0;
    fs::path ca;
    fs::path codes;
    fs::path driver;
    fs::path work;
};

int run(const Arguments& a) {
    // Where the SDK keeps its files, its configuration and the user's vCard folder.
    const fs::path resources = a.work / "resources";
    const fs::path book = a.work / "address-book";
    fs::create_directories(resources);
    fs::create_directories(book);
    writeCard(book / "peer.vcf", "Peer", std::string("+") + kPeer);  // a user of the service
    writeCard(book / "carol.vcf", "Carol", "+15550003");
    writeConfiguration(resources / YXConfiguration::kFileName, a.port, a.ca, book);
    yx::platform::Paths::setApplicationId("HostApp");
    yx::platform::Paths::setResources(resources);
    yx::platform::Paths::setDocuments(a.work / "documents");
    yx::platform::Paths::setCaches(a.work / "caches");
    // The settings file in the work folder, the session's keyring left alone.
    ::setenv("XDG_CONFIG_HOME", (a.work / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    const HostSignals host = HostSignals::install();
    // Two clients on one machine: media through the TURN server on 127.0.0.1,
    // a tone for a microphone, the far end's audio kept to be measured.
    YXCallEngineOptions engine;
    engine.iceLocalAddresses = {"127.0.0.1"};
    engine.testToneHz = 440;
    engine.keepReceivedAudio = true;
    YXCall::setEngineOptions(engine);

    // The SDK's console lines go to standard error (standard output is for the
    // steps), and only when asked for.
    yx::platform::setConsoleSink(
        [verbose = std::getenv("YX_HOST_VERBOSE") != nullptr](std::string_view line) {
            if (verbose)
                std::fprintf(stderr, "console: %.*s\n", static_cast<int>(line.size()), line.data());
        });

    Notes notes;
    yx::platform::NotificationCenter::defaultCenter().addObserver(
        "", [&notes](const yx::platform::Notification& n) {
            notes.add({n.name, n.userInfo});
        });
    const auto stateIs = [](std::int32_t state) {
        return [state](const yx::Dictionary& info) {
            return yx::getInt32(info, kANAppState) == state;
        };
    };

    YXClient& client = YXClient::sharedInstance();
    if (!step(notes.waitFor(kYXAppStateNotification, stateIs(YXClientStateReady)).has_value(),
              "start the shared client against the relay", "127.0.0.1:" + std::to_string(a.port)))
        return 1;

    Answer<std::int64_t> signup;
    client.signUpWithLoginID_andPassword_completionHandler(kUser, kPassword,
                                                           returnCodeInto(signup));
    auto rc = signup.wait();
    if (!step(rc == 1, "sign up " + std::string(kUser), codeText(rc))) return 1;

    const auto code = activationCode(a.codes, kUser);
    Answer<std::int64_t> activation;
    if (code) client.activate_withOTP_completionHandler(kUser, *code, returnCodeInto(activation));
    rc = code ? activation.wait() : std::nullopt;
    if (!step(rc == 1, "activate with the code the relay sent",
              code ? codeText(rc) : "no code printed"))
        return 1;

    Answer<std::int64_t> login;
    client.login_withPassword_completionHandler(kUser, kPassword, returnCodeInto(login));
    rc = login.wait();
    const bool sip =
        rc == 1 && notes.waitFor(kYXAppStateNotification, stateIs(YXClientStateActiveWithSIP));
    if (!step(sip, "log in", codeText(rc) + (sip ? ", active with SIP" : ""))) return 1;
    // The login read and stored the password through the Secret Service's
    // D-Bus, with a bus address set.
    if (!step(host.changed().empty(), "the host's SIGPIPE and mask as set, after the login",
              host.changed()))
        return 1;

    // The second client, logged in through the same relay.
    const fs::path peerConfig = a.work / "peer-configuration.plist";
    writeConfiguration(peerConfig, a.port, a.ca, std::nullopt);
    Peer peer(a.driver, {"--config", peerConfig.string(), "--login", kPeer, "--password",
                         kPeerPassword, "--documents", (a.work / "peer").string(),
                         "--call-ice-address", "127.0.0.1", "--call-test-tone", "660"});
    const bool peerIn =
        peer.running() && peer.waitFor({"\"AppStateNotification\"", "\"AppState\":6"}).has_value();
    if (!step(peerIn, "second client logged in", kPeer)) return 1;

    // Chat both ways.
    auto chat = YXChat::initForNumber_withDelegate(kPeer);
    const std::string sent = chat ? chat->sendMessage("hello from the host") : "";
    const bool delivered =
        !sent.empty() && peer.waitFor({"\"ChatNotification\"", sent}).has_value();
    peer.say(std::string(R"({"cmd":"text","to":")") + kUser + R"(","text":"hello host"})");
    const bool answered =
        notes
            .waitFor(kYXChatNotification,
                     [](const yx::Dictionary& info) {
                         return yx::getString(info, kQZChatMessage) == "hello host";
                     })
            .has_value();
    if (!step(delivered && answered, "chat: send and receive a message",
              delivered ? (answered ? "both ways" : "no answer came") : "not received"))
        return 1;

    // An SMS to a telephone number: answered (366), and reported delivered (369).
    auto sms = YXSms::initForNumber_withDelegate(kTelephone);
    const std::string smsId =
        sms ? sms->sendSMS_toNumber_withDIDNumber("hello phone", kTelephone, kDid) : "";
    const bool smsSent =
        !smsId.empty() && notes
                              .waitFor(kYXSMSDeliveryNotification,
                                       [&](const yx::Dictionary& info) {
                                           return yx::getString(info, kSMSID) == smsId;
                                       })
                              .has_value();
    if (!step(smsSent, "send an SMS through the relay", smsId)) return 1;

    // The vCard folder: imported, synced, and the relay's user discovered.
    const bool synced = notes.waitFor(kYXContactSyncCompletedNotification).has_value();
    auto contacts = YXContactStore::sharedInstance();
    auto found = contacts ? contacts->lookupContactsByNumber(std::string("+") + kPeer) : nullptr;
    const bool appUser =
        found && std::any_of(found->numbers().begin(), found->numbers().end(), [](const auto& n) {
            return n->contactStatus() == YXContactStatusAppUser;
        });
    if (!step(synced && appUser, "import contacts from a vCard folder, discover the app user",
              std::to_string(contacts ? contacts->contactCount() : 0) + " contacts" +
                  (appUser ? ", " + found->name().value_or("?") + " uses the service" : "")))
        return 1;

    // A group with the second client in it, and a message to it.
    Answer<std::string> created;
    contacts->createGroup_withDescription_andPhoto_contentType_completionHandler(
        "Host group", "made by the host", std::nullopt, "image/png",
        [created](const YXResponse* response, const YXError* error) mutable {
            created.set(response && !error ? yx::getString(*response, kQZGroupID).value_or("")
                                           : "");
        });
    const std::string group = created.wait().value_or("");
    Answer<bool> added;
    if (!group.empty()) {
        auto member = std::make_shared<YXNumber>();
        member->setNumber(std::string(kPeer));
        contacts->updateGroup_addMembers_completionHandler(
            group, std::vector<std::shared_ptr<YXNumber>>{member},
            [added](const YXError* error) mutable { added.set(error == nullptr); });
    }
    const bool member = !group.empty() && added.wait().value_or(false);
    auto groupChat = member ? YXChat::initForGroup_withDelegate(group) : nullptr;
    const std::string groupMessage = groupChat ? groupChat->sendMessage("hello group") : "";
    const bool groupReached =
        !groupMessage.empty() && peer.waitFor({"\"ChatNotification\"", groupMessage}).has_value();
    if (!step(groupReached, "create a group, add the second client, write to it", group)) return 1;

    // A text status post: its own status group, then the post, once.
    auto status = YXStatus::
        initForIndex_msg_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage_withDelegate(
            1, "the host's status", "", "", {}, std::nullopt, "", 0, "", false, std::nullopt);
    const bool published = status && status->createGroupStatus() &&
                           until([&] { return !status->getStatusChatList(true).empty(); });
    if (!step(published, "post a text status")) return 1;

    // A voice call the second client answers; the host hears its tone.
    auto call = YXCall::init();
    const auto started = call ? call->startCallToNumber_enableRecording(kPeer, false) : -1;
    const bool ringing = started == 0 && peer.waitFor({"\"event\":\"call\"", "incoming"});
    if (ringing) peer.say(R"({"cmd":"answer"})");
    const bool connected =
        ringing && until([&] { return call->getCallState() == YXCallStateConnected; });
    if (connected) call->audioSessionDidActivate();
    const int peak = connected ? receivedPeak(*call) : 0;
    if (call) call->endCall(std::string("done"));
    if (!step(connected && peak > 1000, "a voice call the second client answers",
              connected ? "received audio peak " + std::to_string(peak) : "not connected"))
        return 1;
    if (!step(host.changed().empty(), "the host's SIGPIPE and mask as set, after the call",
              host.changed()))
        return 1;

    // The host's last word: the link closes before the process ends. The main
    // loop runs the client's terminate handler before the task posted behind it.
    YXApplication::sharedInstance().post(YXApplicationEvent::WillTerminate);
    Answer<bool> closed;
    yx::platform::RunLoop::main().post([closed]() mutable { closed.set(true); });
    closed.wait();
    std::printf("host: all steps passed\n");
    std::fflush(stdout);
    return 0;
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s --port N --ca FILE --codes FILE --driver PATH --work DIR\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--port")
            a.port = std::strtol(value, nullptr, 10);
        else if (arg == "--ca")
            a.ca = value;
        else if (arg == "--codes")
            a.codes = value;
        else if (arg == "--driver")
            a.driver = value;
        else if (arg == "--work")
            a.work = value;
        else
            return usage(argv[0]);
    }
    if (a.port <= 0 || a.ca.empty() || a.codes.empty() || a.driver.empty() || a.work.empty())
        return usage(argv[0]);
    return run(a);
}
