/*
 * Builds test records by walking protobuf descriptors and reflection, so fields are found by name
 * at run time. Each setter fetches the carrier's message from the envelope, lets resolve() walk
 * the path to the message that owns the last field, then writes there after checking the field's
 * type. Bad paths and type mismatches throw std::invalid_argument. The setters return the record
 * for chaining, and payload() serializes whatever has been set so far.
 */
#include "support/WireRecord.h"

#include "proto/Wire.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <stdexcept>

namespace yx::test {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

// Being [[noreturn]], it lets callers go on without a null check or a closing return, as id() does
// after its last lookup.
[[noreturn]] void fail(std::string_view what, std::string_view path) {
    throw std::invalid_argument(std::string(what) + ": " + std::string(path));
}

// The message that holds the last segment of `path`, and that segment's field.
std::pair<Message*, const FieldDescriptor*> resolve(Message* message, std::string_view path) {
    // One segment per pass: "stProfile.sUserName" finds the dot at 9, steps into stProfile, then
    // finds no dot in "sUserName" and returns that field unset. Messages made on the way stay in
    // the record even if a later segment throws.
    while (true) {
        const auto dot = path.find('.');
        std::string_view segment = path.substr(0, dot);
        int index = -1;
        if (const auto open = segment.find('['); open != std::string_view::npos) {
            // std::stoi stops at the first non-digit, so "2]" gives 2; with no digits at all it
            // throws by itself.
            index = std::stoi(std::string(segment.substr(open + 1)));
            segment = segment.substr(0, open);
        }
        const FieldDescriptor* field =
            message->GetDescriptor()->FindFieldByName(std::string(segment));
        if (!field) fail("no such field", segment);
        if (dot == std::string_view::npos) return {message, field};
        // Has to come before the reflection calls below, since protobuf treats a type mismatch
        // there as a fatal error, not an exception.
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) fail("not a message", segment);
        const auto* reflection = message->GetReflection();
        if (field->is_repeated()) {
            if (index < 0) fail("an index is needed", segment);
            // Fills up to the index: [2] on an empty field adds entries 0, 1 and 2, the first two
            // left blank.
            while (reflection->FieldSize(*message, field) <= index)
                reflection->AddMessage(message, field);
            message = reflection->MutableRepeatedMessage(message, field, index);
        } else {
            message = reflection->MutableMessage(message, field);
        }
        path = path.substr(dot + 1);
    }
}

// Narrower fields keep only the low bits: 4294967303 in a uint32 field is stored as 7.
// Floating-point, text and message fields end in the throw.
void setNumber(Message* m, const FieldDescriptor* f, std::int64_t v) {
    const auto* r = m->GetReflection();
    const bool rep = f->is_repeated();
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            rep ? r->AddInt32(m, f, static_cast<std::int32_t>(v))
                : r->SetInt32(m, f, static_cast<std::int32_t>(v));
            break;
        case FieldDescriptor::CPPTYPE_UINT32:
            rep ? r->AddUInt32(m, f, static_cast<std::uint32_t>(v))
                : r->SetUInt32(m, f, static_cast<std::uint32_t>(v));
            break;
        case FieldDescriptor::CPPTYPE_INT64:
            rep ? r->AddInt64(m, f, v) : r->SetInt64(m, f, v);
            break;
        case FieldDescriptor::CPPTYPE_UINT64:
            rep ? r->AddUInt64(m, f, static_cast<std::uint64_t>(v))
                : r->SetUInt64(m, f, static_cast<std::uint64_t>(v));
            break;
        case FieldDescriptor::CPPTYPE_BOOL:
            rep ? r->AddBool(m, f, v != 0) : r->SetBool(m, f, v != 0);
            break;
        case FieldDescriptor::CPPTYPE_ENUM:
            rep ? r->AddEnumValue(m, f, static_cast<int>(v))
                : r->SetEnumValue(m, f, static_cast<int>(v));
            break;
        default:
            fail("not a number", f->name());
    }
}

}  // namespace

WireRecord::WireRecord(std::int32_t kind) : WireRecord(kind, kind) {}

WireRecord::WireRecord(std::int32_t kind, std::int32_t carrier) : kind_(kind), carrier_(carrier) {
    envelope_.set_uversion(wire::kEnvelopeVersion);
    // Rejecting an unknown carrier here is what lets the other methods use the returned pointer
    // without a check.
    if (!wire::mutableKindMessage(&envelope_, carrier))
        fail("not a message kind", std::to_string(carrier));
}

WireRecord& WireRecord::id(std::uint64_t transactionId) {
    Message* m = wire::mutableKindMessage(&envelope_, carrier_);
    // The signed detour loses nothing for a uint64 field: the largest id passes as -1 and
    // setNumber() casts it back.
    if (m->GetDescriptor()->FindFieldByName("ullTransId"))
        return set("ullTransId", static_cast<std::int64_t>(transactionId));
    if (m->GetDescriptor()->FindFieldByName("stHdrs"))
        return set("stHdrs.ullTransId", static_cast<std::int64_t>(transactionId));
    fail("no transaction id", std::to_string(kind_));
}

WireRecord& WireRecord::ret(std::int32_t code) {
    Message* m = wire::mutableKindMessage(&envelope_, carrier_);
    // When the message has neither field, resolve() throws and names eReturnCode.
    return set(m->GetDescriptor()->FindFieldByName("ret") ? "ret" : "eReturnCode", code);
}

WireRecord& WireRecord::set(std::string_view path, const std::string& value) {
    auto [m, f] = resolve(wire::mutableKindMessage(&envelope_, carrier_), path);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) fail("not text", path);
    if (f->is_repeated())
        m->GetReflection()->AddString(m, f, value);
    else
        m->GetReflection()->SetString(m, f, value);
    return *this;
}

WireRecord& WireRecord::set(std::string_view path, std::int64_t value) {
    auto [m, f] = resolve(wire::mutableKindMessage(&envelope_, carrier_), path);
    setNumber(m, f, value);
    return *this;
}

WireRecord& WireRecord::set(std::string_view path, const std::vector<std::string>& values) {
    // An empty list touches nothing, not even the messages along the path; on a field that isn't
    // repeated, the last value wins.
    for (const auto& v : values) set(path, v);
    return *this;
}

std::string WireRecord::payload() const {
    std::string bytes;
    if (!wire::serializePartial(envelope_, &bytes)) fail("too large", std::to_string(kind_));
    return bytes;
}

}  // namespace yx::test
