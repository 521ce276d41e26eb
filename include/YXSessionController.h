#pragma once
// YXSessionController: the registry of per-conversation sessions (calls, chats,
// status posts, SMS) and the router of the call, chat and SMS records that the
// link receives.
//
// Ownership: the four maps own their sessions (std::shared_ptr); a session holds
// the controller and its own delegates weakly. Chat and SMS sessions stay
// registered for the life of the controller once made; calls deregister
// themselves when they end.
//
// Threads: every operation may be called from any thread. The maps sit behind
// one mutex, which is never held while a session, a factory's product, the
// request sender or the log sink is called; the routing operations forward on
// the calling thread (the link's), synchronously.
//
// Routing keys: an empty key (remote number, group id, stream id) counts as no
// key: nothing is opened, looked up or registered under "".

#include <YXExport.h>
#include <yx/Value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class YXIDGenerator;
namespace yx::dispatch {
class Answer;
}  // namespace yx::dispatch

// The session side of chat traffic. Operations arrive on the link's thread.
class YX_EXPORT XYChatDelegate {
  public:
    virtual ~XYChatDelegate() = default;
    virtual void onChatResponse(const YXResponse& response) = 0;
    virtual void onGroupChatResponse(const YXResponse& response) = 0;
    // Own messages and receipts from another device of the same user.
    virtual void onSelfChatRequest(const YXResponse& response) = 0;
    virtual void onSelfGroupChatResponse(const YXResponse& response) = 0;
};

// The session side of call traffic. Arrives on the link's thread.
class YX_EXPORT XYCallDelegate {
  public:
    virtual ~XYCallDelegate() = default;
    virtual void onCallResponse(const YXResponse& response) = 0;
};

// The session side of SMS traffic. Arrives on the link's thread.
class YX_EXPORT XYSmsDelegate {
  public:
    virtual ~XYSmsDelegate() = default;
    virtual void onSMSResponse(const YXResponse& response) = 0;
};

// What the controller needs of a call: its traffic and its state
// (0 idle ... 5 connected, as the call defines them). Must be callable from any thread.
class YX_EXPORT XYCallSession : public XYCallDelegate {
  public:
    virtual std::int64_t getCallState() const = 0;
};

// The one factory every call builds its peer connection from; opaque here.
class YX_EXPORT XYPeerConnectionFactory {
  public:
    virtual ~XYPeerConnectionFactory() = default;
};

class YX_EXPORT YXSessionController {
  public:
    // Hands a request to the link (the link's sendAsyncRequest).
    using RequestSender = std::function<void(const YXRequest& request)>;
    // Factories make a new, unregistered session for a key; the controller
    // registers it. They run under the controller's mutex, so they must only
    // construct: never call back into the controller, log or send.
    using ChatFactory = std::function<std::shared_ptr<XYChatDelegate>(const std::string& key)>;
    using SmsFactory = std::function<std::shared_ptr<XYSmsDelegate>(const std::string& number)>;
    using CallFactory = std::function<std::shared_ptr<XYCallSession>()>;
    using PeerConnectionFactoryMaker = std::function<std::shared_ptr<XYPeerConnectionFactory>()>;

    // The SDK's one controller, built by YXClient::sharedInstance() (null
    // before). Defined by the composition root.
    static std::shared_ptr<YXSessionController> sharedInstance();

    // `registry` must outlive the controller.
    YXSessionController(YXIDGenerator& registry, RequestSender sender);
    ~YXSessionController();
    YXSessionController(const YXSessionController&) = delete;
    YXSessionController& operator=(const YXSessionController&) = delete;

    // ---- Start-up: the layers above install how their sessions are made.
    // With none installed, a message that would open a session is dropped with a log line.
    void setChatByNumberFactory(ChatFactory f);
    void setChatByGroupFactory(ChatFactory f);
    void setSmsFactory(SmsFactory f);
    void setIncomingCallFactory(CallFactory f);
    // Made once, on the first getPeerConnectionFactory() after it is set.
    void setPeerConnectionFactoryMaker(PeerConnectionFactoryMaker f);
    // Where the SDK sends the acknowledgements of sendAcknowledgment (an
    // internal header defines it). Without one they go to the request sender.
    struct AcknowledgementRoute;
    YX_HIDDEN void setAcknowledgementRoute(const AcknowledgementRoute& route);

