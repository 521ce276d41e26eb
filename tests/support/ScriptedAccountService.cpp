/*
 * Plays the server side of the account protocol for tests, keeping accounts, sessions and recorded
 * requests in memory. Each frame the loopback receives goes to respond(), which parses it, lets a
 * test handler for that kind take over, and otherwise runs a built-in case that updates State and
 * builds the answer frames. Tests steer this from outside: they add accounts, force return codes
 * and read back what clients sent. The push methods go the other way and send frames that no
 * request asked for. All of it shares one State behind one mutex, because test calls and respond()
 * may run on different threads.
 */
#include "support/ScriptedAccountService.h"

#include "support/LoopbackEnvelope.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <random>
#include <set>
#include <stdexcept>

namespace yx::test {

namespace {

// Only the identity and port are carried over; every other loopback option keeps its default.
LoopbackService::Options loopbackOptions(const ScriptedAccountService::Options& o) {
    LoopbackService::Options l;
    l.identity = o.identity;
    l.port = o.port;
    return l;
}

// Both answers and pushes start from this message, so they all carry the same version field.
quelnet::msg envelope() {
    quelnet::msg m;
    m.set_uversion(1);
    return m;
}

}  // namespace

// Everything the service remembers. The member functions here take no lock themselves: callers
// must already hold the mutex, which is not recursive, so locking again inside them would hang or
// worse.
struct ScriptedAccountService::State {
    Options options;
    mutable std::mutex mutex;
    // Signalled by makeCode() and waited on by waitForActivationCode(), together with the mutex.
    std::condition_variable codeMade;
    std::map<std::string, Account> accounts;
    // Set by a successful login; removed by an unforced logout or a refused login on the same
    // connection. The pushes take the last entry, the highest connection number, as their default
    // user.
    std::map<std::size_t, std::string> sessions;  // connection -> logged-in login id
    // Keyed by the kind of the answer, not of the request. An entry stays in force for every later
    // answer of that kind until it is cleared.
    std::map<std::int32_t, quelnet::retCodes> forced;
    std::map<std::int32_t, Handler> handlers;
    // When set, replaces the outcome of the credential check in the event that follows a SIP
    // registration.
    std::optional<std::uint32_t> sipEventCode;
    std::vector<std::string> removedDevices;
    std::vector<quelnet::sProfile> profiles;
    std::vector<std::pair<std::string, std::string>> recordingNames;
    std::map<std::string, std::set<std::string>> addressBooks;  // login id -> numbers
    // Shared by all service-initiated messages and incremented before use, so the first one
    // carries 1001. Answers do not use it; they echo the request's transaction id.
    std::uint64_t pushId = 1000;
    std::mt19937 random{std::random_device{}()};

    // Builds the code digit by digit as text, so leading zeros survive: digits 0, 0, 4, 2, 1, 7
    // give "004217", not 4217. The new code replaces any earlier one, which stops being accepted
    // from then on.
    std::string makeCode(Account& a) {
        std::uniform_int_distribution<int> digit(0, 9);
        std::string code;
        for (int i = 0; i < 6; ++i) code.push_back(static_cast<char>('0' + digit(random)));
        a.activationCode = code;
        ++a.codesMade;
        // Waiters wake here but can only go on once the caller releases the mutex, by which time
        // the account is fully updated.
        codeMade.notify_all();
        return code;
    }

    // The forced code of an answer kind, if the test set one.
    std::optional<quelnet::retCodes> forcedCode(std::int32_t answerKind) const {
        auto it = forced.find(answerKind);
        return it == forced.end() ? std::nullopt : std::optional(it->second);
    }

