#pragma once
// A scripted account service on the loopback TLS peer: what end-to-end tests and
// the demo log in against.
//
// It keeps accounts (login id, password hash, activation state), answers the
// account, SIP-registration and brand requests the way the real service does,
// and lets the test steer what the real service would decide on its own:
//
//   ScriptedAccountService service({ca.issueServer()});
//   service.addAccount("15550001", "secret");          // activated, can log in
//   ... client signs up "15550002" ...
//   auto code = service.waitForActivationCode("15550002");   // the "SMS"
//   service.setReturnCode(kKindLoginResponse, quelnet::E_803_USER_DEACTIVATED);
//   service.pushLoginElsewhere();                      // 311 to the newest connection
//   service.resetConnection();                         // TCP reset
//
// What it answers (the request kind, then what goes back):
//   1 sign-up         2: ret 1 for a new or not yet activated id (6 for an
//                        activated one), with a fresh 6-digit activation code;
//                        Options::signupSipPassword, when set, as sSipPassword
//   3 activation      4: ret 1 when the code matches, else 20 (wrong code)
//   7 login           8: ret 1 and the storage fields of Options::storage when the
//                        password hash matches; 3 for an unknown id or a wrong
//                        hash, 4 for an account not yet activated, 15 for one
//                        deactivated (deactivate(), or a 251 request)
//  85 pending        86      251 deactivate  252      381 privacy  382
// 291 logout       292: ret 1, the connection is logged out
// 309 new password 310: ret 1 and the hash replaced when the connection is
//                        logged in, else 3
// 341 remove device 342: ret 1; the device id is kept (removedDevices())
// 345 new code     346: ret 1 and a fresh code, for a known id; else 3
// 189 SIP register 190: ret 1 with the brand's balance address, then a pushed
//                        191 register event: code 200 when the hash is the
//                        account's, 403 otherwise (setSipEventCode() overrides);
//                        an unknown brand PIN gets 9 and no event
// 215 brand name   216   235 brand addresses 236: ret 1 for a known PIN, else 9
//  19 add numbers    20: ret 1; the numbers join the account's address book
//  25 delete number  26: ret 1; the number leaves it (addressBook())
//  21 app users?     22: ret 1 with the asked numbers that are activated accounts
//                        (matched with or without a leading "+"), each with a
//                        profile whose name and id are the account's login id
//  63 set profile   64: ret 1; the profile is kept (profilesSet())
// 347 recording name 348: ret 1 with the call id; kept (recordingFileNames())
// Acknowledgements (84, 192, 312) and every other kind get no answer; every
// received frame stays readable through loopback().
//
// setReturnCode(answerKind, code) replaces the return code of every later answer
// of that kind (refusals 3, 4 or 15 of a login, a failed logout ...); the rest of
// the request's handling (codes made, accounts changed) is skipped then, as a
// refusing service would. setHandler() takes over a kind entirely (other
// subsystems' tests add their own kinds this way).
//
// Thread-safety: every member may be called from any thread. Requests are
// handled on the loopback service's thread, one at a time, under one lock;
// handlers installed with setHandler() run under that lock too and must not
// call back into this object.

#include "support/WaitUntil.h"
#include "support/LoopbackService.h"
#include "support/TestCa.h"
#include "support/WireFrame.h"

#include "quelnet_client_message.pb.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yx::test {

class ScriptedAccountService {
  public:
    // Storage settings the login answer carries (empty strings are sent as empty;
    // an unset optional leaves the field out).
    struct Storage {
        std::string accessKey = "LOOPBACKACCESSKEY";
        std::string accessSecret = "loopback-access-secret";
        std::string bucketName = "loopback-bucket";
        std::optional<std::string> region = "eu-west-1";
        std::optional<std::string> permanentFolder = "permanent";
        std::optional<std::string> temporaryFolder = "temporary";
        std::optional<std::string> callRecordingFolder = "recordings";
    };
    struct Brand {
        std::string name;
        std::string balanceUrl;
        std::vector<std::pair<std::string, std::string>> urls;  // in the order sent
    };
    struct Options {
        ServerIdentity identity;
        std::uint16_t port = 0;  // 0: an ephemeral port
        Storage storage;
        // Brands by PIN; the SDK's built-in PIN is known by default.
        std::map<std::string, Brand> brands = {{"60817",
                                                {"Loopback Brand",
                                                 "https://brand.invalid/balance",
                                                 {{"support", "https://brand.invalid/support"},
                                                  {"terms", "https://brand.invalid/terms"}}}}};
        // Sent as sSipPassword of a successful sign-up answer when set.
        std::optional<std::string> signupSipPassword;
    };

    struct Account {
        std::string loginId;
        std::string passwordHash;
        bool activated = false;
        bool deactivated = false;
        std::optional<std::string> activationCode;  // the newest code made for it
        std::size_t codesMade = 0;
    };

