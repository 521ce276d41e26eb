#pragma once
// Call frames as the peer, the service and its gateway send them, field by
// field (WireRecord.h), for tests that make many of them or make them on
// racing threads, where wireOf's search for each field's place would cost
// more than the race it feeds. What a kind's message has no field for (the
// hold flag of a confirmation, the call id of a gateway's answer) is not there.

#include "support/WireRecord.h"

#include <cstdint>
#include <string>

namespace yx::test::callwire {

// The peer's hold or release of an app call (337), or the gateway's of a
// telephone call (239).
inline WireRecord holdRequest(std::int32_t kind, std::uint64_t id, const std::string& callID,
                              bool hold, const std::string& number = "+15550100") {
    WireRecord w(kind);
    w.id(id).set("stHdrs.sMobNu", number).set("sCallId", callID);
    return kind == 239 ? w.set("sOption", std::int64_t{hold})
                       : w.set("bOption", std::int64_t{hold});
}

// The confirmation of a hold request of ours: the peer's 338 names the call,
// the gateway's 240 only the request's id. Neither says hold or release: the
// request does.
inline WireRecord holdConfirmation(std::int32_t kind, std::uint64_t id, const std::string& callID,
                                   const std::string& number = "+15550100") {
    WireRecord w(kind);
    w.id(id).ret(quelnet::E_200_OK);
    if (kind == 338) w.set("sCallId", callID).set("sMobNu", number);
    return w;
}

// The far end's end of an app call (199), with its end status.
inline WireRecord farEndEnds(std::uint64_t id, const std::string& callID, std::int64_t status,
                             const std::string& number = "+15550100") {
    return WireRecord(199)
        .id(id)
        .set("stHdrs.sMobNu", number)
        .set("sCallId", callID)
        .set("uEndStatus", status);
}

}  // namespace yx::test::callwire
