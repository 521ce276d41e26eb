// Wire helpers: encoding and decoding a message, the envelope field of each
// kind, secret field names, enumeration values checked against the schema, and
// protobuf's own log lines routed to ours.

#include "proto/Wire.h"

#include "proto/KindTable.h"

#include <yx/Log.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include "quelnet_client_message.pb.h"

#include <array>
#include <climits>

// KindTable.h writes its count as a plain number to stay free of the generated code, so this is
// where the two are held together: an end marker of 401 gives 402 slots, indexed 0 to 401. A
// schema with more kinds stops the build here until the number follows.
static_assert(yx::wire::kKindCount == quelnet::E_MSG_TYPE_END + 1,
              "the kind tables must cover every kind of the schema");

namespace yx::wire {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Kinds run from 1 to 400; 0 and 401 only bound the enumeration.
constexpr int kKindLimit = quelnet::msgType_MAX + 1;

// Envelope field per kind, looked up once: the link and the dispatch ask for
// every frame, and a flat table beats a descriptor search.
const std::array<const FieldDescriptor*, kKindLimit>& kindFields() {
    // Filled on first use, which the language guards against racing threads, and only read
    // afterwards, so lookups need no lock.
    static const auto table = [] {
        std::array<const FieldDescriptor*, kKindLimit> fields{};
        const Descriptor* envelope = quelnet::msg::descriptor();
        for (int kind = 0; kind < kKindLimit; ++kind) {
            // Gaps in the numbering keep their null entry, which the functions below take to mean
            // "not a kind".
            if (!quelnet::msgType_IsValid(kind)) continue;
            // Kind 12, for instance, is looked up as field 13.
            const FieldDescriptor* field = envelope->FindFieldByNumber(envelopeFieldNumber(kind));
            // Only single message fields are entered. The reflection calls below rely on this, as
            // protobuf aborts the process when a field is of another type or repeated.
            if (field && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
                !field->is_repeated())
                fields[static_cast<std::size_t>(kind)] = field;
        }
        return fields;
    }();
    return table;
}

// The last four: push tokens wake the device for whoever holds the push
// credentials, and the device id is the VoIP token once one is stored.
constexpr std::array<std::string_view, 16> kSecretFields = {
    "sPassHash",      "sActCode",
    "sPassword",      "sSipPassword",
    "sAccessKey",     "sAccessSecret",
    "sTurnPassword",  "sTurnServerPassword",
    "sAdminPassword", "sBrandPassword",
    "sAppSecret",     "sDevPstnPassword",
    "sPushDevToken",  "sIosVoipPushDevToken",
    "sDeviceId",      "sNewLoginDeviceId",
};

const char* levelName(google::protobuf::LogLevel level) {
    switch (level) {
        case google::protobuf::LOGLEVEL_INFO:
            return "info";
        case google::protobuf::LOGLEVEL_WARNING:
            return "warning";
        case google::protobuf::LOGLEVEL_ERROR:
            return "error";
        case google::protobuf::LOGLEVEL_FATAL:
            return "fatal";
    }
    return "?";
}

// Has the signature that SetLogHandler() asks for; a missing file name is printed as "?" because
// %s must not get a null pointer.
void protobufLogHandler(google::protobuf::LogLevel level, const char* filename, int line,
                        const std::string& message) {
    YX_LOG("protobuf %s (%s:%d): %s", levelName(level), filename ? filename : "?", line,
           message.c_str());
}

}  // namespace

bool serializePartial(const Message& message, std::string* out) {
    return message.SerializePartialToString(out);
}

bool appendPartial(const Message& message, std::string* out) {
    return message.AppendPartialToString(out);
}

ParseResult parsePartial(const void* data, std::size_t size, Message* into) {
    // Checked before the cast below, which could otherwise turn a large size into a negative or
    // much smaller int.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        // Beyond what the wire format can hold; protobuf takes an int size.
        into->Clear();
        return {};
    }
    ParseResult result;
    result.parsed = into->ParsePartialFromArray(data, static_cast<int>(size));
    // Asked only after a successful parse, so complete implies parsed.
    result.complete = result.parsed && into->IsInitialized();
    return result;
}

