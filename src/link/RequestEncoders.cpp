#include "link/RequestEncoders.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace yx::encoder {
namespace {

// Kinds run from 0 to the schema's end marker; every row lies inside.
constexpr std::int32_t kKindCount = quelnet::E_MSG_TYPE_END + 1;

using EncoderArray = std::array<Encoder, kKindCount>;

// A row outside the kinds, or a kind in two rows, is our own programming error:
// stop at once rather than send one kind with another's encoder.
[[noreturn]] void badRow(const char* what, std::int32_t kind) {
    std::fprintf(stderr, "request encoder tables: %s (kind %d)\n", what, kind);
    std::abort();
}

EncoderArray buildTable() {
    EncoderArray table{};
    for (const auto area :
         {accountEncoders(), sipBrandEncoders(), contactEncoders(), historySmsEncoders(),
          groupEncoders(), chatEncoders(), appCallEncoders(), telephoneCallEncoders()}) {
        for (const EncoderRow& row : area) {
            if (row.kind < 0 || row.kind >= kKindCount || !row.encode)
                badRow("row outside the kinds", row.kind);
            auto& slot = table[static_cast<std::size_t>(row.kind)];
            if (slot) badRow("kind listed twice", row.kind);
            slot = row.encode;
        }
    }
    return table;
}

}  // namespace

Encoder encoderOf(std::int32_t kind) {
    static const EncoderArray table = buildTable();
    if (kind < 0 || kind >= kKindCount) return nullptr;
    return table[static_cast<std::size_t>(kind)];
}

}  // namespace yx::encoder
