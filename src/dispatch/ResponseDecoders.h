#pragma once
// Building response records from the parsed envelope.
//
// A decoder reads the sub-message of its kind (the message's default instance
// when the frame lacks it) and returns the record its receiver gets. Each area
// of kinds gets its own decoders; until then a kind is decoded by
// decodeCommonKeys.

#include <yx/Value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace google::protobuf {
class Message;
}
namespace quelnet {
class msg;
}

namespace yx::dispatch {

using Decoder = YXResponse (*)(const quelnet::msg& envelope, std::int32_t kind);

// The envelope field of a kind holds its message: field number kind + 1.
// Returns the message (its default instance when absent), or nullptr when the
// schema has no field for the kind.
const google::protobuf::Message* subMessageOfKind(const quelnet::msg& envelope, std::int32_t kind);

// The keys every record of the kind can be built with from the message alone:
// kQZMessageType (the frame's kind); kQZTransactionId from the message's
// ullTransId (unsigned 64-bit) or, for a pushed message, from its header's
// (signed 64-bit); kQZReturnCode from ret (signed 32-bit) where the message has one.
YXResponse decodeCommonKeys(const quelnet::msg& envelope, std::int32_t kind);

// The same keys read from any message (used per entry of a list, too).
void putCommonKeys(const google::protobuf::Message& message, YXResponse& record);

bool isValidUtf8(std::string_view text);

// Builds a record key by key in a fixed order. Receivers have always seen a
// record end at the first text that is not valid UTF-8: that key and every
// later one are left out.
class RecordBuilder {
  public:
    RecordBuilder& text(const char* key, const std::string& value) {
        if (open_ && isValidUtf8(value))
            record_[key] = value;
        else
            open_ = false;
        return *this;
    }
    RecordBuilder& put(const char* key, yx::Value value) {
        if (open_) record_[key] = std::move(value);
        return *this;
    }
    YXResponse take() { return std::move(record_); }

  private:
    YXResponse record_;
    bool open_ = true;
};

}  // namespace yx::dispatch