// The range check comes first because the kind may be any int, while the table is indexed without
// a check.
const FieldDescriptor* envelopeField(int kind) {
    if (kind < 0 || kind >= kKindLimit) return nullptr;
    return kindFields()[static_cast<std::size_t>(kind)];
}

// The inverse of envelopeFieldNumber(): field 13 gives kind 12. Numbers past the table and fields
// that carry no kind are refused by envelopeField().
std::optional<int> kindOfEnvelopeField(int fieldNumber) {
    if (fieldNumber < 1) return std::nullopt;  // before subtracting: INT_MIN - 1 overflows
    const int kind = fieldNumber - 1;
    if (!envelopeField(kind)) return std::nullopt;
    return kind;
}

// Asking is enough to make the sub-message present, so hasKindMessage() is true afterwards. Use
// kindMessage() just to read.
Message* mutableKindMessage(quelnet::msg* envelope, int kind) {
    const FieldDescriptor* field = envelopeField(kind);
    if (!field) return nullptr;
    return envelope->GetReflection()->MutableMessage(envelope, field);
}

// Leaves the envelope unchanged. The pointer leads into the envelope, or to the shared default
// instance when the field is unset, so it must not be used after the envelope is gone.
const Message* kindMessage(const quelnet::msg& envelope, int kind) {
    const FieldDescriptor* field = envelopeField(kind);
    if (!field) return nullptr;
    return &envelope.GetReflection()->GetMessage(envelope, field);
}

bool hasKindMessage(const quelnet::msg& envelope, int kind) {
    const FieldDescriptor* field = envelopeField(kind);
    return field && envelope.GetReflection()->HasField(envelope, field);
}

// Compares whole names, case included: a new secret field of the schema is recognised only once it
// is listed above.
bool isSecretField(std::string_view fieldName) {
    for (std::string_view secret : kSecretFields)
        if (secret == fieldName) return true;
    return false;
}

bool isPrivateTextField(std::string_view fieldName) {
    return fieldName == "data" || fieldName == "sData" || fieldName == "sCaption" ||
           fieldName == "sMessage";
}

void logUndeclaredEnum(std::string_view key, std::int64_t value) {
    // The key is a view without a terminating zero, so its length is passed along with it.
    YX_LOG("undeclared value %lld for key %.*s: field left unset", static_cast<long long>(value),
           static_cast<int>(key.size()), key.data());
}

// For callers that know the field only by name at run time; checkedEnum() does the same check
// where the generated type is known.
bool setEnumChecked(Message* message, std::string_view fieldName, std::int64_t value,
                    std::string_view key) {
    const FieldDescriptor* field =
        message->GetDescriptor()->FindFieldByName(std::string(fieldName));
    if (!field || field->cpp_type() != FieldDescriptor::CPPTYPE_ENUM) {
        YX_LOG("%s has no enumeration field %.*s (key %.*s)",
               message->GetDescriptor()->full_name().c_str(), static_cast<int>(fieldName.size()),
               fieldName.data(), static_cast<int>(key.size()), key.data());
        return false;
    }
    // The range is tested before the cast to int. Otherwise 4294967297, which is 2^32 + 1, would
    // shrink to 1 and could pass as a declared value.
    if (value < INT_MIN || value > INT_MAX ||
        !field->enum_type()->FindValueByNumber(static_cast<int>(value))) {
        logUndeclaredEnum(key, value);
        return false;
    }
    const auto* reflection = message->GetReflection();
    // Protobuf has separate calls for the two sorts of field and aborts when the wrong one is
    // used.
    if (field->is_repeated())
        reflection->AddEnumValue(message, field, static_cast<int>(value));
    else
        reflection->SetEnumValue(message, field, static_cast<int>(value));
    return true;
}

// The handler is global to protobuf, so this affects every user of the same protobuf library in
// the process.
void installProtobufLogHandler() {
    google::protobuf::SetLogHandler(&protobufLogHandler);
}

}  // namespace yx::wire
