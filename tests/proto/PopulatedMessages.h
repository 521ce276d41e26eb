#pragma once
// Messages of every kind with every field set, for the tests that walk the
// whole schema.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "quelnet_client_message.pb.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yx::test {

struct FilledString {
    std::string field;
    std::string value;
};

// Sets every field of `message` and of its sub-messages; repeated fields get two
// entries. Values differ per field and entry, so a field read back into the
// wrong place shows up. Every string written (`suffix` appended) is recorded in
// `strings`.
inline void fill(google::protobuf::Message* message, std::vector<FilledString>& strings,
                 const std::string& suffix = "", int depth = 0) {
    using google::protobuf::EnumDescriptor;
    using google::protobuf::FieldDescriptor;
    ASSERT_LT(depth, 8) << "unexpectedly deep message graph";
    const google::protobuf::Descriptor* type = message->GetDescriptor();
    const google::protobuf::Reflection* reflection = message->GetReflection();
    for (int f = 0; f < type->field_count(); ++f) {
        const FieldDescriptor* field = type->field(f);
        const int entries = field->is_repeated() ? 2 : 1;
        for (int i = 0; i < entries; ++i) {
            const bool repeated = field->is_repeated();
            const auto small = static_cast<std::uint32_t>(field->number() * 10 + i + 1);
            switch (field->cpp_type()) {
                case FieldDescriptor::CPPTYPE_UINT32:
                    repeated ? reflection->AddUInt32(message, field, small)
                             : reflection->SetUInt32(message, field, small);
                    break;
                case FieldDescriptor::CPPTYPE_UINT64: {
                    // Above 32 bits, so a narrowed copy on the way would show.
                    const std::uint64_t big = (std::uint64_t{1} << 40) + small;
                    repeated ? reflection->AddUInt64(message, field, big)
                             : reflection->SetUInt64(message, field, big);
                    break;
                }
                case FieldDescriptor::CPPTYPE_BOOL:
                    repeated ? reflection->AddBool(message, field, i == 0)
                             : reflection->SetBool(message, field, true);
                    break;
                case FieldDescriptor::CPPTYPE_ENUM: {
                    // The largest declared values: never the default 0.
                    const EnumDescriptor* e = field->enum_type();
                    const int value = e->value(e->value_count() - 1 - i)->number();
                    repeated ? reflection->AddEnumValue(message, field, value)
                             : reflection->SetEnumValue(message, field, value);
                    break;
                }
                case FieldDescriptor::CPPTYPE_STRING: {
                    std::string value = "v:" + field->name() + ":" + std::to_string(depth) +
                                        std::to_string(i) + suffix;
                    strings.push_back({field->name(), value});
                    repeated ? reflection->AddString(message, field, std::move(value))
                             : reflection->SetString(message, field, std::move(value));
                    break;
                }
                case FieldDescriptor::CPPTYPE_MESSAGE:
                    fill(repeated ? reflection->AddMessage(message, field)
                                  : reflection->MutableMessage(message, field),
                         strings, suffix, depth + 1);
                    break;
                default:
                    FAIL() << "the schema has no field of type " << field->type_name() << " ("
                           << field->name() << ")";
            }
        }
    }
}

// Every message kind (msgType values other than the bounds 0 and 401).
inline std::vector<int> allKinds() {
    std::vector<int> kinds;
    const google::protobuf::EnumDescriptor* type = quelnet::msgType_descriptor();
    for (int i = 0; i < type->value_count(); ++i) {
        const int n = type->value(i)->number();
        if (n != quelnet::E_MSG_TYPE_START && n != quelnet::E_MSG_TYPE_END) kinds.push_back(n);
    }
    return kinds;
}

}  // namespace yx::test
