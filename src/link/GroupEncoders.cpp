// Group requests and the acknowledgements of group events.

#include "link/RequestEncoders.h"

#include <array>

namespace yx::encoder {
namespace {

constexpr std::array<EncoderRow, 0> kRows{};

}  // namespace

std::span<const EncoderRow> groupEncoders() {
    return kRows;
}

}  // namespace yx::encoder