    std::optional<std::string> sessionOf(std::size_t connection) const {
        auto it = sessions.find(connection);
        return it == sessions.end() ? std::nullopt : std::optional(it->second);
    }
};

// The loopback options are read from the parameter while the members are initialised; only then
// may the body move it into the state.
ScriptedAccountService::ScriptedAccountService(Options options)
    : state_(std::make_unique<State>()), loopback_(loopbackOptions(options)) {
    state_->options = std::move(options);
    // Installed after the options are in place, so the first frame already sees them. The lambda
    // keeps the address of this object, which must therefore stay where it is while the loopback
    // can call back.
    loopback_.setResponder([this](const ReceivedFrame& frame) { return respond(frame); });
}

ScriptedAccountService::~ScriptedAccountService() = default;

std::uint16_t ScriptedAccountService::port() const {
    return loopback_.port();
}

LoopbackService& ScriptedAccountService::loopback() {
    return loopback_;
}

// Hashes the login id directly followed by the password and returns lowercase hex, 64 characters
// for SHA-256. Login compares hashes as plain strings, so a client must use the same order and the
// same letter case.
std::string ScriptedAccountService::passwordHash(const std::string& loginId,
                                                 const std::string& password) {
    const std::string text = loginId + password;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first: 0xAF becomes "a", then "f".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

// Replaces an existing account of the same id outright, including its pending code, its code count
// and its deactivated flag. Sessions already open under that id are not closed.
void ScriptedAccountService::addAccount(const std::string& loginId, const std::string& password,
                                        bool activated) {
    std::lock_guard lock(state_->mutex);
    Account a;
    a.loginId = loginId;
    a.passwordHash = passwordHash(loginId, password);
    a.activated = activated;
    state_->accounts[loginId] = std::move(a);
}

// Returns a copy taken under the lock, so later requests do not change what the test holds. An
// unknown id gives nullopt.
std::optional<ScriptedAccountService::Account> ScriptedAccountService::account(
    const std::string& loginId) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->accounts.find(loginId);
    return it == state_->accounts.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> ScriptedAccountService::accountIds() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> ids;
    // Map order, so the ids come out sorted as strings rather than in order of creation.
    for (const auto& [id, a] : state_->accounts) ids.push_back(id);
    return ids;
}

// Unknown ids are ignored. Open sessions stay; the flag takes effect at the next login and in
// contact lookups.
void ScriptedAccountService::deactivate(const std::string& loginId) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->accounts.find(loginId);
    if (it != state_->accounts.end()) it->second.deactivated = true;
}

// Gives nullopt both for an unknown account and for one with no pending code, as after a
// successful activation, which uses the code up.
std::optional<std::string> ScriptedAccountService::activationCode(
    const std::string& loginId) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->accounts.find(loginId);
    return it == state_->accounts.end() ? std::nullopt : it->second.activationCode;
}

// Blocks until the account has a code or the timeout passes, and returns nullopt in the latter
// case. A code that is already pending ends the wait at once, so after a resend this may still
// return the earlier one; the account's codesMade count tells them apart.
std::optional<std::string> ScriptedAccountService::waitForActivationCode(
    const std::string& loginId, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // Looks the account up afresh on each call, because the signup that creates it may arrive
    // during the wait.
    const auto codeOf = [&]() -> std::optional<std::string> {
        auto it = state_->accounts.find(loginId);
        return it == state_->accounts.end() ? std::nullopt : it->second.activationCode;
    };
    // The predicate covers wake-ups caused by another account's code, and a code made before the
    // wait began.
    state_->codeMade.wait_for(lock, timeout, [&] { return codeOf().has_value(); });
    return codeOf();
}

std::optional<std::string> ScriptedAccountService::loggedIn(std::size_t connection) const {
    std::lock_guard lock(state_->mutex);
    return state_->sessionOf(connection);
}

std::vector<std::string> ScriptedAccountService::removedDevices() const {
    std::lock_guard lock(state_->mutex);
    return state_->removedDevices;
}

// Makes answers of this kind carry the given code. In most cases the normal state change is
// skipped as well, even when the forced code is E_200_OK; the exceptions are noted at their cases
// in respond().
void ScriptedAccountService::setReturnCode(std::int32_t answerKind, quelnet::retCodes code) {
    std::lock_guard lock(state_->mutex);
    state_->forced[answerKind] = code;
}

void ScriptedAccountService::clearReturnCode(std::int32_t answerKind) {
    std::lock_guard lock(state_->mutex);
    state_->forced.erase(answerKind);
}

// Passing nullopt brings back the credential check for SIP registrations.
void ScriptedAccountService::setSipEventCode(std::optional<std::uint32_t> code) {
    std::lock_guard lock(state_->mutex);
    state_->sipEventCode = code;
}

// The kind here is that of the request, unlike setReturnCode(), which takes the kind of the
// answer. A second handler for the same kind replaces the first.
void ScriptedAccountService::setHandler(std::int32_t kind, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[kind] = std::move(handler);
}

