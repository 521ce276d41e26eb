#pragma once
// The loopback service in relay mode: SDK clients (in this process or others)
// log in through the scripted account service and write to each other through
// it, the way the real service passes chat traffic between devices.
//
//   RelayService relay({ca.issueServer()});
//   relay.account().addAccount("15550001", "a");
//   relay.account().addAccount("15550002", "b");
//   ... two clients log in and chat ...
//   relay.resetAt("15550001", 9, RelayService::Moment::BeforeAnswer, 10);
//   relay.framesFrom("15550002");  relay.deliveries();  relay.log();
//
// A connection belongs to the number it logged in as; a number may hold several.
// Each relayed request (a row of the table, see relayRows()) is answered to its
// sender (header id echoed, return code 1 unless scripted), then pushed to every
// connection of the addressee with the sender as header number and a transaction
// id of the relay's own (from 2^32 + 1), and copied to the sender's other
// connections where the row says so. A push stays in flight until acknowledged
// with the kind after it, echoing its id; acknowledgements get no answer.
// Pushes for a number with no connection wait in its queue and go out, in order,
// right after its next login answer; a push still unacknowledged when its
// connection ends (or logs out) goes back into that queue, so clients see it again.
// The kinds the relay does not handle go to the scripted account service; what
// neither answers is logged.
//
// A number written with a leading "+" that is no account stands for the account
// without it, wherever the relay looks numbers up: addressees, group members
// and admins, blocked numbers.
// Blocking: a 27 or 29 is answered with 28 or 30 (return code 1 unless
// scripted) and adds or removes the (sender, number) pair; nothing the blocked
// number sends one to one is pushed to its blocker (it is answered as usual).
// A 399 (the login's pull of the blocked numbers) is answered with 400 listing
// the sender's blocked numbers as it wrote them; a 389 (the login's pull of
// mute options) with an empty 390, as the relay keeps no mute options.
// History: the one-to-one chat messages the relay accepted (with the delivery
// and read receipts they got) and the app-to-app calls (answered or missed)
// answer a 297 or 299 page by page (offsets from 1), oldest first, as the
// sender's outgoing and the addressee's incoming entries; what a block kept
// from a client is not in its history.
// Groups: the group rows keep the relay's group table (created by kind 31 or
// 325, or set by a test) and refuse with return code 7 what the sender may not
// do: the admin kinds from a non-admin, leaving or posting from a non-member,
// posting from a non-admin where only admins may post. Event pushes carry the
// group's name, description and photo, and the numbers the event is about.
// SMS: a 365 is answered with 366 (sMobNu the addressee), pushed as 365 to an
// addressee with an account (acknowledged with 366), and followed by a 369
// "Delivered" status to the sender whoever the addressee is.
// Calls: the app-to-app call kinds are rows too (callRelayRows()): the caller's
// start, the callee's ringing and answer, candidates, ends, hold and media
// on/off with their acknowledgement requests. A call to a number that has no
// account goes to the account service's handlers, where a test scripts the
// gateway. With setTurnServer(), a 317 is answered with a 318 naming it.
//
// Frames are parsed and built on the generated schema alone, by field name
// through reflection, so that later kinds (groups, calls) are rows, not code.
//
// Fault mode (setFaults()): every frame, in each direction and on each
// connection, meets a fault that a seed decides: it passes, waits (and every
// frame behind it with it), goes twice, changes places with the next frame, or
// is lost with its connection cut (a TCP stream loses no frame without
// breaking). Besides, connections can be refused for a while, left unanswered
// for a while and then cut, or all cut at once by a restart that keeps or
// forgets the acknowledgements it had. Every fault is logged with its time and frame kind.
//
// Thread-safety: every member may be called from any thread. Frames are handled
// on the loopback service's thread under one lock (in fault mode, on a thread
// of the fault lines).

#include "support/LoopbackService.h"
#include "support/ScriptedAccountService.h"
#include "support/TestCa.h"

#include "quelnet_client_message.pb.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace yx::test {

// What a group row does to the relay's group table besides answering and
// pushing (see relayRows()).
enum class GroupStep {
    None,
    Create,        // a new group of the sender, who is its member and admin
    AddMembers,    // 47 to the other members; the added ones get the full list
    RemoveMember,  // 49 to the other members and the removed number
    AddAdmins,
    RemoveAdmin,
    Exit,           // 77 to the remaining members
    Delete,         // 75 to the other members; the group is gone
    UpdateInfo,     // 79 with the new name, description and photo
    SetPermission,  // the request pushed to the other members
    PullList,       // the sender's groups
    PullDetails,    // one group with members, admins, type and creation time
};
// Who may send a group row's request; the others are answered return code 7.
enum class GroupNeeds { Nothing, Member, Admin, PostRight };

