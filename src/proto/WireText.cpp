// The text form of wire messages for the log: every secret field masked. A
// fast printer reads the text off the message's encoding in one pass; the
// protobuf printer covers what it does not (floating point, maps, groups).

#include "proto/Wire.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>

#include "quelnet_client_message.pb.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yx::wire {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::TextFormat;

void collectFiles(const FileDescriptor* file, std::vector<const FileDescriptor*>& files) {
    for (const FileDescriptor* seen : files)
        if (seen == file) return;
    files.push_back(file);
    for (int i = 0; i < file->dependency_count(); ++i) collectFiles(file->dependency(i), files);
}

void collectTypes(const Descriptor* type, std::vector<const Descriptor*>& types) {
    types.push_back(type);
    for (int i = 0; i < type->nested_type_count(); ++i) collectTypes(type->nested_type(i), types);
}

// The message types of the schema: the envelope's file and the files it imports.
// Only these have their secrets masked.
std::vector<const Descriptor*> schemaTypes() {
    std::vector<const FileDescriptor*> files;
    collectFiles(quelnet::msg::descriptor()->file(), files);
    std::vector<const Descriptor*> types;
    for (const FileDescriptor* file : files)
        for (int i = 0; i < file->message_type_count(); ++i)
            collectTypes(file->message_type(i), types);
    return types;
}

bool isSecret(const FieldDescriptor* field) {
    return field->cpp_type() == FieldDescriptor::CPPTYPE_STRING && isSecretField(field->name());
}

// The user's words: written as their length.
bool isText(const FieldDescriptor* field) {
    return field->cpp_type() == FieldDescriptor::CPPTYPE_STRING &&
           isPrivateTextField(field->name());
}

std::string lengthText(std::size_t size) {
    return "\"<" + std::to_string(size) + " bytes>\"";
}

// --- The protobuf printer, kept for what the fast one does not cover ----------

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

// Prints a text field's value as its length.
class LengthValuePrinter final : public TextFormat::FastFieldValuePrinter {
  public:
    void PrintString(const std::string& value, TextFormat::BaseTextGenerator* out) const override {
        out->PrintString(lengthText(value.size()));
    }
    void PrintBytes(const std::string& value, TextFormat::BaseTextGenerator* out) const override {
        out->PrintString(lengthText(value.size()));
    }
};

// DebugString()/ShortDebugString() with the schema's secrets masked. Built once;
// printing through a const Printer is thread-safe.
std::unique_ptr<TextFormat::Printer> makeRedactingPrinter(bool singleLine) {
    auto printer = std::make_unique<TextFormat::Printer>();
    printer->SetExpandAny(true);
    printer->SetSingleLineMode(singleLine);
    for (const Descriptor* type : schemaTypes()) {
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* field = type->field(i);
            if (isSecret(field)) {
                auto valuePrinter = std::make_unique<RedactedValuePrinter>();
                if (printer->RegisterFieldValuePrinter(field, valuePrinter.get()))
                    valuePrinter.release();  // the printer owns it now
            } else if (isText(field)) {
                auto valuePrinter = std::make_unique<LengthValuePrinter>();
                if (printer->RegisterFieldValuePrinter(field, valuePrinter.get()))
                    valuePrinter.release();
            }
        }
    }
    return printer;
}

const TextFormat::Printer& protobufPrinter(bool singleLine) {
    static const std::unique_ptr<TextFormat::Printer> multiLine = makeRedactingPrinter(false);
    static const std::unique_ptr<TextFormat::Printer> oneLine = makeRedactingPrinter(true);
    return singleLine ? *oneLine : *multiLine;
}

// --- The fast printer ---------------------------------------------------------
//
// Writes the same text as the protobuf printer above in one pass over the
// message, straight into the output string. Every choice that depends only on
// the schema (labels, value kinds, secrecy, enumerator names) is made once per
// field of the schema, not once per value. The message is encoded once by its
// generated code and the text read off that encoding, which lists exactly the
// set fields in the order the text needs; only where that does not hold (a
// level with unknown fields) is the message walked through reflection. Secret
// values are skipped, never formatted.