    // A request as a handler installed with setHandler() sees it.
    struct Request {
        const ReceivedFrame& frame;
        const quelnet::msg& envelope;
        // The account logged in on the frame's connection, if any.
        std::optional<std::string> loginId;
    };
    using Handler = std::function<std::vector<WireFrame>(const Request&)>;

    // Starts the loopback service and takes over its responder.
    explicit ScriptedAccountService(Options options);
    ~ScriptedAccountService();
    ScriptedAccountService(const ScriptedAccountService&) = delete;
    ScriptedAccountService& operator=(const ScriptedAccountService&) = delete;

    std::uint16_t port() const;
    // The underlying peer: received frames, connection counts, raw sends.
    LoopbackService& loopback();

    // The password hash clients send: SHA-256 over the login id followed by the
    // password, as 64 lower-case hexadecimal digits.
    static std::string passwordHash(const std::string& loginId, const std::string& password);

    // --- accounts ---
    // Adds (or replaces) an account with this password.
    void addAccount(const std::string& loginId, const std::string& password, bool activated = true);
    std::optional<Account> account(const std::string& loginId) const;
    std::vector<std::string> accountIds() const;  // sorted
    // Login answers 15 for it from now on.
    void deactivate(const std::string& loginId);
    // The newest activation code made for the id (sign-up or a new-code request).
    std::optional<std::string> activationCode(const std::string& loginId) const;
    // Waits (bounded) until a code has been made for the id.
    std::optional<std::string> waitForActivationCode(
        const std::string& loginId, std::chrono::milliseconds timeout = kEventBound);
    // The account logged in on a connection (numbered as in ReceivedFrame).
    std::optional<std::string> loggedIn(std::size_t connection) const;
    // Device ids named by device-removal requests, in order.
    std::vector<std::string> removedDevices() const;
    // The profiles of set-profile requests, in order.
    std::vector<quelnet::sProfile> profilesSet() const;
    // The numbers the account's add requests gave and its delete requests left
    // (sorted): its address book as the service keeps it.
    std::vector<std::string> addressBook(const std::string& loginId) const;
    // (call id, file name) of each recording-name request, in order.
    std::vector<std::pair<std::string, std::string>> recordingFileNames() const;

    // --- steering ---
    // Every later answer of `answerKind` carries this code instead (see above).
    void setReturnCode(std::int32_t answerKind, quelnet::retCodes code);
    void clearReturnCode(std::int32_t answerKind);
    // The code of the register event pushed after a registration (default: by hash).
    void setSipEventCode(std::optional<std::uint32_t> code);
    // Takes over a request kind: the handler's frames are the answer.
    void setHandler(std::int32_t kind, Handler handler);
    // The storage settings of every later login answer.
    void setStorage(Storage storage);

    // --- pushes and connection events, on the newest open connection ---
    // Kind 311, its header naming `loginId`, or else the account of the newest
    // connection that logged in.
    void pushLoginElsewhere(const std::string& clientId = "Elsewhere-iOS",
                            std::optional<std::string> loginId = std::nullopt);
    // Kind 191: a SIP event, a register event or one of a call.
    void pushSipEvent(std::uint32_t code, bool registerEvent,
                      std::optional<std::string> callId = std::nullopt,
                      const std::string& eventName = "REGISTER");
    // Kind 83: traffic waits for the client (the counts are not sent). Returns
    // the notice's transaction id.
    std::uint64_t pushPendingNotifications();
    void resetConnection();
    void closeConnection();

    // The answer to one received frame, as the service's own responder gives it.
    // For a service composed over this one (the relay) that has taken over the
    // loopback peer's frames and hands on the kinds it does not handle itself.
    std::vector<WireFrame> respondTo(const ReceivedFrame& frame) { return respond(frame); }

  private:
    struct State;
    std::vector<WireFrame> respond(const ReceivedFrame& frame);

    std::unique_ptr<State> state_;
    LoopbackService loopback_;
};

// Answer kinds of the scripted service, for setReturnCode().
inline constexpr std::int32_t kKindSignupResponse = 2;
inline constexpr std::int32_t kKindActivateResponse = 4;
inline constexpr std::int32_t kKindLogoutResponse = 292;
inline constexpr std::int32_t kKindUpdatePasswordResponse = 310;
inline constexpr std::int32_t kKindDeleteDeviceResponse = 342;
inline constexpr std::int32_t kKindResendCodeResponse = 346;
inline constexpr std::int32_t kKindRegisterSipResponse = 190;
inline constexpr std::int32_t kKindBrandNameResponse = 216;
inline constexpr std::int32_t kKindBrandUrlsResponse = 236;

}  // namespace yx::test
