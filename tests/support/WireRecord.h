#pragma once
// Answers and pushed records as the service sends them: the kind's own message
// in an envelope, filled field by field by the schema's names, then
// serialized. Built on the generated schema classes only (not on the SDK's
// encoders or decoders), so a field the SDK's decoder does not read is missing
// in a test as it is on the wire.
//
//     WireRecord(66).id(7).ret(200).set("stProfile.sUserName", "Ann").payload()
//
// A path names fields by their schema names (case as written in the schema),
// "." steps into a message, and "name[i]" the i-th entry of a repeated message
// (made as needed). set() on a repeated text or number field appends.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quelnet_client_message.pb.h"

namespace yx::test {

class WireRecord {
  public:
    explicit WireRecord(std::int32_t kind);
    // A record of `kind` whose fields travel in the message of `carrier` (the
    // service answers some kinds in another kind's message).
    WireRecord(std::int32_t kind, std::int32_t carrier);

    // The transaction id: the message's ullTransId, or its header's when it has
    // none of its own.
    WireRecord& id(std::uint64_t transactionId);
    // The return code: ret, or eReturnCode.
    WireRecord& ret(std::int32_t code);
    WireRecord& set(std::string_view path, const std::string& value);
    WireRecord& set(std::string_view path, const char* value) {
        return set(path, std::string(value));
    }
    // Numbers, booleans and enums (by number).
    WireRecord& set(std::string_view path, std::int64_t value);
    WireRecord& set(std::string_view path, const std::vector<std::string>& values);

    std::int32_t kind() const { return kind_; }
    std::int32_t carrier() const { return carrier_; }
    quelnet::msg& envelope() { return envelope_; }
    // The envelope's bytes, unset required fields and all.
    std::string payload() const;

  private:
    std::int32_t kind_;
    std::int32_t carrier_;
    quelnet::msg envelope_;
};

}  // namespace yx::test
