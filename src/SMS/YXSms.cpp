// SMS sessions: sending, acknowledging and storing SMS of one number.

#include "YXSms.h"

#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXStoreTypes.h>
#include <YXTimeText.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>

#include "SMS/SmsFactory.h"
#include "dispatch/AnswerDoor.h"
#include "SMS/SmsServices.h"
#include "client/SdkRuntime.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"
#include "link/LifeStamp.h"
#include "store/AnswerGate.h"
#include "store/HistoryRow.h"
#include "store/InboundGate.h"
#include "store/PeerAuthority.h"
#include "store/StoreWrites.h"
#include "store/TimeText.h"

namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

namespace {

std::int64_t millisSince1970(YXDate date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

void putIfPresent(YXRequest& out, const YXResponse& in, const char* from, const char* to) {
    if (const yx::Value* v = yx::find(in, from)) out[to] = *v;
}

// What of a sender's text a number may hold: digits, the dial characters "*"
// and "#", the separators the normalisation drops, and a "+" only in front
// (what comes before it is none of the number: the remains of an escape
// sequence, say). Anything else is the sender's noise, and the sender is the
// conversation's key.
std::string numberCharacters(std::string_view written) {
    std::string kept;
    for (const char c : written) {
        const bool digit = c >= '0' && c <= '9';
        if (digit || c == '+' || c == '*' || c == '#' || c == ' ' || c == '-' || c == '.' ||
            c == '(' || c == ')')
            kept.push_back(c);
    }
    if (const auto plus = kept.rfind('+'); plus != std::string::npos) kept.erase(0, plus);
    return kept;
}

}  // namespace

namespace yx::sms {

// What an SMS session holds and does; its face, YXSms, forwards to it.
class SmsSession {
  public:
    SmsSession(YXSms& face, const SmsServices& services, std::string number,
               std::weak_ptr<YXSmsDelegate> delegate)
        : face_(face),
          services_(std::make_unique<const SmsServices>(services)),
          remoteNumber_(std::move(number)),
          delegate_(std::move(delegate)) {}

    static SmsSession& of(YXSms& sms) { return *sms.session_; }
    static const SmsSession& of(const YXSms& sms) { return *sms.session_; }
    // A new face over `services`; only constructs.
    static std::shared_ptr<YXSms> make(const SmsServices& services, std::string number,
                                       std::weak_ptr<YXSmsDelegate> delegate) {
        return std::make_shared<YXSms>(
            YXSms::ConstructionKey{services, std::move(number), std::move(delegate)});
    }

    std::string sendSMS_toNumber_withDIDNumber(std::string_view message, std::string_view toNumber,
                                               std::string_view didNumber);
    [[nodiscard]] bool sendStatus_status_timestamp(std::string_view smsID, std::int64_t status,
                                                   YXDate timestamp);
    void sendResponse_transactionID(std::string_view smsID, std::uint64_t transactionID);
    void fetchSMSHistory();
    void onSMSResponse(const YXResponse& response);
    std::vector<std::string> arrayWithSMSIDs() const;

    const std::string& remoteNumber() const { return remoteNumber_; }
    const std::weak_ptr<YXSmsDelegate>& delegate() const { return delegate_; }
    // The one way out for this session's acknowledgements, which only the
    // inbound gate makes.
    void sendAcknowledgement(const yx::Acknowledgement& acknowledgement) const;

  private:
    using Reply = yx::store::InboundReply<SmsSession>;
    using Gate = yx::store::InboundGate<SmsSession>;
    void onReceived(const YXResponse& response, YXDate time);
    // A received SMS's store step: its row, then its acknowledgement and
    // announcement. It reads only the record and the store, so that the
    // retry can run it again.
    Reply storeReceived(const YXResponse& response, YXDate time);
    void announce(const YXRequest& ack, const std::string& smsID);
    void onAnswer(const YXResponse& response, std::int64_t kind, YXDate time);
    std::weak_ptr<YXSms> weak_from_this() const { return face_.weak_from_this(); }