enum class ValueKind : std::uint8_t {
    Int32,
    Int64,
    UInt32,
    UInt64,
    Bool,
    Enum,
    String,
    Secret,
    Text,
    Message,
    Other,  // floating point: not in the schema, printed by protobuf itself
};

struct MessagePlan;

// Short pieces (labels, indentation) are copied with one move of this many bytes
// from a source that has them, rather than a call to memcpy.
constexpr std::size_t kCopyWidth = 32;

struct FieldPlan {
    const FieldDescriptor* field = nullptr;
    ValueKind kind = ValueKind::Other;
    bool repeated = false;
    // An integer, boolean or enumeration written as a plain varint: read off the
    // encoding (the others, rare, through reflection).
    bool plainVarint = false;
    // "name: ", or "name {" for a message, followed by kCopyWidth spaces so that a
    // short label is copied with one fixed-size move.
    std::string paddedLabel;
    std::size_t labelSize = 0;
    const MessagePlan* message = nullptr;       // ValueKind::Message
    std::vector<std::string_view> enumerators;  // ValueKind::Enum: names of 0, 1, ...
};

struct MessagePlan {
    const Descriptor* type = nullptr;
    // The generated class's reflection, shared by all its instances.
    const google::protobuf::Reflection* reflection = nullptr;
    std::vector<FieldPlan> fields;  // by FieldDescriptor::index()
    // Field number -> index into `fields`, or -1.
    std::vector<int> byNumber;
    // False when the type or one below it has what only the protobuf printer
    // handles (maps, extensions, Any).
    bool fast = true;
    // True when the fields can be read off the message's encoding (no packed
    // field, no group, field numbers small enough for the table above).
    bool encodable = true;

    const FieldPlan* withNumber(std::uint64_t number) const {
        if (number >= byNumber.size()) return nullptr;
        const int index = byNumber[number];
        return index < 0 ? nullptr : &fields[static_cast<std::size_t>(index)];
    }
};

// The largest field number the encoding reader looks up in a table.
constexpr int kLargestTabledNumber = 4096;

// Enumerations are dense from zero in practice; larger or negative values are
// looked up in the descriptor.
constexpr int kDenseEnumerators = 256;

// Protobuf's own limit on how deep it reads unknown length-delimited fields as
// messages.
constexpr int kUnknownFieldRecursionLimit = 10;

ValueKind valueKindOf(const FieldDescriptor* field) {
    switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            return ValueKind::Int32;
        case FieldDescriptor::CPPTYPE_INT64:
            return ValueKind::Int64;
        case FieldDescriptor::CPPTYPE_UINT32:
            return ValueKind::UInt32;
        case FieldDescriptor::CPPTYPE_UINT64:
            return ValueKind::UInt64;
        case FieldDescriptor::CPPTYPE_BOOL:
            return ValueKind::Bool;
        case FieldDescriptor::CPPTYPE_ENUM:
            return ValueKind::Enum;
        case FieldDescriptor::CPPTYPE_STRING:
            return isSecret(field) ? ValueKind::Secret
                   : isText(field) ? ValueKind::Text
                                   : ValueKind::String;
        case FieldDescriptor::CPPTYPE_MESSAGE:
            return ValueKind::Message;
        case FieldDescriptor::CPPTYPE_FLOAT:
        case FieldDescriptor::CPPTYPE_DOUBLE:
            break;
    }
    return ValueKind::Other;
}

FieldPlan planField(const FieldDescriptor* field) {
    FieldPlan plan;
    plan.field = field;
    plan.kind = valueKindOf(field);
    plan.repeated = field->is_repeated();
    plan.plainVarint =
        plan.kind <= ValueKind::Enum && field->type() != FieldDescriptor::TYPE_SINT32 &&
        field->type() != FieldDescriptor::TYPE_SINT64 &&
        google::protobuf::internal::WireFormatLite::WireTypeForFieldType(
            static_cast<google::protobuf::internal::WireFormatLite::FieldType>(field->type())) ==
            google::protobuf::internal::WireFormatLite::WIRETYPE_VARINT;
    // Groups keep the capitalisation of their type.
    std::string label = field->type() == FieldDescriptor::TYPE_GROUP ? field->message_type()->name()
                                                                     : field->name();
    label += plan.kind == ValueKind::Message ? " {" : ": ";
    plan.labelSize = label.size();
    plan.paddedLabel = label + std::string(kCopyWidth, ' ');
    if (plan.kind == ValueKind::Enum) {
        const google::protobuf::EnumDescriptor* type = field->enum_type();
        for (int i = 0; i < type->value_count(); ++i) {
            const int number = type->value(i)->number();
            if (number >= 0 && number < kDenseEnumerators &&
                static_cast<std::size_t>(number) >= plan.enumerators.size())
                plan.enumerators.resize(static_cast<std::size_t>(number) + 1);
        }
        for (std::size_t n = 0; n < plan.enumerators.size(); ++n)
            if (const auto* value = type->FindValueByNumber(static_cast<int>(n)))
                plan.enumerators[n] = value->name();  // the first of aliases, as protobuf picks
    }
    return plan;
}

