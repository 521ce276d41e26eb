#pragma once
// Helpers around the generated wire messages, shared by the server link and the
// inbound dispatch.
//
// Messages are always written and read "partially": the service sends and
// expects messages whose required fields are unset, which the checked protobuf
// calls would refuse (or abort on). Completeness is reported, never enforced.
//
// All functions are safe to call from any thread; none of them keeps a
// reference to the messages handed in. Their results are [[nodiscard]]: a
// caller that means to drop one casts it to (void) and says why.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace quelnet {
class msg;
}  // namespace quelnet

namespace yx::wire {

// The envelope version every sender writes.
inline constexpr std::uint32_t kEnvelopeVersion = 1;

// The envelope field that carries the message of kind n is numbered n + 1.
constexpr int envelopeFieldNumber(int kind) {
    return kind + 1;
}

// --- Serialising and parsing -------------------------------------------------

// Replaces *out with the wire encoding of `message`, unset required fields and
// all. False only when the message is too large to encode (over 2 GiB).
[[nodiscard]] bool serializePartial(const google::protobuf::Message& message, std::string* out);

// Appends the wire encoding to *out (so a frame header can be written first
// without copying the payload afterwards). On failure *out is left as it was.
[[nodiscard]] bool appendPartial(const google::protobuf::Message& message, std::string* out);

struct [[nodiscard]] ParseResult {
    bool parsed = false;    // the bytes were well-formed wire data
    bool complete = false;  // ... and every required field (at any depth) was present
};

// Clears `into` and reads `size` bytes into it. A message that lacks required
// fields still parses (parsed, not complete) and keeps what was read; malformed
// bytes report not parsed, with the fields read before the fault kept.
ParseResult parsePartial(const void* data, std::size_t size, google::protobuf::Message* into);

// --- Kinds and envelope fields -----------------------------------------------

// The envelope field of a message kind, or nullptr when `kind` is not one
// (negative, a gap in the numbering, or the bounds 0 and 401).
[[nodiscard]] const google::protobuf::FieldDescriptor* envelopeField(int kind);

// The kind whose envelope field has number `fieldNumber`, if there is one.
[[nodiscard]] std::optional<int> kindOfEnvelopeField(int fieldNumber);

// The sub-message of `kind` in `envelope`, created when unset; nullptr for a
// value that is not a message kind.
[[nodiscard]] google::protobuf::Message* mutableKindMessage(quelnet::msg* envelope, int kind);

// The sub-message of `kind` (its empty default instance when unset); nullptr
// for a value that is not a message kind.
[[nodiscard]] const google::protobuf::Message* kindMessage(const quelnet::msg& envelope, int kind);

// True when `envelope` holds a sub-message in the field of `kind`.
[[nodiscard]] bool hasKindMessage(const quelnet::msg& envelope, int kind);

// --- Text for the log --------------------------------------------------------

// True for the schema's secret fields (passwords, password hashes, one-time
// codes, storage keys, application and TURN secrets, push tokens, device ids).
[[nodiscard]] bool isSecretField(std::string_view fieldName);

// True for the schema's fields that hold the user's words: a message's text
// (data, sData), a caption (sCaption) and an SMS (sMessage).
[[nodiscard]] bool isPrivateTextField(std::string_view fieldName);

// The multi-line debug text of `message`, with the value of every secret field
// at any depth replaced by "<redacted>" and every private text by its length
// ("<N bytes>"). Use this, never DebugString(), for anything that may reach a
// log.
[[nodiscard]] std::string redactedDebugString(const google::protobuf::Message& message);

// The same on one line, for log lines.
[[nodiscard]] std::string redactedShortDebugString(const google::protobuf::Message& message);

// --- Enumerations from application values ------------------------------------

// Logs that `value` given under `key` is not a declared value of the enum
// field it was meant for, so the field stays unset. Used by checkedEnum().
void logUndeclaredEnum(std::string_view key, std::int64_t value);

// `value` as the generated enumeration E when `isValid` (the generated
// E_IsValid) accepts it; otherwise logs the key and returns nothing, so the
// caller leaves the field unset:
//     if (auto t = wire::checkedEnum<quelnet::chatType>(quelnet::chatType_IsValid, v, key))
//         req->set_stchattype(*t);
template <typename E>
[[nodiscard]] std::optional<E> checkedEnum(bool (*isValid)(int), std::int64_t value,
                                           std::string_view key) {
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max() &&
        isValid(static_cast<int>(value)))
        return static_cast<E>(value);
    logUndeclaredEnum(key, value);
    return std::nullopt;
}

// Sets (or, for a repeated field, appends) the enum field `fieldName` of
// `message` through reflection when its enumeration declares `value`.
// Otherwise the message is left unchanged, the key is logged and false is
// returned. False also when the message has no enum field of that name.
[[nodiscard]] bool setEnumChecked(google::protobuf::Message* message, std::string_view fieldName,
                                  std::int64_t value, std::string_view key);

// --- Protobuf's own log --------------------------------------------------------

// Routes protobuf's log lines (parse errors, internal warnings) to YX_LOG
// instead of stderr. Idempotent; call once at start-up.
void installProtobufLogHandler();

}  // namespace yx::wire
