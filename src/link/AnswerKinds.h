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

}  // namespace yx