// Only logins answered after this call see the new values; earlier answers have already been sent.
void ScriptedAccountService::setStorage(Storage storage) {
    std::lock_guard lock(state_->mutex);
    state_->options.storage = std::move(storage);
}

void ScriptedAccountService::pushLoginElsewhere(const std::string& clientId,
                                                std::optional<std::string> loginId) {
    quelnet::msg m = envelope();
    {
        std::lock_guard lock(state_->mutex);
        // An explicit login id wins and need not be logged in. Without one the session with the
        // highest connection number is used, and with no session the field is sent empty.
        if (!loginId && !state_->sessions.empty()) loginId = state_->sessions.rbegin()->second;
        auto* header = m.mutable_stloginelsewherenotificationreq()->mutable_sthdrs();
        header->set_smobnu(loginId.value_or(std::string()));
        header->set_sclientid(clientId);
        header->set_ulltransid(++state_->pushId);
    }
    // Sent after the lock is released: if sending led back into respond(), which takes the same
    // mutex, holding it here would deadlock.
    loopback_.send(quelnet::E_LOGIN_ELSE_WHERE_NOTIFICATION_RQT, serializeEnvelope(m));
}

// Sends a SIP event on demand, whereas respond() sends one by itself after an accepted
// registration. The call id is set only when the caller gives one.
void ScriptedAccountService::pushSipEvent(std::uint32_t code, bool registerEvent,
                                          std::optional<std::string> callId,
                                          const std::string& eventName) {
    quelnet::msg m = envelope();
    auto* event = m.mutable_stsipusereventreq();
    {
        std::lock_guard lock(state_->mutex);
        auto* header = event->mutable_sthdrs();
        header->set_smobnu(state_->sessions.empty() ? std::string()
                                                    : state_->sessions.rbegin()->second);
        header->set_sclientid("Loopback-iOS");
        header->set_ulltransid(++state_->pushId);
    }
    event->set_seventname(eventName);
    event->set_seventcode(code);
    event->set_sregisterevent(registerEvent);
    if (callId) event->set_scallid(*callId);
    loopback_.send(quelnet::E_SIP_USER_EVENT_RQT, serializeEnvelope(m));
}

std::vector<quelnet::sProfile> ScriptedAccountService::profilesSet() const {
    std::lock_guard lock(state_->mutex);
    return state_->profiles;
}

// The book is a set, so numbers come back sorted and without duplicates. An account that never
// added a number gives an empty list.
std::vector<std::string> ScriptedAccountService::addressBook(const std::string& loginId) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->addressBooks.find(loginId);
    if (it == state_->addressBooks.end()) return {};
    return {it->second.begin(), it->second.end()};
}

std::vector<std::pair<std::string, std::string>> ScriptedAccountService::recordingFileNames()
    const {
    std::lock_guard lock(state_->mutex);
    return state_->recordingNames;
}

// Returns the transaction id put in the pushed header, so a test can match a client's reply to
// this push.
std::uint64_t ScriptedAccountService::pushPendingNotifications() {
    quelnet::msg m = envelope();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        auto* header = m.mutable_stuserpendingnotificationsreq()->mutable_sthdrs();
        header->set_smobnu(state_->sessions.empty() ? std::string()
                                                    : state_->sessions.rbegin()->second);
        header->set_sclientid("Loopback-iOS");
        id = ++state_->pushId;
        header->set_ulltransid(id);
    }
    loopback_.send(quelnet::E_USER_PENDING_NOTIFICATIONS_RQT, serializeEnvelope(m));
    return id;
}

// Acts on the transport only. The session entry stays, so loggedIn() can still report a user for
// that connection number.
void ScriptedAccountService::resetConnection() {
    loopback_.resetConnection();
}

void ScriptedAccountService::closeConnection() {
    loopback_.closeConnection();
}

