// Response records built from the parsed envelope.

#include "dispatch/ResponseDecoders.h"

#include "proto/Wire.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <optional>

namespace yx::dispatch {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

// Gives null when the field is missing, repeated or of another type. Callers rely on this, because
// protobuf's reflection getters treat a mismatched type as a fatal error.
const FieldDescriptor* singleField(const Message& message, const char* name,
                                   FieldDescriptor::CppType type) {
    const FieldDescriptor* f = message.GetDescriptor()->FindFieldByName(name);
    return f && !f->is_repeated() && f->cpp_type() == type ? f : nullptr;
}

// The transaction id, as the message or its header holds it.
std::optional<std::uint64_t> transactionId(const Message& message, bool fromHeader) {
    const auto* reflection = message.GetReflection();
    if (!fromHeader) {
        const auto* f = singleField(message, "ullTransId", FieldDescriptor::CPPTYPE_UINT64);
        if (!f) return std::nullopt;
        // An unset field reads as its default, so an empty optional means the message type has no
        // such field, not that the sender left it out.
        return reflection->GetUInt64(message, f);
    }
    const auto* h = singleField(message, "stHdrs", FieldDescriptor::CPPTYPE_MESSAGE);
    // The type check is what makes the static_cast below valid; a matching field name alone would
    // not.
    if (!h || h->message_type() != quelnet::commHdrs::descriptor()) return std::nullopt;
    return static_cast<const quelnet::commHdrs&>(reflection->GetMessage(message, h)).ulltransid();
}

std::optional<std::int32_t> returnCode(const Message& message, const char* name) {
    const auto* f = message.GetDescriptor()->FindFieldByName(name);
    if (!f || f->is_repeated()) return std::nullopt;
    const auto* reflection = message.GetReflection();
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_ENUM:
            return static_cast<std::int32_t>(reflection->GetEnumValue(message, f));
        case FieldDescriptor::CPPTYPE_INT32:
            return reflection->GetInt32(message, f);
        case FieldDescriptor::CPPTYPE_UINT32:
            // Values above 2^31 - 1 wrap, so 4294967295 becomes -1.
            return static_cast<std::int32_t>(reflection->GetUInt32(message, f));
        default:
            return std::nullopt;
    }
}

}  // namespace

Decoder decoderOf(std::int32_t kind) {
    // Built once, on the first call, from all the tables; later calls only look up.
    static const wire::KindTable<Decoder> table(
        "response decoder tables",
        {accountDecoders(), sipBrandDecoders(), contactDecoders(), historySmsDecoders(),
         groupDecoders(), chatDecoders(), appCallDecoders(), telephoneCallDecoders()});
    return table[kind];
}

YXResponse decodeRecord(const quelnet::msg& envelope, std::int32_t kind) {
    const Decoder decode = decoderOf(kind);
    // A kind without a decoder gives an empty record, lacking even kQZMessageType.
    if (!decode) return YXResponse{};
    // Stamped here, for every kind: what meets a record with its request reads
    // the record's kind, which the wire does not carry in every message.
    YXResponse record = decode(envelope, kind);
    record[kQZMessageType] = kind;
    return record;
}

void putCommonKeys(const Message& message, unsigned keys, std::int32_t kind, YXResponse& record) {
    if (keys & key::kind) record[kQZMessageType] = kind;

    // A header bit wins if the caller also sets a message-level id bit.
    const bool fromHeader = keys & (key::headerId | key::signedHeaderId);
    if (keys & (key::id | key::signedId | key::headerId | key::signedHeaderId)) {
        // When the id can't be found the key is left out, not set to zero.
        if (const auto id = transactionId(message, fromHeader)) {
            if (keys & (key::signedId | key::signedHeaderId))
                record[kQZTransactionId] = static_cast<std::int64_t>(*id);
            else
                record[kQZTransactionId] = *id;
        }
    }

    if (keys & (key::ret | key::eReturnCode)) {
        // If both bits are set, "ret" is the field read.
        if (const auto code = returnCode(message, keys & key::ret ? "ret" : "eReturnCode"))
            record[kQZReturnCode] = *code;
    }
}

// Walks one sequence at a time: the lead byte gives the count n of continuation bytes and the top
// bits of cp, and each continuation adds six bits. For E2 82 AC, n is 2 and cp goes 0x2, 0x82,
// 0x20AC. Empty text is valid.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char c = byte(i);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            // Covers stray continuation bytes, F5 and up, and C0 and C1, which could only begin
            // overlong two-byte forms. That is why the check below has no case for n == 1.
            return false;
        }
        // Stops a cut-off sequence before its missing bytes are read: with 2 bytes left and n at
        // 2, 2 <= 2 fails the text.
        if (text.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

YXResponse decodeCommonKeys(const quelnet::msg& envelope, std::int32_t kind, unsigned keys,
                            std::int32_t fromKind) {
    // A nonzero fromKind picks which message the keys are read from, while the record is still
    // stamped with kind. If no message is found, only the kind is put, and only when asked for.
    YXResponse record;
    if (const auto* message = wire::kindMessage(envelope, fromKind ? fromKind : kind))
        putCommonKeys(*message, keys, kind, record);
    else if (keys & key::kind)
        record[kQZMessageType] = kind;
    return record;
}

}  // namespace yx::dispatch
