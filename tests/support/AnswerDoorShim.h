#pragma once
// For tests that hand a receiver a record they built themselves: the record
// first meets its request at the answer door, as the dispatch does before any
// receiver runs. Prefer WireDispatch.h, which also passes the decoder.

#include "dispatch/AnswerDoor.h"

#include <YXKeys.h>

namespace yx::test {

inline YXResponse metAtTheDoor(YXIDGenerator& registry, YXResponse record) {
    if (const auto kind = yx::getInt32(record, kQZMessageType))
        yx::dispatch::AnswerDoor::meet(&registry, record, *kind);
    return record;
}

}  // namespace yx::test
