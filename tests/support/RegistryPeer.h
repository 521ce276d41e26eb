#pragma once
// What the tests look at inside the transaction registry: the entry under an
// id, and its removal. The SDK's receivers cannot: only the answer door meets
// an answer with its request.

#include "link/YXIDGenerator.h"

#include <memory>
#include <optional>

struct YXIDGeneratorTestPeer {
    static std::optional<std::shared_ptr<YXRequest>> lookup(const YXIDGenerator& registry,
                                                            YXIDGenerator::TransactionId id) {
        return registry.lookupTransactID(id);
    }
    static void remove(YXIDGenerator& registry, YXIDGenerator::TransactionId id) {
        registry.removeTransactID(id);
    }
    static std::optional<YXIDGenerator::Answered> take(YXIDGenerator& registry,
                                                       const YXResponse& record,
                                                       std::int32_t answerKind) {
        return registry.takeAnswered(record, answerKind);
    }
    static std::shared_ptr<YXRequest> echoed(const YXIDGenerator& registry,
                                             const YXResponse& record, std::int32_t requestKind) {
        return registry.requestEchoedBy(record, requestKind);
    }
};
