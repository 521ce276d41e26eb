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

std::shared_ptr<YXRequest> AnswerDoor::take(YXIDGenerator* registry, const YXResponse& record,
                                            std::int32_t kind) {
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

void AnswerDoor::attach(YXResponse& record, const YXRequest& request) {
    record[kAnsweredRequestKey] = yx::Value(request);
}

YXResponse withoutRequest(YXResponse record) {
    record.erase(kAnsweredRequestKey);
    return record;
}

bool AnswerDoor::meet(YXIDGenerator* registry, YXResponse& record, std::int32_t kind) {
    // A record arrives without the key; whatever claims to carry one is not ours.
    record.erase(kAnsweredRequestKey);
    const auto request = take(registry, record, kind);
    if (!request) return false;
    attach(record, *request);
    return true;
}

}  // namespace yx::dispatch
