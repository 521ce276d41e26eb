#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace yx::dispatch {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

const Message* subMessageOfKind(const quelnet::msg& envelope, std::int32_t kind) {
    if (kind < 1 || kind >= quelnet::E_MSG_TYPE_END) return nullptr;
    const auto* field = quelnet::msg::descriptor()->FindFieldByNumber(kind + 1);
    if (!field || field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || field->is_repeated())
        return nullptr;
    return &envelope.GetReflection()->GetMessage(envelope, field);
}

void putCommonKeys(const Message& message, YXResponse& record) {
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();

    if (const auto* f = descriptor->FindFieldByName("ullTransId");
        f && f->cpp_type() == FieldDescriptor::CPPTYPE_UINT64 && !f->is_repeated()) {
        record[kQZTransactionId] = reflection->GetUInt64(message, f);
    } else if (const auto* h = descriptor->FindFieldByName("stHdrs");
               h && !h->is_repeated() && h->message_type() == quelnet::commHdrs::descriptor()) {
        const auto& header =
            static_cast<const quelnet::commHdrs&>(reflection->GetMessage(message, h));
        record[kQZTransactionId] = static_cast<std::int64_t>(header.ulltransid());
    }

    if (const auto* f = descriptor->FindFieldByName("ret"); f && !f->is_repeated()) {
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_ENUM:
                record[kQZReturnCode] =
                    static_cast<std::int32_t>(reflection->GetEnumValue(message, f));
                break;
            case FieldDescriptor::CPPTYPE_INT32:
                record[kQZReturnCode] = reflection->GetInt32(message, f);
                break;
            case FieldDescriptor::CPPTYPE_UINT32:
                record[kQZReturnCode] =
                    static_cast<std::int32_t>(reflection->GetUInt32(message, f));
                break;
            default:
                break;
        }
    }
}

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
            return false;
        }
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

YXResponse decodeCommonKeys(const quelnet::msg& envelope, std::int32_t kind) {
    YXResponse record;
    record[kQZMessageType] = kind;
    if (const auto* sub = subMessageOfKind(envelope, kind)) putCommonKeys(*sub, record);
    return record;
}

}  // namespace yx::dispatch