    YXSms& face_;
    const std::unique_ptr<const SmsServices> services_;
    const std::string remoteNumber_;
    const std::weak_ptr<YXSmsDelegate> delegate_;
    mutable std::mutex idsMutex_;
    std::vector<std::string> arrayWithSMSIDs_;  // written on the main queue, under idsMutex_
};

}  // namespace yx::sms

using yx::sms::SmsSession;

std::shared_ptr<YXSms> YXSms::initForNumber_withDelegate(std::string_view number,
                                                         std::weak_ptr<YXSmsDelegate> delegate) {
    const yx::SdkRuntime* runtime = yx::sdkRuntime();
    const yx::SmsServices* s = runtime ? runtime->sms : nullptr;
    if (!s) {
        YX_LOG("::VUDEVE:: no SMS session: the SDK is not built yet");
        return nullptr;
    }
    return yx::sms::SmsFactory::forNumber(*s, number, std::move(delegate));
}

std::shared_ptr<YXSms> yx::sms::SmsFactory::create(const SmsServices& services, std::string number,
                                                   std::weak_ptr<YXSmsDelegate> delegate) {
    return SmsSession::make(services, std::move(number), std::move(delegate));
}

std::shared_ptr<YXSms> yx::sms::SmsFactory::forNumber(const SmsServices& services,
                                                      std::string_view number,
                                                      std::weak_ptr<YXSmsDelegate> delegate) {
    if (!services.controller || number.empty()) return nullptr;
    auto session = services.controller->smsSessionForNumber_orCreate(
        number, [&](const std::string& key) -> std::shared_ptr<XYSmsDelegate> {
            return create(services, key, delegate);
        });
    return std::dynamic_pointer_cast<YXSms>(session);
}

YXSms::YXSms(ConstructionKey key)
    : session_(std::make_unique<SmsSession>(*this, key.services, std::move(key.number),
                                            std::move(key.delegate))) {}

YXSms::~YXSms() = default;

std::string YXSms::sendSMS_toNumber_withDIDNumber(std::string_view message,
                                                  std::string_view toNumber,
                                                  std::string_view didNumber) {
    return session_->sendSMS_toNumber_withDIDNumber(message, toNumber, didNumber);
}

bool YXSms::sendStatus_status_timestamp(std::string_view smsID, std::int64_t status,
                                        YXDate timestamp) {
    return session_->sendStatus_status_timestamp(smsID, status, timestamp);
}

void YXSms::sendResponse_transactionID(std::string_view smsID, std::uint64_t transactionID) {
    session_->sendResponse_transactionID(smsID, transactionID);
}

void YXSms::fetchSMSHistory() {
    session_->fetchSMSHistory();
}

void YXSms::onSMSResponse(const YXResponse& response) {
    session_->onSMSResponse(response);
}

std::string YXSms::remoteNumber() const {
    return session_->remoteNumber();
}

std::weak_ptr<YXSmsDelegate> YXSms::delegate() const {
    return session_->delegate();
}

std::vector<std::string> YXSms::arrayWithSMSIDs() const {
    return session_->arrayWithSMSIDs();
}

// ---- the session

std::string SmsSession::sendSMS_toNumber_withDIDNumber(std::string_view message,
                                                       std::string_view toNumber,
                                                       std::string_view didNumber) {
    if (toNumber.empty() || didNumber.empty()) {
        // The service needs both numbers; a request without them would be refused.
        YX_LOG("::VUDEVE:: SMS not sent: empty %s number",
               toNumber.empty() ? "destination" : "DID");
        return {};
    }
    const YXDate now = yx::adjustedDate();
    std::string smsID = yx::platform::newUuid();
    const auto id = services_->registry->generateTransactID();
    auto request = std::make_shared<YXRequest>(YXRequest{
        {kQZMessageType, yx::Value(kinds::kSmsRqt)},
        {kQZTransactionId, yx::Value(id)},
        {kQZRemoteNumber, yx::Value(toNumber)},
        {kDIDNumber, yx::Value(didNumber)},
        {kSMSID, yx::Value(smsID)},
        {kQZSequenceNumber, yx::Value(std::int32_t{0})},
        {kQZTimestamp, yx::Value(millisSince1970(now))},
        {kSMSStatus, yx::Value(std::int32_t{0})},
        {kQZSMSMessage, yx::Value(message)},
    });
    // Nothing goes out without its row: an SMS the store cannot keep is not
    // sent, and the caller gets no id, as for a request that cannot be made.
    const std::string when = yx::stringForTimestamp(now);
    if (!yx::store::insertHistoryRow(*services_->store, {.shape = yx::store::RowShape::Text,
                                                         .remoteNumber = toNumber,
                                                         .recordType = YXRecordTypeSMS,
                                                         .direction = YXHistoryDirectionOutgoing,
                                                         .messageID = smsID,
                                                         .startTime = when,
                                                         .data = message,
                                                         .status = YXHistoryStatusPending})
             .ok()) {
        YX_LOG("::VUDEVE:: SMS not sent: it could not be stored");
        return {};
    }
    YX_LOG("::VUDEVE:: SMS Request sent to Server is %s", yx::describe(*request).c_str());
    services_->registry->updateTransactID_withRequest(id, request);
    if (services_->send) services_->send(*request);
    return smsID;
}

bool SmsSession::sendStatus_status_timestamp(std::string_view smsID, std::int64_t status,
                                             YXDate timestamp) {
    const auto id = services_->registry->generateTransactID();
    auto request = std::make_shared<YXRequest>(YXRequest{
        {kQZMessageType, yx::Value(kinds::kSmsStatusRqt)},
        {kQZTransactionId, yx::Value(id)},
        {kQZRemoteNumber, yx::Value(remoteNumber_)},
        {kQZTimestamp, yx::Value(millisSince1970(timestamp))},
        {kSMSID, yx::Value(smsID)},
        // The status travels as its code; the text is the one type the service takes.
        {kSMSStatusCode, yx::Value(status)},
        {kSMSStatus, yx::Value("Read")},
    });
    // The row first: a status whose instant is not stored is not sent.
    if (!services_->store->historyRecord_updateDeliveredTime(smsID,
                                                             yx::stringForTimestamp(timestamp))) {
        YX_LOG("::VUDEVE:: ERROR: status of an SMS not sent: its instant could not be stored");
        return false;
    }
    services_->registry->updateTransactID_withRequest(id, request);
    if (services_->send) services_->send(*request);
    return true;
}

void SmsSession::sendResponse_transactionID(std::string_view smsID, std::uint64_t transactionID) {
    // The host's own acknowledgement goes out through the gate too.
    Gate::acknowledge(*this, yx::QuietAck::hostsOwn<kinds::kSmsRsp>(YXRequest{
                                 {kQZTransactionId, yx::Value(transactionID)},
                                 {kQZRemoteNumber, yx::Value(remoteNumber_)},
                                 {kSMSID, yx::Value(smsID)},
                                 {kQZReturnCode, yx::Value(std::int32_t{retcodes::k200Ok})},
                                 {kQZReasonPhrase, yx::Value("Ok")},
                             }));
}

void SmsSession::sendAcknowledgement(const yx::Acknowledgement& acknowledgement) const {
    yx::AcknowledgementRoute{services_->acknowledge, services_->send}.sendAcknowledgement(
        acknowledgement);
}

void SmsSession::fetchSMSHistory() {
    const auto id = services_->registry->generateTransactID();
    auto request = std::make_shared<YXRequest>(YXRequest{
        {kQZMessageType, yx::Value(kinds::kGetSmsHistoryListRqt)},
        {kSMSPageSize, yx::Value(std::int32_t{100})},
        {kSMSOffSet, yx::Value(std::int32_t{1})},
        {kQZTransactionId, yx::Value(id)},
    });
    services_->registry->updateTransactID_withRequest(id, request);
    if (services_->send) services_->send(*request);
}

void SmsSession::onSMSResponse(const YXResponse& response) {
    const std::int64_t kind = yx::getInt64(response, kQZMessageType).value_or(0);
    const YXDate time =
        yx::store::peerTimeAtArrival(yx::getInt64(response, kQZTimestamp).value_or(0),
                                     yx::store::arrivalTime(*services_->store));
    if (kind == kinds::kSmsRqt) {
        onReceived(response, time);
    } else {
        onAnswer(response, kind, time);
    }
}

void SmsSession::onReceived(const YXResponse& response, YXDate time) {
    YX_LOG("\n");
    YX_LOG("::VUDEVE:: Reached SMS RQT Response");
    YX_LOG("\n");
    // Acknowledged once the SMS is stored (or was stored before), through the
    // gate: one that cannot be stored now is not acknowledged, and the retry
    // stores it (then acknowledges it, once) when the store writes again.
    std::string record = yx::store::deliveryName(
        "SMS " + yx::escapedForLog(yx::getString(response, kSMSID).value_or("")), response);
    const auto& retry = services_->inboundRetry;
    const auto applying = Gate::applyingKept(retry, record);
    if (Gate::acknowledgeAgain(retry, record,
                               yx::getUInt64(response, kQZTransactionId).value_or(0)))
        return;
    std::weak_ptr<YXSms> face = weak_from_this();
    // The acknowledgement goes out on the thread that stored the SMS (the
    // link's, or the retry's); the announcement posts to the main queue.
    auto post = [face](const std::function<void(SmsSession&)>& task) {
        if (auto self = face.lock()) task(SmsSession::of(*self));
    };
    const yx::store::Keeping keeping(yx::store::keptBytes(response) + record.size());
    Gate::passOrKeep(
        storeReceived(response, time), std::move(record), post, retry,
        [&] {
            return
                [face, response = std::make_shared<const YXResponse>(response), time]() -> Reply {
                    auto self = face.lock();
                    // Not acknowledged: the service delivers it again to the next login.
                    if (!self) return std::move(Reply().wrote(yx::failure("SMS session closed")));
                    return SmsSession::of(*self).storeReceived(*response, time);
                };
        },
        keeping);
}

SmsSession::Reply SmsSession::storeReceived(const YXResponse& response, YXDate time) {
    std::string smsID = yx::getString(response, kSMSID).value_or("");
    const std::string written =
        numberCharacters(yx::getString(response, kQZSourceNumber).value_or(""));
    // The sender is the conversation's key: held as the contacts hold numbers.
    const std::optional<std::string> held = services_->heldNumber ? services_->heldNumber(written)
                                            : written.empty()     ? std::nullopt
                                                              : std::optional<std::string>(written);
    const std::string sender = held.value_or("");
    const std::string text = yx::getString(response, kQZSMSMessage).value_or("");

    YXRequest ack{{kQZMessageType, yx::Value(kinds::kSmsRsp)}};
    putIfPresent(ack, response, kQZTransactionId, kQZTransactionId);
    putIfPresent(ack, response, kQZSourceNumber, kSMSFromNumber);
    putIfPresent(ack, response, kQZRemoteNumber, kQZRemoteNumber);
    putIfPresent(ack, response, kSMSID, kSMSID);
    ack[kQZReasonPhrase] = yx::Value("Ok");
    putIfPresent(ack, response, kQZSMSMessage, kQZSMSMessage);
    ack[kQZReturnCode] = yx::Value(std::int32_t{retcodes::k200Ok});

    if (smsID.empty()) {
        // Without an id of its own the SMS is stored under one made from what
        // it says (sender, receiving number, time, text): the service's next
        // delivery of it makes the same id and finds its row.
        smsID = "sms-" +
                yx::platform::sha256Hex(
                    sender + '\n' + yx::getString(response, kQZRemoteNumber).value_or("") + '\n' +
                    std::to_string(yx::getInt64(response, kQZTimestamp).value_or(0)) + '\n' + text);
    }
    Reply reply;
    reply.about(smsID).answering(yx::getUInt64(response, kQZTransactionId).value_or(0));
    if (sender.empty()) {
        // No conversation to put it in: the service has it acknowledged, the
        // host hears nothing, the log says why.
        YX_LOG("::VUDEVE:: SMS %s without a sender acknowledged, not stored",
               yx::escapedForLog(smsID).c_str());
        return std::move(reply.acknowledge(std::move(ack)));
    }
    // A redelivery is this sender's SMS stored under its id. Any other row
    // with the id (the user's SMS, a message, another sender's SMS) leaves
    // the SMS an id of its own, made from the two: the next delivery of it
    // makes the same one and finds its row.
    for (int attempt = 0;; ++attempt) {
        const auto stored = services_->store->historyRecordByID(smsID);
        if (!stored) return std::move(reply.wrote(yx::failure("SMS id lookup")));
        const std::shared_ptr<YXHistory>& row = *stored;
        if (!row) break;
        if (row->recordType() == YXRecordTypeSMS &&
            row->direction() == YXHistoryDirectionIncoming &&
            row->remoteNumber().value_or("") == sender) {
            reply.acknowledge(std::move(ack)).then([](SmsSession&) {
                YX_LOG("::VUDEVE:: Sending SMS Response");
            });
            return reply;
        }
        if (attempt > 0) return std::move(reply.wrote(yx::failure("SMS id of its own taken")));
        smsID = "sms-" + yx::platform::sha256Hex(sender + '\n' + smsID);
    }
    const std::string toNumber = yx::getString(response, kQZRemoteNumber).value_or("");
    const std::string when = yx::stringForTimestamp(time);
    reply.wrote(
        yx::store::insertHistoryRow(*services_->store, {.shape = yx::store::RowShape::Text,
                                                        .remoteNumber = sender,
                                                        .memberNumber = toNumber,
                                                        .recordType = YXRecordTypeSMS,
                                                        .direction = YXHistoryDirectionIncoming,
                                                        .messageID = smsID,
                                                        .startTime = when,
                                                        .data = text,
                                                        .status = YXHistoryStatusReceived}));
    // The host hears of the row: its id and its conversation's key.
    YXRequest info = ack;
    info[kSMSID] = smsID;
    info[kSMSFromNumber] = sender;
    reply.acknowledge(std::move(ack)).then([info = std::move(info), smsID](SmsSession& self) {
        self.announce(info, smsID);
    });
    return reply;
}

void SmsSession::announce(const YXRequest& ack, const std::string& smsID) {
    std::weak_ptr<YXSms> weak = weak_from_this();
    services_->mainLoop->post([weak, ack, smsID] {
        auto face = weak.lock();
        if (!face) return;
        SmsSession* self = &SmsSession::of(*face);
        YX_LOG("::VUDEVE:: SMSID before posting SMSNotification is %s", smsID.c_str());
        // Only this queue writes the list; the lock is for readers elsewhere,
        // and is not held while observers run.
        bool seen = false;
        {
            std::lock_guard lock(self->idsMutex_);
            const auto& ids = self->arrayWithSMSIDs_;
            seen = std::find(ids.begin(), ids.end(), smsID) != ids.end();
        }
        if (!seen) self->services_->center->post(kYXSMSNotification, face.get(), ack);
        std::lock_guard lock(self->idsMutex_);
        self->arrayWithSMSIDs_.push_back(smsID);
    });
}

std::vector<std::string> SmsSession::arrayWithSMSIDs() const {
    std::lock_guard lock(idsMutex_);
    return arrayWithSMSIDs_;
}

void SmsSession::onAnswer(const YXResponse& response, std::int64_t kind, YXDate time) {
    if (kind != kinds::kSmsRsp) {
        // A status message (369) is pushed: its transaction id is the sender's
        // or the service's, so it may match a request of ours of any kind, and
        // it must not take that request's answer away.
        YX_LOG("::VUDEVE:: SMS status message received");
        return;
    }
    // The dispatch met the answer with the SMS of ours it answers, by kind and id.
    const YXRequest* request = yx::dispatch::answeredRequest(response);
    if (!request) {
        YX_LOG("Transaction Lookup failed");
        return;
    }
    // The answer acts on the SMS it names, which must be the request's own.
    const std::string sentID = yx::getString(*request, kSMSID).value_or("");
    const auto named = yx::getString(response, kSMSID);
    if (named && *named != sentID) {
        YX_LOG("::VUDEVE:: SMS answer names another SMS than its request: ignored");
        return;
    }
    const std::int64_t rc = yx::getInt64(response, kQZReturnCode).value_or(0);
    const bool accepted = rc == retcodes::k200Ok;
    // A refused SMS is final: nothing sends SMS rows again, so the row is
    // marked failed and the host hears of it with the service's code.
    const std::int64_t status = accepted ? YXHistoryStatusSent : YXHistoryStatusFailed;
    yx::Dictionary info{{kQZDeliveryStatus, yx::Value(static_cast<std::int32_t>(status))}};
    putIfPresent(info, response, kQZRemoteNumber, kQZRemoteNumber);
    putIfPresent(info, response, kQZSourceNumber, kSMSFromNumber);
    info[kSMSID] = sentID;
    if (!accepted) {
        info[kQZReturnCode] = static_cast<std::int32_t>(rc);
        putIfPresent(info, response, kQZReasonPhrase, kQZReasonPhrase);
    }
    std::weak_ptr<YXSms> weak = weak_from_this();
    services_->mainLoop->post([weak, sentID, status, info = std::move(info), time] {
        auto face = weak.lock();
        if (!face) return;
        const SmsServices& services = *SmsSession::of(*face).services_;
        // The host hears only what the store shows: a mark that cannot be
        // written now is kept and written again (the service never sends its
        // answer again), and the host hears of it then, on the main queue.
        yx::store::AnswerGate::apply(
            services.answerRetry, "SMS answer " + yx::escapedForLog(sentID), yx::LifeStamp(),
            [weak, sentID, status, time] {
                auto face = weak.lock();
                // The session is gone: the row keeps what it holds, and nobody waits.
                if (!face) return yx::store::AnswerWrites::of(yx::Status());
                return yx::store::AnswerWrites::of(
                    yx::store::updateRowStatus(*SmsSession::of(*face).services_->store, sentID,
                                               status, yx::stringForTimestamp(time)),
                    "SMS row mark");
            },
            [weak, info] {
                auto face = weak.lock();
                if (!face) return;
                SmsSession::of(*face).services_->mainLoop->post([weak, info] {
                    if (auto face = weak.lock())
                        SmsSession::of(*face).services_->center->post(kYXSMSDeliveryNotification,
                                                                      face.get(), info);
                });
            },
            // Nowhere to keep it: the row stays pending, as the store shows it.
            {});
    });
}