class PlanTable {
  public:
    PlanTable() {
        for (const Descriptor* type : schemaTypes()) {
            MessagePlan& plan = plans_[type];
            plan.type = type;
            const Message* prototype =
                google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
            plan.reflection = prototype ? prototype->GetReflection() : nullptr;
            plan.fast = plan.reflection && type->extension_range_count() == 0 &&
                        !type->options().map_entry() && type->full_name() != "google.protobuf.Any";
            int largest = 0;
            for (int i = 0; i < type->field_count(); ++i) {
                const FieldDescriptor* field = type->field(i);
                if (field->is_map()) plan.fast = false;
                if (field->is_packed() || field->type() == FieldDescriptor::TYPE_GROUP)
                    plan.encodable = false;
                largest = std::max(largest, field->number());
                plan.fields.push_back(planField(field));
            }
            if (largest > kLargestTabledNumber) {
                plan.encodable = false;
            } else {
                plan.byNumber.assign(static_cast<std::size_t>(largest) + 1, -1);
                for (int i = 0; i < type->field_count(); ++i)
                    plan.byNumber[static_cast<std::size_t>(type->field(i)->number())] = i;
            }
        }
        for (auto& [type, plan] : plans_)
            for (FieldPlan& field : plan.fields)
                if (field.kind == ValueKind::Message)
                    field.message = find(field.field->message_type());
        // A type that holds a slow one (or one from outside the schema) is slow too.
        for (bool changed = true; changed;) {
            changed = false;
            for (auto& [type, plan] : plans_) {
                if (!plan.fast) continue;
                for (const FieldPlan& field : plan.fields) {
                    if (field.kind == ValueKind::Message &&
                        (!field.message || !field.message->fast)) {
                        plan.fast = false;
                        changed = true;
                        break;
                    }
                }
            }
        }
    }

    const MessagePlan* find(const Descriptor* type) const {
        const auto it = plans_.find(type);
        return it == plans_.end() ? nullptr : &it->second;
    }

  private:
    std::unordered_map<const Descriptor*, MessagePlan> plans_;
};

const PlanTable& planTable() {
    static const PlanTable table;
    return table;
}

// The output string, written through a raw cursor: std::string's own members
// are calls into the shared library, one per piece, which would cost more than
// the text. Sized up front from an estimate, grown by doubling; finish() trims.
class TextBuffer {
  public:
    TextBuffer(std::string& text, std::size_t expected) : text_(text) {
        text_.resize(std::max<std::size_t>(expected, 64));
        begin_ = text_.data();
        end_ = begin_ + text_.size();
        at_ = begin_;
    }

