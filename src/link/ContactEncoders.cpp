// Contact, profile, presence and mute requests.

#include "link/RequestEncoders.h"

#include <array>

namespace yx::encoder {
namespace {

constexpr std::array<EncoderRow, 0> kRows{};

}  // namespace

std::span<const EncoderRow> contactEncoders() {
    return kRows;
}

}  // namespace yx::encoder
