// The one look-up of a request kind's encoder over the areas' tables.

#include "link/RequestEncoders.h"

namespace yx::encoder {

Encoder encoderOf(std::int32_t kind) {
    static const wire::KindTable<Encoder> table(
        "request encoder tables",
        {accountEncoders(), sipBrandEncoders(), contactEncoders(), historySmsEncoders(),
         groupEncoders(), chatEncoders(), appCallEncoders(), telephoneCallEncoders()});
    return table[kind];
}

}  // namespace yx::encoder