    // ---- Registry. Register returns 0; a second object under a key replaces
    // the first; an empty key registers nothing. Deregister removes every key
    // that holds the object. Lookups return null when nothing is registered.
    int registerCallObject_forNumber(std::shared_ptr<XYCallSession> call, std::string_view callID);
    void deregisterCallObject(const XYCallSession* call);
    std::shared_ptr<XYCallSession> callSessionForNumber(std::string_view callID) const;
    // Every registered call, copied out (the SDK ends them with the session).
    YX_HIDDEN std::vector<std::shared_ptr<XYCallSession>> callSessions() const;

    int registerChatObject_forNumber(std::shared_ptr<XYChatDelegate> chat, std::string_view key);
    void deregisterChatObject(const XYChatDelegate* chat);
    std::shared_ptr<XYChatDelegate> chatSessionForNumber(std::string_view key) const;

    int registerStatusObject_forNumber(std::shared_ptr<XYChatDelegate> status,
                                       std::string_view key);
    void deregisterStatusObject(const XYChatDelegate* status);
    std::shared_ptr<XYChatDelegate> statusSessionForNumber(std::string_view key) const;

    int registerSMSObject_forNumber(std::shared_ptr<XYSmsDelegate> sms, std::string_view number);
    void deregisterSMSObject(const XYSmsDelegate* sms);
    std::shared_ptr<XYSmsDelegate> smsSessionForNumber(std::string_view number) const;

    // Another account logged in: the chat, status and SMS sessions of the last
    // one are let go (the next lookup makes a fresh one); calls end by their own
    // path. The SDK's own wipe calls it.
    YX_HIDDEN void forgetConversations();

    // The session under the key, or the one `make` creates and registers, in
    // one step under the mutex: two threads asking for one key get one session.
    // Null for an empty key or when `make` gives null.
    std::shared_ptr<XYChatDelegate> chatSessionForNumber_orCreate(std::string_view key,
                                                                  const ChatFactory& make);
    std::shared_ptr<XYSmsDelegate> smsSessionForNumber_orCreate(std::string_view number,
                                                                const SmsFactory& make);
    // The chat session under the key, or the one the controller's factory for
    // numbers (`group`: for groups) makes and registers, as a record that
    // opens a conversation does. Null as for chatSessionForNumber_orCreate.
    YX_HIDDEN std::shared_ptr<XYChatDelegate> openChatSession(std::string_view key, bool group);

    // ---- Call queries
    std::shared_ptr<XYPeerConnectionFactory> getPeerConnectionFactory();
    // Some call is in a state other than idle (0).
    bool isActiveCallExists() const;
    // Some call is connected (5).
    bool isUserOnAnActiveCall() const;
    std::int64_t getNoOfCalls() const;
    static bool isApp2AppCallMessage(std::int64_t kind);

    // ---- Routing of received records (the link's thread)
    void onCallResponse(const YXResponse& response);
    void onChatResponse(const YXResponse& response);
    void onGroupChatResponse(const YXResponse& response);
    void onSelfChatRequest(const YXResponse& response);
    void onSelfGroupChatResponse(const YXResponse& response);
    void onSMSResponse(const YXResponse& response);
    // As above, for a record the link's dispatch met with a request of ours:
    // the request's completion comes beside the record.
    YX_HIDDEN void onChatResponse(yx::dispatch::Answer response);
    YX_HIDDEN void onGroupChatResponse(yx::dispatch::Answer response);
    YX_HIDDEN void onSelfChatRequest(yx::dispatch::Answer response);
    YX_HIDDEN void onSelfGroupChatResponse(yx::dispatch::Answer response);
    YX_HIDDEN void onSMSResponse(yx::dispatch::Answer response);
    // Answers the seven call requests that need an answer when no call takes
    // them (199, 197, 203, 337, 339, 249, 243), through the SDK's inbound gate;
    // registers nothing. Other kinds are ignored.
    void sendAcknowledgment(const YXResponse& response);

  private:
    struct YX_HIDDEN Impl;
    std::unique_ptr<Impl> impl_;
};
