#pragma once
// The answer door as the dispatch passes it, without the decoder: for the
// channel answers, whose kinds have no message on the wire, so no serialized
// frame can bring them; and for the older chat, media and call tests whose
// records are still stated as their receiver reads them, until they are
// stated as frames. Every other test goes through WireDispatch.h.

#include "dispatch/AnswerDoor.h"

#include <YXKeys.h>

struct AnswerDoorTestPeer {
    // The record as its receiver gets it once the door met it with its
    // request, the request's completion beside it.
    static yx::dispatch::Answer met(YXIDGenerator& registry, YXResponse fields) {
        yx::dispatch::Answer record(std::move(fields));
        if (const auto kind = yx::getInt32(record, kQZMessageType))
            yx::dispatch::AnswerDoor::meet(yx::dispatch::AnswerDoor::Key{}, &registry, record,
                                           *kind);
        return record;
    }
};
