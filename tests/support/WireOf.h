#pragma once
// The frame that carries a record: for tests that state a record as its
// receiver reads it (the SDK's keys). Each key goes into the wire field from
// which the kind's real decoder reads it back, so the frame is one the service
// could send, and a key the wire cannot carry for that kind (no field the
// decoder reads it from, or reads it from only in another form) is an error
// rather than a record no frame could make. Only for test programs that link
// the dispatch. WireRecord.h states a frame field by field instead.

#include "dispatch/ResponseDecoders.h"
#include "proto/Wire.h"
#include "support/WireRecord.h"

#include <YXKeys.h>
#include <yx/Value.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace yx::test {
namespace wire_of {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// A field inside the kind's message: each step a field, with the entry for a
// repeated message.
struct Step {
    const FieldDescriptor* field;
    int index = -1;
};
using Path = std::vector<Step>;

inline std::string text(const Path& path) {
    std::string s;
    for (const Step& step : path) {
        if (!s.empty()) s += '.';
        s += step.field->name();
        if (step.index >= 0) s += "[" + std::to_string(step.index) + "]";
    }
    return s;
}

// The message that holds the last step, made as needed.
inline Message* holder(Message* m, const Path& path) {
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const auto* r = m->GetReflection();
        const Step& s = path[i];
        if (s.field->is_repeated()) {
            while (r->FieldSize(*m, s.field) <= s.index) r->AddMessage(m, s.field);
            m = r->MutableRepeatedMessage(m, s.field, s.index);
        } else {
            m = r->MutableMessage(m, s.field);
        }
    }
    return m;
}

// One value into a field (or one more entry of a repeated one); false when it
// does not fit the field's type.
inline bool putOne(Message* m, const FieldDescriptor* f, const yx::Value& v) {
    const auto* r = m->GetReflection();
    const bool rep = f->is_repeated();
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        std::string s;
        if (const auto* str = v.stringPtr())
            s = *str;
        else if (const auto* bytes = v.bytesPtr())
            s.assign(bytes->begin(), bytes->end());
        else
            return false;
        rep ? r->AddString(m, f, s) : r->SetString(m, f, s);
        return true;
    }
    if (!v.isNumber()) return false;
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            rep ? r->AddInt32(m, f, *v.asInt32()) : r->SetInt32(m, f, *v.asInt32());
            return true;
        case FieldDescriptor::CPPTYPE_UINT32:
            rep ? r->AddUInt32(m, f, *v.asUInt32()) : r->SetUInt32(m, f, *v.asUInt32());
            return true;
        case FieldDescriptor::CPPTYPE_INT64:
            rep ? r->AddInt64(m, f, *v.asInt64()) : r->SetInt64(m, f, *v.asInt64());
            return true;
        case FieldDescriptor::CPPTYPE_UINT64:
            rep ? r->AddUInt64(m, f, *v.asUInt64()) : r->SetUInt64(m, f, *v.asUInt64());
            return true;
        case FieldDescriptor::CPPTYPE_BOOL:
            rep ? r->AddBool(m, f, *v.asBool()) : r->SetBool(m, f, *v.asBool());
            return true;
        case FieldDescriptor::CPPTYPE_DOUBLE:
            rep ? r->AddDouble(m, f, *v.asDouble()) : r->SetDouble(m, f, *v.asDouble());
            return true;
        case FieldDescriptor::CPPTYPE_FLOAT:
            rep ? r->AddFloat(m, f, static_cast<float>(*v.asDouble()))
                : r->SetFloat(m, f, static_cast<float>(*v.asDouble()));
            return true;
        case FieldDescriptor::CPPTYPE_ENUM:
            if (!f->enum_type()->FindValueByNumber(*v.asInt32())) return false;
            rep ? r->AddEnumValue(m, f, *v.asInt32()) : r->SetEnumValue(m, f, *v.asInt32());
            return true;
        default:
            return false;
    }
}

inline bool put(Message* root, const Path& path, const yx::Value& v) {
    Message* m = holder(root, path);
    const FieldDescriptor* f = path.back().field;
    if (const auto* list = v.listPtr()) {
        if (!f->is_repeated() || f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) return false;
        m->GetReflection()->ClearField(m, f);
        for (const auto& e : *list)
            if (!putOne(m, f, e)) return false;
        return true;
    }
    if (f->is_repeated()) return false;
    return putOne(m, f, v);
}

// Every field below `type` (through its single messages, a few levels deep):
// leaves, or the repeated messages when `repeatedMessages`.
inline void fieldsOf(const Descriptor* type, Path prefix, bool repeatedMessages,
                     std::vector<Path>& out, int depth = 0) {
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* f = type->field(i);
        Path p = prefix;
        p.push_back({f});
        const bool message = f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
        if (message && !f->is_repeated()) {
            if (depth < 3) fieldsOf(f->message_type(), p, repeatedMessages, out, depth + 1);
        } else if (message == repeatedMessages) {
            out.push_back(p);
        }
    }
}

inline YXResponse decoded(const WireRecord& w) {
    quelnet::msg envelope;
    const std::string bytes = w.payload();
    (void)envelope.ParsePartialFromString(bytes);
    return yx::dispatch::decodeRecord(envelope, w.kind());
}

inline Message* root(WireRecord& w) {
    return wire::mutableKindMessage(&w.envelope(), w.carrier());
}

