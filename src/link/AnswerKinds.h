#pragma once
// Which kinds answer which of our requests. An answer meets its request by its
// kind as well as its transaction id: both sides count ids from 0, so an id
// the service or a peer pushes readily names a request of ours of another
// kind. A kind not listed as an answer (a pushed record) answers nothing.

#include <cstdint>
#include <optional>
#include <span>

namespace yx {

struct AnswerPair {
    std::int32_t answer;
    std::int32_t request;
};

// Every pair, answers in increasing order.
std::span<const AnswerPair> answerPairs();

// The kind of our request that a record of `answerKind` answers; nullopt for
// a pushed kind.
std::optional<std::int32_t> requestKindAnsweredBy(std::int32_t answerKind);

// Whether the service sends records of `kind` only as the answer to a request
// of ours that the registry holds, never unasked: one that meets no request
// answers nothing of ours and reaches no receiver. False for pushed kinds, for
// the answer kinds the service also pushes (kPushedToo in AnswerKinds.cpp) and
// for the answers to requests the SDK sends unregistered (kSentUnregistered).
bool isAnswerOnly(std::int32_t kind);

// The kind of our request that a pushed record of `kind` may echo (the
// service's notice of a group deletion also goes to the member who asked for
// it, under that request's id); nullopt for every other kind. The echo names
// the request without ending it: its own answer does that.
std::optional<std::int32_t> requestKindEchoedBy(std::int32_t kind);

}  // namespace yx
