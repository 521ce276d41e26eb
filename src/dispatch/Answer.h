#pragma once
// What a receiver of the inbound dispatch gets for one record.
//
// The record itself (a dictionary, as the decoder built it); for an answer the
// door met with a request of ours, that request as it was sent, without its
// completion handler (answeredRequest, AnswerDoor.h), and, beside the record,
// the request's completion: move-only and called once, so the handler goes
// where the answer goes and nothing else can call it. A pushed record has
// neither.
//
// Move-only as a whole: a receiver that keeps the record for later copies it
// out as a plain YXResponse, which carries no handler.

#include "link/Completion.h"

#include <yx/Value.h>

#include <utility>

namespace yx::dispatch {

class Answer : public YXResponse {
  public:
    Answer() = default;
    // A record with no completion beside it (a push, or one stated by a test).
    Answer(YXResponse record) : YXResponse(std::move(record)) {}
    Answer(YXResponse record, Completion done)
        : YXResponse(std::move(record)), completion(std::move(done)) {}
    Answer(Answer&&) = default;
    Answer& operator=(Answer&&) = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() = default;

    // The answered request's completion handler; empty for a push, for a
    // request that carried none, and once called.
    Completion completion;
};

}  // namespace yx::dispatch