// One relayed request kind. Pushes are acknowledged with the kind after them.
struct RelayRow {
    std::int32_t request = 0;  // the kind a client sends
    std::int32_t answer = 0;   // answered to the sender; 0: no answer
    std::int32_t push = 0;     // pushed to the addressee's connections
    std::int32_t copy = 0;     // copied to the sender's other connections; 0: none
    // Fields of the request's message naming the addressee: a number, or a group
    // (non-empty; its members but the sender get the push). nullptr: not read.
    const char* numberField = "sDstMobNu";
    const char* groupField = nullptr;
    GroupStep step = GroupStep::None;
    GroupNeeds needs = GroupNeeds::Nothing;
    // False: the push expects no acknowledgement (it is sent once and forgotten).
    bool acknowledged = true;
    // An addressee with no account is no client: the request goes to the
    // account service's handlers (the test's gateway script) instead.
    bool gatewayForOthers = false;
    // SMS: an addressee with no account is a telephone, answered for and not
    // pushed to; an accepted request is followed by its delivery status (369,
    // from the addressee, expecting no acknowledgement) to the sender.
    bool sms = false;
};

// The relay's table: one-to-one chat, receipts, typing and deletion; SMS; groups.
std::span<const RelayRow> relayRows();

// App-to-app calls: start, answer, end, candidates, ringing, hold and its
// acknowledgement, media on/off and its acknowledgement. Part of the relay's table.
std::span<const RelayRow> callRelayRows();

// Transaction id of the relay's first push; above 32 bits, so that an
// acknowledgement that truncates it finds nothing.
inline constexpr std::uint64_t kRelayFirstPushId = (std::uint64_t{1} << 32) + 1;

// What the fault mode does to one frame.
enum class FrameFault { Pass, Delay, Double, Swap, DropAndCut };
enum class FaultDirection { FromClient, ToClient };

// The fault mode's rates and the seed that picks each frame's fault.
struct FaultPlan {
    std::uint64_t seed = 0;
    // Per mille of the frames in each direction that meet each fault.
    int delayPerMille = 0;
    int doublePerMille = 0;
    int swapPerMille = 0;
    int cutPerMille = 0;
    std::chrono::milliseconds longestDelay{1500};
    // A frame to swap waits this long for the next one, then goes alone.
    std::chrono::milliseconds swapWait{300};
    // The directions whose frames meet faults.
    bool fromClient = true;
    bool toClient = true;

    // The rates a fault run uses: every frame fault now and then.
    static FaultPlan everyKind(std::uint64_t seed);

    struct Decision {
        FrameFault fault = FrameFault::Pass;
        std::chrono::milliseconds delay{0};  // for Delay
    };
    // The fault of the index-th frame (from 0) in that direction on the
    // connection: a function of the seed and these three alone, so a seed
    // gives the same faults to the same frames.
    Decision decide(std::size_t connection, FaultDirection direction, std::uint64_t index) const;
};

// One fault the relay made.
struct FaultRecord {
    std::chrono::milliseconds at{0};  // since the relay started
    std::size_t connection = 0;       // 0: every connection (a restart)
    std::string number;               // the connection's login then; "" before one
    FaultDirection direction = FaultDirection::FromClient;
    std::int32_t kind = 0;  // the frame's kind; 0 for the faults of connections
    std::string fault;      // "delay 250 ms", "double", "swap", "drop and cut", "refuse" ...
};
std::string toString(const FaultRecord& record);

class RelayService {
  public:
    using Options = ScriptedAccountService::Options;
    enum class Moment { BeforeAnswer, AfterAnswer };

    // A group as the relay keeps it. `type` is a groupType value: 3, only the
    // admins may post.
    struct Group {
        std::string id;
        std::vector<std::string> members;
        std::vector<std::string> admins;
        std::string name;
        std::string description;
        std::string photo;
        std::int32_t type = 0;
        std::uint64_t creationTime = 0;
    };
    // One push written to a connection.
    struct Delivery {
        std::uint64_t id = 0;  // the transaction id it carried
        std::int32_t kind = 0;
        std::string to;
        std::size_t connection = 0;
        std::string messageId;    // uChatID, sChatId or sCallId of the pushed message
        bool redelivery = false;  // the same push went out before
    };
    // A push waiting for a connection, or in flight on one.
    struct Push {
        std::int32_t kind = 0;
        std::string to;
        std::string messageId;
        quelnet::msg envelope;
    };

    explicit RelayService(Options options, std::vector<RelayRow> rows = {});
    ~RelayService();
    RelayService(const RelayService&) = delete;
    RelayService& operator=(const RelayService&) = delete;

    std::uint16_t port() const;
    ScriptedAccountService& account();
    LoopbackService& loopback();

    // --- what the relay saw (any thread) ---
    // Frames received on the number's connections while they were logged in (its
    // login requests included), in arrival order.
    std::vector<ReceivedFrame> framesFrom(const std::string& number) const;
    std::vector<std::size_t> connections(const std::string& number) const;
    std::vector<Push> queuedPushes(const std::string& number) const;
    std::vector<Push> unacknowledgedPushes(const std::string& number) const;
    std::vector<Delivery> deliveries() const;
    std::vector<std::string> log() const;
    // Also hands each log line to `sink` (on the service thread) as it is written.
    void setLogSink(std::function<void(const std::string&)> sink);

