// Telephone call requests and their answers.

#include "link/RequestEncoders.h"

#include <array>

namespace yx::encoder {
namespace {

constexpr std::array<EncoderRow, 0> kRows{};

}  // namespace

std::span<const EncoderRow> telephoneCallEncoders() {
    return kRows;
}

}  // namespace yx::encoder
