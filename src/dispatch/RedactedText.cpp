/*
 * Turns a protobuf message into log text with its credential strings masked. The entry point first
 * searches the message tree for a set credential field and prints the original directly if there
 * is none. Otherwise it masks a private copy and prints that, so the caller's message is left
 * unchanged.
 */
#include "dispatch/RedactedText.h"

#include <YXKeys.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <vector>

namespace yx::dispatch {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

constexpr char kRedacted[] = "<redacted>";

// Overwrites credential strings in place; walks every set sub-message.
void scrub(Message& m) {
    const auto* reflection = m.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    // ListFields reports only fields that are set, so unset credentials stay unset and the mutable
    // calls below create no new sub-messages.
    reflection->ListFields(m, &fields);
    for (const auto* f : fields) {
        if (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING && isSecretWireField(f->name())) {
            if (f->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(m, f); ++i)
                    reflection->SetRepeatedString(&m, f, i, kRedacted);
            } else {
                reflection->SetString(&m, f, kRedacted);
            }
        } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            if (f->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(m, f); ++i)
                    scrub(*reflection->MutableRepeatedMessage(&m, f, i));
            } else {
                scrub(*reflection->MutableMessage(&m, f));
            }
        }
    }
}

// Whether any set field at any depth is a credential, without copying.
bool holdsSecret(const Message& m) {
    // Must apply the same field test and reach the same depth as scrub. A field that scrub masks
    // but this search misses would be printed in the clear, since the copy is then skipped.
    const auto* reflection = m.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    reflection->ListFields(m, &fields);
    for (const auto* f : fields) {
        if (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING && isSecretWireField(f->name()))
            return true;
        if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (f->is_repeated()) {
            for (int i = 0; i < reflection->FieldSize(m, f); ++i)
                if (holdsSecret(reflection->GetRepeatedMessage(m, f, i))) return true;
        } else if (holdsSecret(reflection->GetMessage(m, f))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string redactedDebugString(const Message& message) {
    // Most frames carry no credential: print them as they are, copy only the rest.
    if (!holdsSecret(message)) return message.DebugString();
    // New() makes an empty message of the same concrete type, which the unique_ptr owns.
    std::unique_ptr<Message> copy(message.New());
    copy->CopyFrom(message);
    scrub(*copy);
    return copy->DebugString();
}

}  // namespace yx::dispatch
