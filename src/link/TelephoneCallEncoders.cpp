// Telephone call requests and their answers.

#include "link/RequestEncoders.h"

#include "proto/Wire.h"

#include <YXKeys.h>

#include <array>

namespace yx::encoder {
namespace {

// Acknowledges a call-information push; no header, the own number is the link's login id.
bool callInfoSyncAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stcallinfosyncres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    m->set_scallid(str(r, kQZCallID));
    if (auto code = yx::wire::checkedEnum<quelnet::retCodes>(quelnet::retCodes_IsValid,
                                                             i32(r, kQZReturnCode), kQZReturnCode))
        m->set_ret(*code);
    return true;
}

constexpr std::array kRows = {
    EncoderRow{quelnet::E_CALL_INFO_SYNC_RSP, callInfoSyncAnswer},
};

}  // namespace

std::span<const EncoderRow> telephoneCallEncoders() {
    return kRows;
}

}  // namespace yx::encoder