// Answers one frame. The frames in the returned list keep the order in which the cases add them,
// and an empty list means no reply.
std::vector<WireFrame> ScriptedAccountService::respond(const ReceivedFrame& frame) {
    std::vector<WireFrame> out;
    const auto parsed = parseEnvelope(frame);
    // A frame that does not parse gets no answer and changes nothing.
    if (!parsed) return out;
    const quelnet::msg& in = *parsed;

    // Held until return, so each request is applied as a whole and test accessors never see it
    // half done.
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    // Read before the switch, so it shows who was logged in when the frame arrived, whatever the
    // case then does to the sessions.
    const auto session = s.sessionOf(frame.connection);

    // A handler replaces the built-in case completely, including its state changes and any forced
    // code. It runs with the mutex held, so it must not call methods of this service that lock it.
    if (auto h = s.handlers.find(frame.kind); h != s.handlers.end()) {
        return h->second(Request{frame, in, session});
    }

    const auto answer = [&](std::int32_t kind, const quelnet::msg& m) {
        out.push_back(envelopeFrame(kind, m));
    };
    // The pointer refers into the map and is valid only while the lock is held. It is null for an
    // unknown id, which callers must check.
    const auto findAccount = [&](const std::string& id) -> Account* {
        auto it = s.accounts.find(id);
        return it == s.accounts.end() ? nullptr : &it->second;
    };

    switch (frame.kind) {
        case quelnet::E_SIGNUP_RQT: {
            const auto& req = in.stsignupreq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stsignupres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            // A forced code leaves the accounts alone: none is created and no activation code is
            // made.
            if (auto code = s.forcedCode(kKindSignupResponse)) {
                res->set_ret(*code);
            } else {
                // Creates the account on first signup and otherwise reuses the entry, so its code
                // count keeps growing.
                Account& a = s.accounts[req.sthdrs().smobnu()];
                // Must be read before the flag is cleared below, or the 204 answer could never
                // occur. Signing up twice without activating gives 200 on the second signup;
                // signing up again after activating gives 204.
                const bool known = a.activated;
                a.loginId = req.sthdrs().smobnu();
                a.passwordHash = req.spasshash();
                a.activated = false;
                s.makeCode(a);
                res->set_ret(known ? quelnet::E_204_RESENDACTIVATIONCODE : quelnet::E_200_OK);
                if (s.options.signupSipPassword)
                    res->set_ssippassword(*s.options.signupSipPassword);
            }
            answer(quelnet::E_SIGNUP_RSP, m);
            break;
        }
        case quelnet::E_ACTIVATE_RQT: {
            const auto& req = in.stactivatereq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stactivateres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            if (auto code = s.forcedCode(kKindActivateResponse)) {
                res->set_ret(*code);
            } else {
                Account* a = findAccount(req.sthdrs().smobnu());
                // An unknown account, no pending code and a wrong code all lead to the same
                // answer. The order of the tests keeps the null pointer and the empty optional
                // from being dereferenced.
                const bool matches = a && a->activationCode && *a->activationCode == req.sactcode();
                if (matches) {
                    a->activated = true;
                    // A code works once: sending "004217" a second time is answered with
                    // E_100022_WRONG_OTP, although the account stays activated.
                    a->activationCode.reset();
                }
                res->set_ret(matches ? quelnet::E_200_OK : quelnet::E_100022_WRONG_OTP);
            }
            answer(quelnet::E_ACTIVATE_RSP, m);
            break;
        }
        case quelnet::E_LOGIN_RQT: {
            const auto& req = in.stloginreq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stloginres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            quelnet::retCodes code = quelnet::E_200_OK;
            // A forced code skips the account checks, so forcing E_200_OK logs in any id, even one
            // without an account.
            if (auto forced = s.forcedCode(quelnet::E_LOGIN_RSP)) {
                code = *forced;
            } else {
                const Account* a = findAccount(req.sthdrs().smobnu());
                // Credentials come first, so a wrong hash gives 401 whatever state the account is
                // in. Of the flags, deactivated is tested before activated: an account that is
                // both deactivated and not activated gives 803, not 409.
                if (!a || a->passwordHash != req.spasshash())
                    code = quelnet::E_401_UNAUTHORIZED;
                else if (a->deactivated)
                    code = quelnet::E_803_USER_DEACTIVATED;
                else if (!a->activated)
                    code = quelnet::E_409_NOTALLOWED;
            }
            res->set_ret(code);
            if (code == quelnet::E_200_OK) {
                // Logging in again on the same connection replaces the earlier user.
                s.sessions[frame.connection] = req.sthdrs().smobnu();
                const Storage& st = s.options.storage;
                res->set_saccesskey(st.accessKey);
                res->set_saccesssecret(st.accessSecret);
                res->set_sbucketname(st.bucketName);
                // Optional storage values that are absent are not set on the answer at all.
                if (st.region) res->set_ss3region(*st.region);
                if (st.permanentFolder) res->set_sperfoldername(*st.permanentFolder);
                if (st.temporaryFolder) res->set_stmpfoldername(*st.temporaryFolder);
                if (st.callRecordingFolder) res->set_srecfoldername(*st.callRecordingFolder);
            } else {
                // A refused login also ends the session that the connection already had.
                s.sessions.erase(frame.connection);
            }
            answer(quelnet::E_LOGIN_RSP, m);
            break;
        }
        case quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT: {
            quelnet::msg m = envelope();
            auto* res = m.mutable_stgetmypendingnotificationsres();
            res->set_ulltransid(in.stgetmypendingnotificationsreq().sthdrs().ulltransid());
            // Reports only success or the forced code; no notifications are put in the answer.
            res->set_ret(s.forcedCode(quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RSP)
                             .value_or(quelnet::E_200_OK));
            answer(quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RSP, m);
            break;
        }
        case quelnet::E_DEACTIVATE_USER_DEVICE_RQT: {
            const auto& req = in.stdeactivateuserdevicereq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stdeactivateuserdeviceres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            const auto forced = s.forcedCode(quelnet::E_DEACTIVATE_USER_DEVICE_RSP);
            if (!forced) {
                // An unknown account is not an error: nothing is changed and the answer is still
                // 200.
                if (Account* a = findAccount(req.sthdrs().smobnu())) a->deactivated = true;
            }
            res->set_ret(forced.value_or(quelnet::E_200_OK));
            answer(quelnet::E_DEACTIVATE_USER_DEVICE_RSP, m);
            break;
        }
        case quelnet::E_LOGOUT_RQT: {
            quelnet::msg m = envelope();
            auto* res = m.mutable_stlogoutres();
            res->set_ulltransid(in.stlogoutreq().sthdrs().ulltransid());
            const auto forced = s.forcedCode(kKindLogoutResponse);
            // With a forced code the user stays logged in, so a test can exercise a failed logout.
            if (!forced) s.sessions.erase(frame.connection);
            res->set_ereturncode(forced.value_or(quelnet::E_200_OK));
            answer(quelnet::E_LOGOUT_RSP, m);
            break;
        }
        case quelnet::E_UPDATE_PASSWORD_RQT: {
            const auto& req = in.stupdatepasswordreq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stupdatepasswordres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            quelnet::retCodes code = quelnet::E_401_UNAUTHORIZED;
            if (auto forced = s.forcedCode(kKindUpdatePasswordResponse)) {
                // The account comes from the connection's session, not from the login id in the
                // header. Without a session, or if its account does not exist, the answer stays
                // 401.
                code = *forced;
            } else if (Account* a = session ? findAccount(*session) : nullptr) {
                a->passwordHash = req.spassword();  // the field carries the hash
                code = quelnet::E_200_OK;
            }
            res->set_ereturncode(code);
            answer(quelnet::E_UPDATE_PASSWORD_RSP, m);
            break;
        }
        case quelnet::E_DELETE_DEVICE_RQT: {
            const auto& req = in.stdeletedevicereq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stdeletedeviceres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            const auto forced = s.forcedCode(kKindDeleteDeviceResponse);
            // Ids are recorded in order of arrival, repeats included, without checking that such a
            // device exists.
            if (!forced) s.removedDevices.push_back(req.sdeviceid());
            res->set_ereturncode(forced.value_or(quelnet::E_200_OK));
            // The phrase depends on whether a code was forced, not on which one, so a forced 200
            // still says "Device not removed".
            res->set_sreturnphrase(forced ? "Device not removed" : "Device removed");
            answer(quelnet::E_DELETE_DEVICE_RSP, m);
            break;
        }
        case quelnet::E_RESEND_ACTIVATION_CODE_RQT: {
            const auto& req = in.stresendactivationcodereq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stresendactivationcoderes();
            res->set_ulltransid(req.sthdrs().ulltransid());
            res->set_ullexpirytime(0);
            quelnet::retCodes code = quelnet::E_401_UNAUTHORIZED;
            if (auto forced = s.forcedCode(kKindResendCodeResponse)) {
                code = *forced;
            } else if (Account* a = findAccount(req.sthdrs().smobnu())) {
                // Works whether or not the account is activated, and the previous code stops
                // matching.
                s.makeCode(*a);
                code = quelnet::E_200_OK;
            }
            res->set_ereturncode(code);
            res->set_sreturnphrase(code == quelnet::E_200_OK ? (req.biscall() ? "Calling" : "Sent")
                                                             : "Refused");
            answer(quelnet::E_RESEND_ACTIVATION_CODE_RSP, m);
            break;
        }
        case quelnet::E_SET_USER_CONFIG_RQT: {
            const auto& req = in.stsetuserconfigreq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stsetuserconfigres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            res->set_smobnu(req.sthdrs().smobnu());
            res->set_ereturncode(
                s.forcedCode(quelnet::E_SET_USER_CONFIG_RSP).value_or(quelnet::E_200_OK));
            res->set_sreturnphrase("");
            answer(quelnet::E_SET_USER_CONFIG_RSP, m);
            break;
        }
        case quelnet::E_REGISTER_SIP_USER_RQT: {
            const auto& req = in.stregistersipuserreq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stregistersipuserres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            const auto brand = s.options.brands.find(req.sbrandpin());
            quelnet::retCodes code = quelnet::E_702_WRONG_OPCODE;
            if (auto forced = s.forcedCode(kKindRegisterSipResponse))
                code = *forced;
            else if (brand != s.options.brands.end())
                code = quelnet::E_200_OK;
            res->set_ret(code);
            // Both tests are needed: a forced 200 can come with an unknown brand pin, and the
            // iterator is then end() and must not be dereferenced.
            if (code == quelnet::E_200_OK && brand != s.options.brands.end())
                res->set_sbalanceurl(brand->second.balanceUrl);
            answer(quelnet::E_REGISTER_SIP_USER_RSP, m);
            // The answer only judges the brand. The SIP credentials are judged in a second frame,
            // queued after the answer: with a known brand and a wrong password the client gets 200
            // first and then an event with code 403.
            if (code == quelnet::E_200_OK) {
                const Account* a = findAccount(req.susername());
                const std::uint32_t eventCode =
                    s.sipEventCode.value_or(a && a->passwordHash == req.spassword() ? 200 : 403);
                quelnet::msg e = envelope();
                auto* event = e.mutable_stsipusereventreq();
                event->mutable_sthdrs()->set_smobnu(req.susername());
                event->mutable_sthdrs()->set_sclientid("Loopback-iOS");
                event->mutable_sthdrs()->set_ulltransid(++s.pushId);
                event->set_seventname("REGISTER");
                event->set_seventcode(eventCode);
                event->set_sregisterevent(true);
                answer(quelnet::E_SIP_USER_EVENT_RQT, e);
            }
            break;
        }
        case quelnet::E_GET_BRAND_NAME_RQT: {
            const auto& req = in.stgetbrandnamereq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stgetbrandnameres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            res->set_sbrandpin(req.sbrandpin());
            const auto brand = s.options.brands.find(req.sbrandpin());
            quelnet::retCodes code =
                brand != s.options.brands.end() ? quelnet::E_200_OK : quelnet::E_702_WRONG_OPCODE;
            // The forced code overrides the result of the brand lookup in both directions, so the
            // name is added below only if the brand really exists.
            code = s.forcedCode(kKindBrandNameResponse).value_or(code);
            res->set_ret(code);
            if (code == quelnet::E_200_OK && brand != s.options.brands.end())
                res->set_sbrandname(brand->second.name);
            answer(quelnet::E_GET_BRAND_NAME_RSP, m);
            break;
        }
        case quelnet::E_GET_BRAND_PIN_URLS_RQT: {
            const auto& req = in.stgetbrandpinurlsreq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stgetbrandpinurlsres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            res->set_sbrandpin(req.sbrandpin());
            const auto brand = s.options.brands.find(req.sbrandpin());
            quelnet::retCodes code =
                brand != s.options.brands.end() ? quelnet::E_200_OK : quelnet::E_702_WRONG_OPCODE;
            code = s.forcedCode(kKindBrandUrlsResponse).value_or(code);
            res->set_ret(code);
            // As with the brand name, a forced 200 for an unknown pin produces an answer without
            // any URLs.
            if (code == quelnet::E_200_OK && brand != s.options.brands.end()) {
                for (const auto& [name, value] : brand->second.urls) {
                    auto* url = res->add_sbrandpinurls();
                    url->set_sname(name);
                    url->set_svalue(value);
                }
            }
            answer(quelnet::E_GET_BRAND_PIN_URLS_RSP, m);
            break;
        }
        case quelnet::E_ADD_NUM_RQT: {
            // Every batch is accepted into the logged-in account's address book.
            const auto& req = in.staddnumreq();
            // Without a session the numbers are dropped, yet the answer is still 200. This case
            // does not consult forced codes.
            if (session)
                for (const auto& n : req.sphonenums()) s.addressBooks[*session].insert(n);
            quelnet::msg m = envelope();
            auto* res = m.mutable_staddnumres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            res->set_ret(quelnet::E_200_OK);
            answer(quelnet::E_ADD_NUM_RSP, m);
            break;
        }
        case quelnet::E_DELETE_NUM_RQT: {
            const auto& req = in.stdeletenumreq();
            // Removes the entry only on an exact string match: "+100" does not remove "100". The
            // removal happens even when a failure code is forced for the answer.
            if (session) s.addressBooks[*session].erase(req.sphonenums());
            quelnet::msg m = envelope();
            auto* res = m.mutable_stdeletenumres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            res->set_ret(s.forcedCode(quelnet::E_DELETE_NUM_RSP).value_or(quelnet::E_200_OK));
            answer(quelnet::E_DELETE_NUM_RSP, m);
            break;
        }
        case quelnet::E_IS_APP_CONTACT_RQT: {
            // The asked numbers that are accounts (with or without a leading "+"),
            // as asked, each with a profile naming the account.
            const auto& req = in.stisappcontactreq();
            quelnet::msg m = envelope();
            auto* res = m.mutable_stisappcontactres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            res->set_ret(quelnet::E_200_OK);
            for (const auto& asked : req.sphonenums()) {
                // Strips one leading plus for the lookup, so "+100" finds account "100". An
                // account stored under an id that itself starts with a plus is therefore not found
                // this way.
                const std::string id = asked.starts_with('+') ? asked.substr(1) : asked;
                const Account* a = findAccount(id);
                // Accounts that are not activated or are deactivated are left out, just like
                // unknown numbers.
                if (!a || !a->activated || a->deactivated) continue;
                // A number and its profile are added together, so entry i of one list belongs to
                // entry i of the other. For "+100" the number keeps its plus while the profile
                // carries "100".
                res->add_sphonenums(asked);
                auto* profile = res->add_stprofile();
                profile->set_susername(id);
                profile->set_suserid(id);
            }
            res->set_ucount(static_cast<std::uint32_t>(res->sphonenums_size()));
            answer(quelnet::E_IS_APP_CONTACT_RSP, m);
            break;
        }
        case quelnet::E_SET_PROFILE_RQT: {
            const auto& req = in.stsetprofilereq();
            // Recorded before the forced code is looked up, so profilesSet() also shows profiles
            // whose answer was a failure.
            s.profiles.push_back(req.stprofile());
            quelnet::msg m = envelope();
            auto* res = m.mutable_stsetprofileres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            res->set_ret(s.forcedCode(quelnet::E_SET_PROFILE_RSP).value_or(quelnet::E_200_OK));
            answer(quelnet::E_SET_PROFILE_RSP, m);
            break;
        }
        case quelnet::E_SET_CALL_RECORDING_FILE_NAME_RQT: {
            const auto& req = in.stsetcallrecfilenamereq();
            // Stored as call id, then file name, in order of arrival. Like profiles, the pair is
            // kept even if the answer carries a forced failure.
            s.recordingNames.emplace_back(req.scallid(), req.sfilename());
            quelnet::msg m = envelope();
            auto* res = m.mutable_stsetcallrecfilenameres();
            res->set_ulltransid(req.sthdrs().ulltransid());
            res->set_ereturncode(s.forcedCode(quelnet::E_SET_CALL_RECORDING_FILE_NAME_RSP)
                                     .value_or(quelnet::E_200_OK));
            res->set_sreturnphrase("OK");
            res->set_scallid(req.scallid());
            answer(quelnet::E_SET_CALL_RECORDING_FILE_NAME_RSP, m);
            break;
        }
        default:
            break;  // acknowledgements and kinds this service does not speak: no answer
    }
    return out;
}

}  // namespace yx::test