    // Room for n more bytes, to be filled and then committed.
    [[gnu::always_inline]] char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
        return at_;
    }
    void commit(char* to) { at_ = to; }

    [[gnu::always_inline]] void put(std::string_view piece) {
        char* to = room(piece.size());
        std::memcpy(to, piece.data(), piece.size());
        at_ = to + piece.size();
    }
    [[gnu::always_inline]] void put(char c) {
        char* to = room(1);
        *to = c;
        at_ = to + 1;
    }
    void spaces(std::size_t n) {
        static constexpr auto kSpaces = [] {
            std::array<char, kCopyWidth> spaces{};
            spaces.fill(' ');
            return spaces;
        }();
        if (n > kCopyWidth) {
            char* to = room(n);
            std::memset(to, ' ', n);
            at_ = to + n;
            return;
        }
        shortPiece(kSpaces.data(), n);
    }
    // `n` bytes from `from`, which has at least kCopyWidth readable.
    [[gnu::always_inline]] void shortPiece(const char* from, std::size_t n) {
        char* to = room(kCopyWidth);
        std::memcpy(to, from, kCopyWidth);
        at_ = to + n;
    }
    void label(const FieldPlan& field) {
        if (field.labelSize <= kCopyWidth) {
            shortPiece(field.paddedLabel.data(), field.labelSize);
        } else {
            put(std::string_view(field.paddedLabel.data(), field.labelSize));
        }
    }
    template <typename Integer>
    void number(Integer value) {
        char* to = room(24);
        at_ = std::to_chars(to, to + 24, value).ptr;
    }
    // At least `width` digits, zero-padded, lower case.
    void hex(std::uint64_t value, int width) {
        static constexpr char kDigits[] = "0123456789abcdef";
        char digits[16];
        int n = 0;
        for (; n < width || value != 0; ++n, value >>= 4) digits[15 - n] = kDigits[value & 0xF];
        put(std::string_view(digits + 16 - n, static_cast<std::size_t>(n)));
    }

    std::size_t mark() const { return static_cast<std::size_t>(at_ - begin_); }
    void rewind(std::size_t mark) { at_ = begin_ + mark; }

    void finish() { text_.resize(static_cast<std::size_t>(at_ - begin_)); }

  private:
    [[gnu::noinline]] void grow(std::size_t n) {
        const std::size_t used = static_cast<std::size_t>(at_ - begin_);
        text_.resize(std::max(2 * text_.size(), used + n));
        begin_ = text_.data();
        end_ = begin_ + text_.size();
        at_ = begin_ + used;
    }

    std::string& text_;
    char* begin_;
    char* end_;
    char* at_;
};

// True for a byte the text writes as it is: printable ASCII but for the quotes
// and the backslash.
constexpr bool isPlain(unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\'' && c != '\\';
}

// The position of the first byte in text[from, size) that is not plain, or size.
// Strings are mostly plain: sixteen bytes are tested at a time.
std::size_t nextEscape(const char* text, std::size_t from, std::size_t size) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7f);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Bytes below 0x20 and from 0x80 on are both below 0x20 as signed bytes.
    const auto special = [&](__m128i bytes) {
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)),
            _mm_or_si128(
                _mm_cmpeq_epi8(bytes, quote),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, apostrophe), _mm_cmpeq_epi8(bytes, backslash))));
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    };
    std::size_t at = from;
    for (; at + 16 <= size; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        if (const unsigned hits = special(bytes))
            return at + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    if (at < size) {
        char tail[16] = {};
        std::memcpy(tail, text + at, size - at);
        const unsigned hits = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tail))) &
                              ((1u << (size - at)) - 1);
        if (hits) return at + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    return size;
#else
    while (from < size && isPlain(static_cast<unsigned char>(text[from]))) ++from;
    return from;
#endif
}

// C escaping as protobuf's text format writes strings: plain bytes as they are,
// \n \r \t, the quotes and the backslash escaped, every other byte as three
// octal digits.
void appendEscaped(TextBuffer& out, std::string_view text) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = nextEscape(data, 0, size); i < size; i = nextEscape(data, plain, size)) {
        const auto c = static_cast<unsigned char>(data[i]);
        out.put(std::string_view(data + plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '\n':
                out.put("\\n");
                break;
            case '\r':
                out.put("\\r");
                break;
            case '\t':
                out.put("\\t");
                break;
            case '"':
            case '\'':
            case '\\':
                out.put('\\');
                out.put(static_cast<char>(c));
                break;
            default: {
                const char octal[4] = {'\\', static_cast<char>('0' + c / 64),
                                       static_cast<char>('0' + c / 8 % 8),
                                       static_cast<char>('0' + c % 8)};
                out.put(std::string_view(octal, 4));
            }
        }
    }
    out.put(std::string_view(data + plain, size - plain));
}

// A message's own encoding, when the caller has it.
struct Encoding {
    const std::uint8_t* data = nullptr;  // none
    std::size_t size = 0;
};

