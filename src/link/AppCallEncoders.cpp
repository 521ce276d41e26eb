// App-to-app call requests, their answers and the media on/off exchange.

#include "link/RequestEncoders.h"

#include <array>

namespace yx::encoder {
namespace {

constexpr std::array<EncoderRow, 0> kRows{};

}  // namespace

std::span<const EncoderRow> appCallEncoders() {
    return kRows;
}

}  // namespace yx::encoder
