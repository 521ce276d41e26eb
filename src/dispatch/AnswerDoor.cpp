// The one door where an answer meets its request.

#include "dispatch/AnswerDoor.h"

#include "link/AnswerKinds.h"
#include "link/YXIDGenerator.h"

#include <YXKeys.h>
#include <yx/Log.h>

namespace yx::dispatch {

const YXRequest* answeredRequest(const YXResponse& record) {
    const yx::Value* v = yx::find(record, kAnsweredRequestKey);
    return v ? v->dictPtr() : nullptr;
}

const YXRequest* echoedRequest(const YXResponse& record) {
    const yx::Value* v = yx::find(record, kEchoedRequestKey);
    return v ? v->dictPtr() : nullptr;
}

std::optional<YXIDGenerator::Answered> AnswerDoor::take(const Key&, YXIDGenerator* registry,
                                                        const YXResponse& record,
                                                        std::int32_t kind) {
    if (!registry || !requestKindAnsweredBy(kind)) return std::nullopt;
    auto answered = registry->takeAnswered(record, kind);
    if (!answered) {
        // Both sides count ids from 0: a record carrying the id of a request of
        // another kind, or naming another group, message or call, meets nothing.
        const auto id = yx::getUInt64(record, kQZTransactionId);
        YX_LOG("Answer %d meets no request of ours (id %lld)", kind,
               static_cast<long long>(id.value_or(0)));
    }
    return answered;
}

void AnswerDoor::attach(const Key&, YXResponse& record, const YXRequest& request) {
    record[kAnsweredRequestKey] = yx::Value(request);
}

YXResponse withoutRequest(YXResponse record) {
    record.erase(kAnsweredRequestKey);
    record.erase(kEchoedRequestKey);
    return record;
}

bool AnswerDoor::meet(const Key& key, YXIDGenerator* registry, Answer& answer, std::int32_t kind) {
    // A record arrives without the keys; whatever claims to carry one is not ours.
    answer.erase(kAnsweredRequestKey);
    answer.erase(kEchoedRequestKey);
    if (const auto echoed = requestKindEchoedBy(kind)) {
        const auto request = registry ? registry->requestEchoedBy(answer, *echoed) : nullptr;
        if (!request) return false;
        // The echo ends nothing: the request's handler stays with it, for its answer.
        YXRequest seen = *request;
        seen.erase(kQZCompletionHandler);
        answer[kEchoedRequestKey] = yx::Value(std::move(seen));
        return true;
    }
    auto answered = take(key, registry, answer, kind);
    if (!answered) return false;
    attach(key, answer, answered->request);
    answer.completion = std::move(answered->completion);
    return true;
}

}  // namespace yx::dispatch