class TextWriter {
  public:
    TextWriter(TextBuffer& out, bool singleLine)
        : out_(out), singleLine_(singleLine), lineEnd_(singleLine ? ' ' : '\n') {}

    void message(const Message& message, const MessagePlan& plan, int depth,
                 Encoding encoding = {}) {
        const google::protobuf::Reflection& reflection = *plan.reflection;
        const google::protobuf::UnknownFieldSet& unknownFields =
            reflection.GetUnknownFields(message);
        // Without unknown fields every tag of the encoding is a set field, in the
        // order protobuf lists them: presence and most values are read there, far
        // cheaper than one reflection call per field of the schema and per value.
        if (encoding.data && plan.encodable && unknownFields.empty()) {
            const std::size_t mark = out_.mark();
            if (fromEncoding(message, plan, depth, encoding)) return;
            out_.rewind(mark);  // not an encoding protobuf wrote: take the long way
        }

        // The set fields in number order, as protobuf lists them. This level's
        // share of present_ stays put while the sub-messages below use the rest.
        const std::size_t first = present_.size();
        reflection.ListFields(message, &scratch_);
        present_.insert(present_.end(), scratch_.begin(), scratch_.end());
        const std::size_t last = present_.size();

        for (std::size_t at = first; at < last; ++at) {
            const FieldDescriptor* descriptor = present_[at];
            const FieldPlan& field = plan.fields[static_cast<std::size_t>(descriptor->index())];
            const int count = field.repeated ? reflection.FieldSize(message, descriptor) : 1;
            for (int i = 0; i < count; ++i) {
                lineStart(depth);
                out_.label(field);
                if (field.kind == ValueKind::Message) {
                    const Message& sub = field.repeated
                                             ? reflection.GetRepeatedMessage(message, descriptor, i)
                                             : reflection.GetMessage(message, descriptor);
                    out_.put(singleLine_ ? ' ' : '\n');
                    this->message(sub, *field.message, depth + 1);
                    close(depth);
                    continue;
                }
                value(message, reflection, field, field.repeated ? i : -1);
                out_.put(lineEnd_);
            }
        }
        present_.resize(first);
        unknown(unknownFields, depth, kUnknownFieldRecursionLimit);
    }

  private:
    static bool readVarint(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& value) {
        if (at < end && *at < 0x80) {  // most tags and many values: one byte
            value = *at++;
            return true;
        }
        value = 0;
        for (int shift = 0; shift < 64 && at < end; shift += 7) {
            const std::uint8_t byte = *at++;
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    }

    // The fields of `message` from its encoding, which protobuf wrote from it:
    // known fields only, in number order, a repeated field's entries together.
    // False for anything else.
    bool fromEncoding(const Message& message, const MessagePlan& plan, int depth,
                      Encoding encoding) {
        using google::protobuf::internal::WireFormatLite;
        const google::protobuf::Reflection& reflection = *plan.reflection;
        const std::uint8_t* at = encoding.data;
        const std::uint8_t* const end = at + encoding.size;
        std::uint64_t previous = 0;  // field number of the previous tag
        int index = 0;               // of the entry in a repeated field
        while (at < end) {
            std::uint64_t tag;
            if (!readVarint(at, end, tag)) return false;
            const std::uint64_t number = tag >> 3;
            const FieldPlan* field = plan.withNumber(number);
            if (!field) return false;
            index = number == previous ? index + 1 : 0;
            previous = number;
            const int entry = field->repeated ? index : -1;

            lineStart(depth);
            out_.label(*field);
            switch (static_cast<WireFormatLite::WireType>(tag & 7)) {
                case WireFormatLite::WIRETYPE_VARINT: {
                    std::uint64_t raw;
                    if (!readVarint(at, end, raw)) return false;
                    if (field->plainVarint) {
                        varintValue(*field, raw);
                    } else {
                        value(message, reflection, *field, entry);
                    }
                    break;
                }
                case WireFormatLite::WIRETYPE_FIXED64:
                case WireFormatLite::WIRETYPE_FIXED32: {
                    const std::size_t width = (tag & 7) == WireFormatLite::WIRETYPE_FIXED64 ? 8 : 4;
                    if (static_cast<std::size_t>(end - at) < width) return false;
                    at += width;
                    value(message, reflection, *field, entry);
                    break;
                }
                case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
                    std::uint64_t length;
                    if (!readVarint(at, end, length) ||
                        length > static_cast<std::uint64_t>(end - at))
                        return false;
                    const Encoding inner{at, static_cast<std::size_t>(length)};
                    at += length;
                    if (field->kind == ValueKind::Message) {
                        const Message& sub =
                            field->repeated
                                ? reflection.GetRepeatedMessage(message, field->field, index)
                                : reflection.GetMessage(message, field->field);
                        out_.put(singleLine_ ? ' ' : '\n');
                        this->message(sub, *field->message, depth + 1, inner);
                        close(depth);
                        continue;
                    }
                    if (field->kind == ValueKind::Secret) {
                        out_.put("\"<redacted>\"");
                    } else if (field->kind == ValueKind::Text) {
                        out_.put(lengthText(inner.size));
                    } else if (field->kind == ValueKind::String) {
                        out_.put('"');
                        appendEscaped(out_,
                                      std::string_view(reinterpret_cast<const char*>(inner.data),
                                                       inner.size));
                        out_.put('"');
                    } else {
                        return false;  // packed
                    }
                    break;
                }
                default:
                    return false;  // groups
            }
            out_.put(lineEnd_);
        }
        return true;
    }

