// Account and device records: sign-up, activation, login, logout, pending
// notifications, password change, login elsewhere, device removal and a new
// activation code.

#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>
#include <yx/Log.h>

#include "quelnet_client_message.pb.h"

#include <array>
#include <cstdint>

namespace yx::dispatch {
namespace {

// Keeps the 64 bits and changes only the type: ids up to 2^63 - 1 are unchanged, while 2^64 - 1
// becomes -1. Some decoders below pass the id through this and others pass it as it comes, so
// check the readers of a record before changing either form.
std::int64_t asSigned(std::uint64_t id) {
    return static_cast<std::int64_t>(id);
}

// The second parameter is unnamed because this record carries no message type; it stays so that
// the function fits a DecoderRow like the others.
YXResponse signup(const quelnet::msg& envelope, std::int32_t) {
    // The reference points into the envelope, so nothing is copied. If the envelope lacks this
    // part, protobuf hands out a default instance and the fields read as their defaults. The other
    // decoders rely on the same behaviour.
    const auto& m = envelope.stsignupres();
    RecordBuilder b;
    b.put(kQZReturnCode, static_cast<std::int32_t>(m.ret()));
    // Without the presence test, a reply that has no password would be handled as if it had sent
    // an empty one.
    if (m.has_ssippassword()) b.text(kQZPassword, m.ssippassword());
    b.put(kQZTransactionId, m.ulltransid());
    return b.take();
}

// The return code is passed on, not judged: a refused activation yields the same two keys as an
// accepted one.
YXResponse activate(const quelnet::msg& envelope, std::int32_t) {
    const auto& m = envelope.stactivateres();
    return RecordBuilder()
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .put(kQZTransactionId, m.ulltransid())
        .take();
}

// The first five keys in one go; then each folder and region key on its own,
// so an unreadable one leaves out only itself.
YXResponse login(const quelnet::msg& envelope, std::int32_t) {
    const auto& m = envelope.stloginres();
    // The builder is finished before the optional keys are tried, so a bad folder name can't
    // affect what is already in the record.
    YXResponse record = RecordBuilder()
                            .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
                            .put(kQZTransactionId, m.ulltransid())
                            .text(kQZAccessKey, m.saccesskey())
                            .text(kQZAccessSecret, m.saccesssecret())
                            .text(kQZBucketName, m.sbucketname())
                            .take();
    // A key needs both a field that was sent and readable UTF-8. If the region is fine but the
    // permanent folder contains the byte 0xFF, the record gets the region, lacks the permanent
    // folder, and still goes on to the other two. The lambda writes to record by reference, so it
    // must run before the return.
    const auto optional = [&record](const char* key, bool present, const std::string& value) {
        if (present && isValidUtf8(value)) record[key] = value;
    };
    optional(kQZS3Region, m.has_ss3region(), m.ss3region());
    optional(kQZPermanentFolder, m.has_sperfoldername(), m.sperfoldername());
    optional(kQZTemporaryFolder, m.has_stmpfoldername(), m.stmpfoldername());
    optional(kQZCallRecordingFolder, m.has_srecfoldername(), m.srecfoldername());
    return record;
}

// None of the notice's counts is forwarded: the client asks for what is pending.
YXResponse pendingNotifications(const quelnet::msg& envelope, std::int32_t kind) {
    // This notice keeps its transaction id in the nested header, not at the top level as the
    // replies do.
    const auto& m = envelope.stuserpendingnotificationsreq();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.sthdrs().ulltransid()))
        .take();
}

YXResponse logout(const quelnet::msg& envelope, std::int32_t) {
    const auto& m = envelope.stlogoutres();
    return RecordBuilder()
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ereturncode()))
        .put(kQZTransactionId, m.ulltransid())
        .take();
}

// The message type written is the kind handed in by the caller; it is not read from the envelope.
YXResponse updatePassword(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stupdatepasswordres();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ereturncode()))
        .take();
}

// Everything comes from the notice's header; an unreadable text leaves out
// only its own key.
YXResponse loginElsewhere(const quelnet::msg& envelope, std::int32_t) {
    const auto& header = envelope.stloginelsewherenotificationreq().sthdrs();
    YXResponse record;
    YX_LOG("res E_LOGIN_ELSE_WHERE_NOTIFICATION_RQT %s", yx::describe(record).c_str());
    // Unlike the optional keys of login, there is no presence test: readability alone decides
    // whether the number, and the client id below, is stored.
    if (isValidUtf8(header.smobnu())) record[kQZRemoteNumber] = header.smobnu();
    // Written whatever happens to the two texts, so the record has its id even when both are
    // unreadable.
    record[kQZTransactionId] = header.ulltransid();
    if (isValidUtf8(header.sclientid())) record[kQZClientId] = header.sclientid();
    return record;
}

YXResponse deleteDevice(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stdeletedeviceres();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ereturncode()))
        .put(kQZTransactionId, m.ulltransid())
        .take();
}

// The only reply here that also forwards a phrase explaining the return code.
YXResponse resendActivationCode(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stresendactivationcoderes();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ereturncode()))
        .text(kQZReasonPhrase, m.sreturnphrase())
        .take();
}

// Pairs each message kind with its decoder; a new decoder has no effect until it has a row here.
// The array's type and length are deduced from the rows, so there is no count to update. The two
// _RQT rows are notices and their records hold no return code; the _RSP rows all put one.
constexpr std::array kAccountRows = {
    DecoderRow{quelnet::E_SIGNUP_RSP, signup},
    DecoderRow{quelnet::E_ACTIVATE_RSP, activate},
    DecoderRow{quelnet::E_LOGIN_RSP, login},
    DecoderRow{quelnet::E_USER_PENDING_NOTIFICATIONS_RQT, pendingNotifications},
    DecoderRow{quelnet::E_LOGOUT_RSP, logout},
    DecoderRow{quelnet::E_UPDATE_PASSWORD_RSP, updatePassword},
    DecoderRow{quelnet::E_LOGIN_ELSE_WHERE_NOTIFICATION_RQT, loginElsewhere},
    DecoderRow{quelnet::E_DELETE_DEVICE_RSP, deleteDevice},
    DecoderRow{quelnet::E_RESEND_ACTIVATION_CODE_RSP, resendActivationCode},
};

}  // namespace

// The span views a constant with static storage, so it stays valid after the call and no rows are
// copied.
std::span<const DecoderRow> accountDecoders() {
    return kAccountRows;
}

}  // namespace yx::dispatch
