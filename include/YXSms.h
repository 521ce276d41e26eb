#pragma once
// YXSms: the SMS session of one remote telephone number.
//
// The host sends SMS through it; the session controller hands it every SMS
// record received for the number. Sent and received SMS are written to the
// local history; results reach the host as notifications on the main queue
// ("SMSNotification", "SMSDeliveryNotification"); the delegate is kept but
// never called.
//
// One session per number for the life of the controller: initForNumber_withDelegate
// returns the registered one when there is one. The send operations may be
// called from any thread; onSMSResponse comes from the link's thread.

#include <YXExport.h>
#include <YXSessionController.h>
#include <YXStoreTypes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The host's delegate of an SMS session; nothing is called on it.
class YX_EXPORT YXSmsDelegate {
  public:
    virtual ~YXSmsDelegate() = default;
};

namespace yx::sms {
class SmsSession;
}  // namespace yx::sms

class YX_EXPORT YXSms : public XYSmsDelegate, public std::enable_shared_from_this<YXSms> {
    // What only the SDK's own factory can make (defined inside the SDK).
    struct ConstructionKey;

  public:
    // The session registered for `number`, else a new one registered under it
    // (in one step: two threads asking for one number get one session), over
    // the SDK's shared link, store and registry: what a host calls once
    // YXClient::sharedInstance() has been built (null before). The delegate of
    // an existing session is not replaced. Null for an empty number.
    static std::shared_ptr<YXSms> initForNumber_withDelegate(
        std::string_view number, std::weak_ptr<YXSmsDelegate> delegate = {});

    // Use initForNumber_withDelegate; public for std::make_shared, made only by
    // the SDK's factory.
    YX_HIDDEN explicit YXSms(ConstructionKey key);
    ~YXSms() override;
    YXSms(const YXSms&) = delete;
    YXSms& operator=(const YXSms&) = delete;

    // Stores an outgoing row (status 0) and sends it (kind 365). Returns the new
    // SMS id; an empty destination or DID number stores and sends nothing and
    // returns "".
    std::string sendSMS_toNumber_withDIDNumber(std::string_view message, std::string_view toNumber,
                                               std::string_view didNumber);
    // Sets the row's delivered time, then reports a status of the SMS (kind
    // 369). False when the time could not be stored (a full disk, another
    // process holding the file): the row stays as it was and nothing is sent.
    bool sendStatus_status_timestamp(std::string_view smsID, std::int64_t status, YXDate timestamp);
    // Acknowledges an SMS (kind 366); registers nothing.
    void sendResponse_transactionID(std::string_view smsID, std::uint64_t transactionID);
    // Asks for the first page of the SMS history list (kind 373); the answer
    // arrives as "SMSHistoryListNotification".
    void fetchSMSHistory();

    void onSMSResponse(const YXResponse& response) override;

    std::string remoteNumber() const;
    std::weak_ptr<YXSmsDelegate> delegate() const;
    // Ids of received SMS already posted. A copy: the main queue keeps adding
    // to the list. Any thread.
    std::vector<std::string> arrayWithSMSIDs() const;

  private:
    // The session's number, delegate and traffic live in the SDK, which
    // reaches them through its internal factory.
    friend class yx::sms::SmsSession;
    const std::unique_ptr<yx::sms::SmsSession> session_;
};