    void varintValue(const FieldPlan& field, std::uint64_t raw) {
        switch (field.kind) {
            case ValueKind::Int32:
                out_.number(static_cast<std::int32_t>(raw));
                return;
            case ValueKind::Int64:
                out_.number(static_cast<std::int64_t>(raw));
                return;
            case ValueKind::UInt32:
                out_.number(static_cast<std::uint32_t>(raw));
                return;
            case ValueKind::UInt64:
                out_.number(raw);
                return;
            case ValueKind::Bool:
                out_.put(raw != 0 ? std::string_view("true") : std::string_view("false"));
                return;
            case ValueKind::Enum:
                enumerator(field, static_cast<std::int32_t>(raw));
                return;
            default:
                return;
        }
    }

    void lineStart(int depth) {
        if (!singleLine_) out_.spaces(2 * static_cast<std::size_t>(depth));
    }
    void open() { out_.put(singleLine_ ? " { " : " {\n"); }
    void close(int depth) {
        lineStart(depth);
        out_.put(singleLine_ ? "} " : "}\n");
    }

    // `index` is -1 for a singular field.
    void value(const Message& message, const google::protobuf::Reflection& reflection,
               const FieldPlan& field, int index) {
        const FieldDescriptor* f = field.field;
        const bool repeated = index >= 0;
        switch (field.kind) {
            case ValueKind::Int32:
                out_.number(repeated ? reflection.GetRepeatedInt32(message, f, index)
                                     : reflection.GetInt32(message, f));
                return;
            case ValueKind::Int64:
                out_.number(repeated ? reflection.GetRepeatedInt64(message, f, index)
                                     : reflection.GetInt64(message, f));
                return;
            case ValueKind::UInt32:
                out_.number(repeated ? reflection.GetRepeatedUInt32(message, f, index)
                                     : reflection.GetUInt32(message, f));
                return;
            case ValueKind::UInt64:
                out_.number(repeated ? reflection.GetRepeatedUInt64(message, f, index)
                                     : reflection.GetUInt64(message, f));
                return;
            case ValueKind::Bool: {
                const bool b = repeated ? reflection.GetRepeatedBool(message, f, index)
                                        : reflection.GetBool(message, f);
                out_.put(b ? "true" : "false");
                return;
            }
            case ValueKind::Enum: {
                const int number = repeated ? reflection.GetRepeatedEnumValue(message, f, index)
                                            : reflection.GetEnumValue(message, f);
                enumerator(field, number);
                return;
            }
            case ValueKind::String: {
                std::string scratch;
                const std::string& text =
                    repeated ? reflection.GetRepeatedStringReference(message, f, index, &scratch)
                             : reflection.GetStringReference(message, f, &scratch);
                out_.put('"');
                appendEscaped(out_, text);
                out_.put('"');
                return;
            }
            case ValueKind::Secret:
                out_.put("\"<redacted>\"");
                return;
            case ValueKind::Text: {
                std::string scratch;
                const std::string& text =
                    repeated ? reflection.GetRepeatedStringReference(message, f, index, &scratch)
                             : reflection.GetStringReference(message, f, &scratch);
                out_.put(lengthText(text.size()));
                return;
            }
            case ValueKind::Message:  // printed by message()
            case ValueKind::Other:
                break;
        }
        std::string text;
        TextFormat::PrintFieldValueToString(message, f, index, &text);
        out_.put(text);
    }

