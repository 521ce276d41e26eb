// App-to-app call records. Every transaction id of a call record is held
// signed. The media on/off exchange is answered by the dispatch itself
// (MediaOnOff.h) and has no rows here.

#include "dispatch/ResponseDecoders.h"

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

constexpr unsigned kPushed = key::kind | key::signedHeaderId;
constexpr unsigned kAnswer = key::kind | key::signedId | key::ret;
constexpr unsigned kHoldAnswer = key::kind | key::signedId | key::eReturnCode;

constexpr std::array kRows = {
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_180_RINGING_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RSP, commonKeys<kHoldAnswer>},
    DecoderRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RSP, commonKeys<kHoldAnswer>},
};

}  // namespace

std::span<const DecoderRow> appCallDecoders() {
    return kRows;
}

}  // namespace yx::dispatch
