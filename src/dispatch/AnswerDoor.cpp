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

yx::CompletionHandler answeredHandler(const YXResponse& record) {
    const YXRequest* request = answeredRequest(record);
    const yx::Value* h = request ? yx::find(*request, kQZCompletionHandler) : nullptr;
    return h && h->handlerPtr() ? *h->handlerPtr() : nullptr;
}

const YXRequest* echoedRequest(const YXResponse& record) {
    const yx::Value* v = yx::find(record, kEchoedRequestKey);
    return v ? v->dictPtr() : nullptr;
}

std::shared_ptr<YXRequest> AnswerDoor::take(const Key&, YXIDGenerator* registry,
                                            const YXResponse& record, std::int32_t kind) {
    if (!registry || !requestKindAnsweredBy(kind)) return nullptr;
    auto request = registry->takeAnswered(record, kind);
    if (!request) {
        // Both sides count ids from 0: a record carrying the id of a request of
        // another kind, or naming another group, message or call, meets nothing.
        const auto id = yx::getUInt64(record, kQZTransactionId);
        YX_LOG("Answer %d meets no request of ours (id %lld)", kind,
               static_cast<long long>(id.value_or(0)));
    }
    return request;
}

void AnswerDoor::attach(const Key&, YXResponse& record, const YXRequest& request) {
    record[kAnsweredRequestKey] = yx::Value(request);
}

YXResponse withoutRequest(YXResponse record) {
    record.erase(kAnsweredRequestKey);
    record.erase(kEchoedRequestKey);
    return record;
}

bool AnswerDoor::meet(const Key& key, YXIDGenerator* registry, YXResponse& record,
                      std::int32_t kind) {
    // A record arrives without the keys; whatever claims to carry one is not ours.
    record.erase(kAnsweredRequestKey);
    record.erase(kEchoedRequestKey);
    if (const auto echoed = requestKindEchoedBy(kind)) {
        const auto request = registry ? registry->requestEchoedBy(record, *echoed) : nullptr;
        if (!request) return false;
        record[kEchoedRequestKey] = yx::Value(*request);
        return true;
    }
    const auto request = take(key, registry, record, kind);
    if (!request) return false;
    attach(key, record, *request);
    return true;
}

}  // namespace yx::dispatch