// The value the decoder made at `key`, and inside it the entry `index`'s `inner`.
inline const yx::Value* at(const YXResponse& record, const std::string& key, int index = -1,
                           const std::string& inner = {}) {
    const yx::Value* v = yx::find(record, key);
    if (!v || index < 0) return v;
    const auto* list = v->listPtr();
    if (!list || static_cast<std::size_t>(index) >= list->size()) return nullptr;
    const auto* entry = (*list)[static_cast<std::size_t>(index)].dictPtr();
    return entry ? yx::find(*entry, inner) : nullptr;
}

// Whether the decoder's value says what `want` says: equal, and for a list of
// records, an entry for each entry holding at least its keys, equal.
inline bool says(const yx::Value& got, const yx::Value& want) {
    // A text the decoder keeps byte for byte says what the same text does.
    if (got.bytesPtr() && want.stringPtr())
        return std::string(got.bytesPtr()->begin(), got.bytesPtr()->end()) == *want.stringPtr();
    const auto* wanted = want.listPtr();
    const auto* list = got.listPtr();
    if (!wanted || !list || wanted->empty() || !(*wanted)[0].dictPtr()) return got == want;
    if (list->size() != wanted->size()) return false;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto* entry = (*list)[i].dictPtr();
        const auto* w = (*wanted)[i].dictPtr();
        if (!entry || !w) return false;
        for (const auto& [k, v] : *w) {
            const yx::Value* g = yx::find(*entry, k);
            if (!g || !says(*g, v)) return false;
        }
    }
    return true;
}

inline bool reads(const WireRecord& w, const std::string& key, const yx::Value& value,
                  int index = -1, const std::string& inner = {}) {
    const YXResponse record = decoded(w);
    const yx::Value* got = at(record, key, index, inner);
    return got && says(*got, value);
}

[[noreturn]] inline void cannot(const WireRecord& w, const std::string& key) {
    throw std::invalid_argument("kind " + std::to_string(w.kind()) + " carries no " + key +
                                " in that form on the wire; so far it reads " +
                                yx::describe(decoded(w)));
}

// Puts `value` where the decoder reads it as `key` (or entry `index`'s `inner`).
inline void place(WireRecord& w, std::set<std::string>& used, const std::vector<Path>& candidates,
                  const std::string& key, const yx::Value& value, int index = -1,
                  const std::string& inner = {}) {
    if (reads(w, key, value, index, inner)) return;  // the wire's default says it already
    for (const Path& path : candidates) {
        const std::string name = text(path);
        if (used.count(name)) continue;
        WireRecord trial = w;
        if (!put(root(trial), path, value)) continue;
        if (!reads(trial, key, value, index, inner)) continue;
        w = std::move(trial);
        used.insert(name);
        return;
    }
    cannot(w, index < 0 ? key : key + "[].." + inner);
}

}  // namespace wire_of

// The frame of `fields` (its kind under kQZMessageType, its id under
// kQZTransactionId); throws std::invalid_argument when the wire cannot carry one.
inline WireRecord wireOf(const YXResponse& fields) {
    using namespace wire_of;
    const auto kind = yx::getInt32(fields, kQZMessageType);
    if (!kind) throw std::invalid_argument("a record without its kind");
    // The self-created group's answer travels in the create-group answer's message.
    WireRecord w(*kind, *kind == 326 ? 32 : *kind);
    if (const auto id = yx::getUInt64(fields, kQZTransactionId)) w.id(*id);
    std::vector<Path> leaves;
    fieldsOf(root(w)->GetDescriptor(), {}, false, leaves);
    std::vector<Path> lists;
    fieldsOf(root(w)->GetDescriptor(), {}, true, lists);
    std::set<std::string> used;
    for (const auto& [key, value] : fields) {
        if (key == kQZMessageType || key == kQZTransactionId) continue;
        const auto* entries = value.listPtr();
        if (!entries || entries->empty() || !(*entries)[0].dictPtr()) {
            place(w, used, leaves, key, value);
            continue;
        }
        // A list of records: the repeated message the decoder reads it from.
        bool placed = false;
        for (const Path& list : lists) {
            WireRecord trial = w;
            std::set<std::string> inside = used;
            try {
                for (std::size_t i = 0; i < entries->size(); ++i) {
                    Path entry = list;
                    entry.back().index = static_cast<int>(i);
                    // The entry exists even when all its fields are defaults.
                    auto* m = holder(root(trial), entry);
                    m->GetReflection()->AddMessage(m, entry.back().field);
                    std::vector<Path> entryLeaves;
                    fieldsOf(entry.back().field->message_type(), entry, false, entryLeaves);
                    for (const auto& [k, v] : *(*entries)[i].dictPtr())
                        place(trial, inside, entryLeaves, key, v, static_cast<int>(i), k);
                }
            } catch (const std::invalid_argument&) {
                continue;
            }
            if (!reads(trial, key, value)) continue;
            w = std::move(trial);
            used = std::move(inside);
            placed = true;
            break;
        }
        if (!placed) cannot(w, key);
    }
    // A later field must not have changed what an earlier one reads as.
    const YXResponse back = decoded(w);
    for (const auto& [key, value] : fields) {
        if (key == kQZTransactionId) continue;
        const yx::Value* got = yx::find(back, key);
        if (!got || !says(*got, value)) cannot(w, key);
    }
    return w;
}

}  // namespace yx::test