    void enumerator(const FieldPlan& field, int number) {
        if (number >= 0 && static_cast<std::size_t>(number) < field.enumerators.size() &&
            !field.enumerators[static_cast<std::size_t>(number)].empty()) {
            out_.put(field.enumerators[static_cast<std::size_t>(number)]);
            return;
        }
        if (const auto* value = field.field->enum_type()->FindValueByNumber(number)) {
            out_.put(value->name());
        } else {
            out_.number(number);  // stored through the integer API: shown as the number
        }
    }

    void unknown(const google::protobuf::UnknownFieldSet& fields, int depth, int budget) {
        using google::protobuf::UnknownField;
        for (int i = 0; i < fields.field_count(); ++i) {
            const UnknownField& field = fields.field(i);
            lineStart(depth);
            out_.number(field.number());
            switch (field.type()) {
                case UnknownField::TYPE_VARINT:
                    out_.put(": ");
                    out_.number(field.varint());
                    out_.put(lineEnd_);
                    break;
                case UnknownField::TYPE_FIXED32:
                    out_.put(": 0x");
                    out_.hex(field.fixed32(), 8);
                    out_.put(lineEnd_);
                    break;
                case UnknownField::TYPE_FIXED64:
                    out_.put(": 0x");
                    out_.hex(field.fixed64(), 16);
                    out_.put(lineEnd_);
                    break;
                case UnknownField::TYPE_LENGTH_DELIMITED: {
                    // Shown as a message when it reads as one, else as a string.
                    const std::string& bytes = field.length_delimited();
                    google::protobuf::io::CodedInputStream input(
                        reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<int>(bytes.size()));
                    input.SetRecursionLimit(budget);
                    google::protobuf::UnknownFieldSet embedded;
                    if (!bytes.empty() && budget > 0 && embedded.ParseFromCodedStream(&input)) {
                        open();
                        unknown(embedded, depth + 1, budget - 1);
                        close(depth);
                    } else {
                        out_.put(": \"");
                        appendEscaped(out_, bytes);
                        out_.put('"');
                        out_.put(lineEnd_);
                    }
                    break;
                }
                case UnknownField::TYPE_GROUP:
                    open();
                    unknown(field.group(), depth + 1, budget - 1);
                    close(depth);
                    break;
            }
        }
    }

    TextBuffer& out_;
    const bool singleLine_;
    const char lineEnd_;
    std::vector<const FieldDescriptor*> present_;  // the set fields of every level being printed
    std::vector<const FieldDescriptor*> scratch_;
};

std::string redactedText(const Message& message, bool singleLine) {
    std::string text;
    const MessagePlan* plan = planTable().find(message.GetDescriptor());
    if (plan && plan->fast && message.GetReflection() == plan->reflection) {
        // The text runs to about three times the encoding.
        const std::size_t encodedSize = message.ByteSizeLong();
        // Encoded once, by protobuf's generated code; the text is read off it.
        std::array<std::uint8_t, 2048> small;
        std::unique_ptr<std::uint8_t[]> large;
        std::uint8_t* encoding = small.data();
        if (encodedSize > small.size()) {
            large = std::make_unique_for_overwrite<std::uint8_t[]>(encodedSize);
            encoding = large.get();
        }
        message.SerializeWithCachedSizesToArray(encoding);
        TextBuffer out(text, 3 * encodedSize + 64);
        TextWriter(out, singleLine).message(message, *plan, 0, {encoding, encodedSize});
        out.finish();
    } else {
        protobufPrinter(singleLine).PrintToString(message, &text);
    }
    return text;
}

}  // namespace

std::string redactedDebugString(const Message& message) {
    return redactedText(message, false);
}

std::string redactedShortDebugString(const Message& message) {
    std::string text = redactedText(message, true);
    // Single-line text leaves a separator after the last field.
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace yx::wire
