// Property lists to and from yx::Value, through libplist.

#include "config/PropertyList.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace yx::plist {
namespace {

// Converts between libplist's node trees and Value by walking either one recursively. Reading
// parses the bytes into a tree, copies it out through fromNode and frees it; writing builds a tree
// with toNode, has libplist serialise it and copies the buffer into a string. Node owns the root
// of a tree, and freeing the root frees everything below it, so the recursive steps handle plain
// pointers.
struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

struct DictIterFree {
    void operator()(plist_dict_iter it) const { std::free(it); }
};

// Copies the node's content and leaves the node to its owner. The root is depth 0, so a node at
// depth 64 is still converted and one at 65 gives nullopt. The containers absorb that result
// instead of failing the whole parse.
std::optional<Value> fromNode(plist_t node, int depth) {
    // Nesting this deep is no configuration; refuse it rather than recurse on.
    if (node == nullptr || depth > 64) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            // libplist keeps every integer as 64 bits; negative ones come back in
            // two's complement, so the signed reading is the faithful one.
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // For example, 18446744073709551615 becomes -1.
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            std::string text = s ? s : "";
            // The getter hands out a malloc'ed copy, which the caller must free.
            std::free(s);
            return Value(std::move(text));
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            // A null pointer counts as length 0, which makes the range empty whatever len says.
            Bytes bytes(reinterpret_cast<const std::uint8_t*>(d),
                        reinterpret_cast<const std::uint8_t*>(d) + (d ? len : 0));
            std::free(d);
            return Value(std::move(bytes));
        }
        case PLIST_ARRAY: {
            List list;
            const uint32_t n = plist_array_get_size(node);
            list.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1);
                // A refused item leaves a null in its place, so the items after it keep their
                // index.
                list.push_back(item ? std::move(*item) : Value());
            }
            return Value(std::move(list));
        }
        case PLIST_DICT: {
            Dictionary dict;
            plist_dict_iter raw = nullptr;
            plist_dict_new_iter(node, &raw);
            std::unique_ptr<void, DictIterFree> it(raw);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                // A null key marks the end. The key is a copy to free, while the item still
                // belongs to the tree and must not be freed.
                plist_dict_next_item(node, raw, &key, &item);
                if (key == nullptr) break;
                std::string k = key;
                std::free(key);
                // Only nullopt drops the key; a date converts to a null Value and is stored under
                // its key.
                if (auto v = fromNode(item, depth + 1))
                    dict.insert_or_assign(std::move(k), std::move(*v));
            }
            return Value(std::move(dict));
        }
        default:
            // Dates, UIDs and keys have no use in our files.
            return Value();
    }
}

// The caller owns the returned node until it is added to an array or dictionary, which then frees
// it. A null return means the value has no property-list form. The containers skip it, so the list
// 1, null, 2 is written as two items.
plist_t toNode(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Bool:
            return plist_new_bool(*v.asBool() ? 1 : 0);
        case Value::Kind::Int:
            return plist_new_uint(v.intPtr()->bits);
        case Value::Kind::Double:
            return plist_new_real(*v.asDouble());
        case Value::Kind::String:
            return plist_new_string(v.stringPtr()->c_str());
        case Value::Kind::Bytes: {
            const Bytes& b = *v.bytesPtr();
            return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
        }
        case Value::Kind::List: {
            plist_t arr = plist_new_array();
            for (const Value& item : *v.listPtr())
                if (plist_t n = toNode(item)) plist_array_append_item(arr, n);
            return arr;
        }
        case Value::Kind::Dictionary: {
            plist_t dict = plist_new_dict();
            for (const auto& [key, item] : *v.dictPtr())
                if (plist_t n = toNode(item)) plist_dict_set_item(dict, key.c_str(), n);
            return dict;
        }
        default:
            return nullptr;
    }
}

// `root` written by libplist's `write`, whose buffer `release` frees.
template <typename Write, typename Release>
std::string serialise(const Dictionary& root, Write write, Release release) {
    Node node(toNode(Value(root)));
    char* out = nullptr;
    uint32_t len = 0;
    write(node.get(), &out, &len);
    // The bytes are copied before the buffer is released. When the writer leaves no buffer, the
    // result is an empty string.
    std::string bytes(out ? out : "", out ? len : 0);
    release(out);
    return bytes;
}

}  // namespace

std::optional<Value> parse(std::string_view bytes) {
    // libplist takes a 32-bit length: 4294967296 bytes would wrap to 0 in the cast below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    Node root(raw);
    if (!root) return std::nullopt;
    return fromNode(root.get(), 0);
}

std::optional<Dictionary> readDictionaryFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set badbit, so this catches only a failed read.
    if (in.bad()) return std::nullopt;
    auto v = parse(bytes);
    if (!v || v->kind() != Value::Kind::Dictionary) return std::nullopt;
    return std::move(*v->dictPtr());
}

std::string toBinary(const Dictionary& root) {
    return serialise(root, plist_to_bin, plist_to_bin_free);
}

std::string toXml(const Dictionary& root) {
    return serialise(root, plist_to_xml, plist_to_xml_free);
}

}  // namespace yx::plist
