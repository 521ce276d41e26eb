#include "proto/Wire.h"

#include <yx/Log.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include "quelnet_client_message.pb.h"

#include <array>
#include <climits>
#include <memory>
#include <vector>

namespace yx::wire {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::TextFormat;

// Kinds run from 1 to 400; 0 and 401 only bound the enumeration.
constexpr int kKindLimit = quelnet::msgType_MAX + 1;

// Envelope field per kind, looked up once: the link and the dispatch ask for
// every frame, and a flat table beats a descriptor search.
const std::array<const FieldDescriptor*, kKindLimit>& kindFields() {
    static const auto table = [] {
        std::array<const FieldDescriptor*, kKindLimit> fields{};
        const Descriptor* envelope = quelnet::msg::descriptor();
        for (int kind = 0; kind < kKindLimit; ++kind) {
            if (!quelnet::msgType_IsValid(kind)) continue;
            const FieldDescriptor* field = envelope->FindFieldByNumber(envelopeFieldNumber(kind));
            if (field && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
                !field->is_repeated())
                fields[static_cast<std::size_t>(kind)] = field;
        }
        return fields;
    }();
    return table;
}

constexpr std::array<std::string_view, 12> kSecretFields = {
    "sPassHash",      "sActCode",       "sPassword",     "sSipPassword",
    "sAccessKey",     "sAccessSecret",  "sTurnPassword", "sTurnServerPassword",
    "sAdminPassword", "sBrandPassword", "sAppSecret",    "sDevPstnPassword",
};

// Prints a secret string field's value as "<redacted>", set or repeated alike.
class RedactedValuePrinter final : public TextFormat::FastFieldValuePrinter {
  public:
    void PrintString(const std::string&, TextFormat::BaseTextGenerator* out) const override {
        out->PrintLiteral("\"<redacted>\"");
    }
    void PrintBytes(const std::string&, TextFormat::BaseTextGenerator* out) const override {
        out->PrintLiteral("\"<redacted>\"");
    }
};

void collectFiles(const FileDescriptor* file, std::vector<const FileDescriptor*>& files) {
    for (const FileDescriptor* seen : files)
        if (seen == file) return;
    files.push_back(file);
    for (int i = 0; i < file->dependency_count(); ++i) collectFiles(file->dependency(i), files);
}

void registerSecrets(TextFormat::Printer& printer, const Descriptor* type) {
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* field = type->field(i);
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_STRING || !isSecretField(field->name()))
            continue;
        auto valuePrinter = std::make_unique<RedactedValuePrinter>();
        if (printer.RegisterFieldValuePrinter(field, valuePrinter.get()))
            valuePrinter.release();  // the printer owns it now
    }
    for (int i = 0; i < type->nested_type_count(); ++i)
        registerSecrets(printer, type->nested_type(i));
}

// The same text as DebugString()/ShortDebugString(), with every secret field of
// the three schema files masked. Built once; printing through a const Printer
// is thread-safe.
std::unique_ptr<TextFormat::Printer> makeRedactingPrinter(bool singleLine) {
    auto printer = std::make_unique<TextFormat::Printer>();
    printer->SetExpandAny(true);
    printer->SetSingleLineMode(singleLine);
    std::vector<const FileDescriptor*> files;
    collectFiles(quelnet::msg::descriptor()->file(), files);
    for (const FileDescriptor* file : files)
        for (int i = 0; i < file->message_type_count(); ++i)
            registerSecrets(*printer, file->message_type(i));
    return printer;
}

const TextFormat::Printer& redactingPrinter(bool singleLine) {
    static const std::unique_ptr<TextFormat::Printer> multiLine = makeRedactingPrinter(false);
    static const std::unique_ptr<TextFormat::Printer> oneLine = makeRedactingPrinter(true);
    return singleLine ? *oneLine : *multiLine;
}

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
    if (size > static_cast<std::size_t>(INT_MAX)) {
        // Beyond what the wire format can hold; protobuf takes an int size.
        into->Clear();
        return {};
    }
    ParseResult result;
    result.parsed = into->ParsePartialFromArray(data, static_cast<int>(size));
    result.complete = result.parsed && into->IsInitialized();
    return result;
}

const FieldDescriptor* envelopeField(int kind) {
    if (kind < 0 || kind >= kKindLimit) return nullptr;
    return kindFields()[static_cast<std::size_t>(kind)];
}

std::optional<int> kindOfEnvelopeField(int fieldNumber) {
    if (fieldNumber < 1) return std::nullopt;  // before subtracting: INT_MIN - 1 overflows
    const int kind = fieldNumber - 1;
    if (!envelopeField(kind)) return std::nullopt;
    return kind;
}

Message* mutableKindMessage(quelnet::msg* envelope, int kind) {
    const FieldDescriptor* field = envelopeField(kind);
    if (!field) return nullptr;
    return envelope->GetReflection()->MutableMessage(envelope, field);
}

const Message* kindMessage(const quelnet::msg& envelope, int kind) {
    const FieldDescriptor* field = envelopeField(kind);
    if (!field) return nullptr;
    return &envelope.GetReflection()->GetMessage(envelope, field);
}

bool hasKindMessage(const quelnet::msg& envelope, int kind) {
    const FieldDescriptor* field = envelopeField(kind);
    return field && envelope.GetReflection()->HasField(envelope, field);
}

bool isSecretField(std::string_view fieldName) {
    for (std::string_view secret : kSecretFields)
        if (secret == fieldName) return true;
    return false;
}

std::string redactedDebugString(const Message& message) {
    std::string text;
    redactingPrinter(false).PrintToString(message, &text);
    return text;
}

std::string redactedShortDebugString(const Message& message) {
    std::string text;
    redactingPrinter(true).PrintToString(message, &text);
    // Single-line mode leaves a separator after the last field.
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void logUndeclaredEnum(std::string_view key, std::int64_t value) {
    YX_LOG("undeclared value %lld for key %.*s: field left unset", static_cast<long long>(value),
           static_cast<int>(key.size()), key.data());
}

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
    if (value < INT_MIN || value > INT_MAX ||
        !field->enum_type()->FindValueByNumber(static_cast<int>(value))) {
        logUndeclaredEnum(key, value);
        return false;
    }
    const auto* reflection = message->GetReflection();
    if (field->is_repeated())
        reflection->AddEnumValue(message, field, static_cast<int>(value));
    else
        reflection->SetEnumValue(message, field, static_cast<int>(value));
    return true;
}

void installProtobufLogHandler() {
    google::protobuf::SetLogHandler(&protobufLogHandler);
}

}  // namespace yx::wire