    // --- steering ---
    // The answer kind's later answers carry this code; the request is then not
    // relayed. Kinds the relay does not answer go to the account service.
    void setReturnCode(std::int32_t answerKind, quelnet::retCodes code);
    void clearReturnCode(std::int32_t answerKind);
    // The same for every request about this message id (uChatID or sChatId).
    void setReturnCodeForMessage(const std::string& messageId, quelnet::retCodes code);
    // The next `count` answers of the kind are not sent (the requests are relayed).
    void withholdAnswers(std::int32_t answerKind, int count = 1);
    // History pages (297, 299) are kept unanswered from now on; the release
    // answers each kept one on its connection as for the login on it then (a
    // late answer, perhaps under another account), and stops keeping them.
    void holdHistoryPages();
    void releaseHistoryPages();
    // Resets every connection of the number.
    void resetNow(const std::string& number);
    // At the number's `nth` next frame of `kind` (counted from now), resets every
    // connection of the number: before the frame is handled at all (not answered,
    // relayed or taken as an acknowledgement) or right after its answer is written.
    void resetAt(const std::string& number, std::int32_t kind, Moment when, int nth = 1);
    // A push of the relay's own (an announcement, say): queued when the number
    // has no connection. The message's header gets the relay's transaction id.
    void push(const std::string& to, std::int32_t kind, quelnet::msg envelope);

    // Calls: the TURN server that a 317 is answered about (318 with one entry,
    // transport 2 = UDP). Without one, 317 goes to the account service.
    struct TurnInfo {
        std::string host = "127.0.0.1";
        std::int64_t port = 0;
        std::string username;
        std::string password;
    };
    void setTurnServer(std::optional<TurnInfo> turn);

    // Storage: the region, bucket and keys that every later login answer hands
    // out (Options::storage at first; S3Service::loginStorage() for the test S3).
    void setStorage(ScriptedAccountService::Storage storage);
    // Telephone calls: the gateway a test plays. Once playGateway() is called,
    // the gateway requests of a client (15 start, 17 end, 185 candidates, 229
    // DTMF, 239 hold, 243 candidates, 245 answer and 247 end of an incoming call)
    // are kept and answered with the kind after them: header id, call id and
    // the request's other shared fields echoed, return code 1 unless
    // setReturnCode() says otherwise. The observer sees each one first (on the
    // service thread, under the relay's lock: it must not call the relay).
    // gatewayPush() sends the gateway's own requests (191, 193, 187, 205, 185,
    // 239, 241, 243, 249); their acknowledgements (the kind after them, echoing
    // the id) clear them as for the relay's pushes. A SIP event (191) about a
    // call expects none: push it with acknowledged false.
    struct GatewayRequest {
        std::int32_t kind = 0;
        std::string from;  // the client's number
        quelnet::msg envelope;
    };
    void playGateway(std::function<void(const GatewayRequest&)> observer = {});
    std::vector<GatewayRequest> gatewayRequests() const;
    void gatewayPush(const std::string& to, std::int32_t kind, quelnet::msg envelope,
                     bool acknowledged = true);

    // With false, the group rows' requests are relayed whoever sends them (a
    // service that hands group events on unchecked); true again by default.
    void setGroupChecks(bool checked);
    void setGroup(Group group);
    std::optional<Group> group(const std::string& id) const;

    // --- fault mode ---
    // From now on every frame meets the plan's faults (a plan of zero rates
    // lets the frames still held go on in order and adds no more).
    void setFaults(FaultPlan plan);
    // Connections that send their first frame in the next `span` are cut at once.
    void refuseConnections(std::chrono::milliseconds span);
    // Connections that send their first frame in the next `span` are never
    // answered: their frames are read and dropped, and at the end of the span
    // they are cut (a service that hung, then went down).
    void ignoreConnections(std::chrono::milliseconds span);
    // As a restart of the service: every connection is cut and new ones are
    // refused for `down`. Forgetting, the acknowledgements of its recent
    // pushes are lost too: those pushes go out again.
    void restart(bool keep, std::chrono::milliseconds down);
    std::vector<FaultRecord> faults() const;

  private:
    struct State;
    struct Faults;
    LoopbackService::Answer handle(const ReceivedFrame& frame);
    void connectionEnded(std::size_t connection);
    // Fault mode: a frame read, a frame to write, the lines' thread.
    LoopbackService::Answer faultIn(const ReceivedFrame& frame);
    void send(std::size_t connection, const WireFrame& frame);
    void runFaultLines();

    // Declared first so that the service (and its thread) goes before the state.
    std::unique_ptr<State> state_;
    std::unique_ptr<Faults> faults_;
    ScriptedAccountService account_;
};

}  // namespace yx::test
