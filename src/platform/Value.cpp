// The dynamic value carried in records, notifications and settings.

#include <yx/Value.h>

#include <yx/Platform.h>

#include "platform/Console.h"
#include "platform/LogEscaping.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace yx {
namespace {

// Doubles that convert to a 64-bit integer without overflow: [-2^63, 2^63) and [0, 2^64).
// A console line longer than this does not keep its memory for the thread's next one.
constexpr std::size_t kKeptLineCapacity = 16 * 1024;

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

std::int64_t signedOf(const Value::Int& i) {
    return static_cast<std::int64_t>(i.bits);
}

// The integer a double truncates to, as 64 bits; nullopt when it has none (NaN,
// infinities, out of range). Negative values wrap like the boxed number's read.
std::optional<std::uint64_t> truncatedBits(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    if (t >= -kTwo63 && t < kTwo63) return static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
    if (t >= 0 && t < kTwo64) return static_cast<std::uint64_t>(t);
    return std::nullopt;
}

// Exact comparison of an integer with a double (no rounding of large integers).
bool intEqualsDouble(const Value::Int& i, double d) {
    if (!std::isfinite(d) || std::trunc(d) != d) return false;
    if (i.isSigned) {
        return d >= -kTwo63 && d < kTwo63 && static_cast<std::int64_t>(d) == signedOf(i);
    }
    return d >= 0 && d < kTwo64 && static_cast<std::uint64_t>(d) == i.bits;
}

bool intEqualsInt(const Value::Int& a, const Value::Int& b) {
    if (a.isSigned == b.isSigned) return a.bits == b.bits;
    const Value::Int& s = a.isSigned ? a : b;
    const Value::Int& u = a.isSigned ? b : a;
    return std::cmp_equal(signedOf(s), u.bits);
}

void appendDouble(std::string& out, double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (ec == std::errc()) out.append(buf, static_cast<std::size_t>(end - buf));
}

// Whether `text` is at most sixteen bytes of printable ASCII without a quote or
// a backslash: most keys and short values, which every escaping writes as they
// are. Two overlapping words cover eight bytes or more.
bool plainShort(std::string_view text) {
    const std::size_t n = text.size();
    if (n > 16) return false;
    if (n < 8) {
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b >= 0x7f || c == '"' || c == '\\') return false;
        }
        return true;
    }
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto zeroByte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    const auto looks = [&](std::uint64_t w) {
        return ((w | ((w - 0x20 * kOnes) & ~w)) & kHigh) | zeroByte(w ^ (0x7f * kOnes)) |
               zeroByte(w ^ ('"' * kOnes)) | zeroByte(w ^ ('\\' * kOnes));
    };
    std::uint64_t first;
    std::uint64_t last;
    std::memcpy(&first, text.data(), 8);
    std::memcpy(&last, text.data() + n - 8, 8);
    return (looks(first) | looks(last)) == 0;
}

// escapedForLog, appended to `out`: what a log must not get raw (platform/
// LogEscaping.h) as \xHH, and a backslash doubled so that a value's own "\x1b"
// cannot pass for an escape.
void appendForLog(std::string& out, std::string_view text) {
    if (plainShort(text)) {
        out.append(text);
        return;
    }
    std::size_t from = 0;
    for (log::Unsafe u = log::nextUnsafe(text, 0, log::kBackslash);;
         u = log::nextUnsafe(text, from, log::kBackslash)) {
        out.append(text.data() + from, u.at - from);
        if (u.length == 0) return;
        if (text[u.at] == '\\')
            out += "\\\\";
        else
            log::appendHexBytes(out, text, u.at, u.length);
        from = u.at + u.length;
    }
}

// A string value in quotes, its quotes and backslashes escaped and its line
// breaks and tabs named; the rest of what a log must not get raw as \xHH.
void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    if (plainShort(s)) {
        out.append(s);
        out += '"';
        return;
    }
    // Runs of plain bytes are copied whole: most texts have nothing to escape.
    std::size_t from = 0;
    for (log::Unsafe u = log::nextUnsafe(s, 0, log::kQuote | log::kBackslash);;
         u = log::nextUnsafe(s, from, log::kQuote | log::kBackslash)) {
        out.append(s.data() + from, u.at - from);
        if (u.length == 0) break;
        from = u.at + u.length;
        switch (u.length == 1 ? s[u.at] : 0) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                log::appendHexBytes(out, s, u.at, u.length);
        }
    }
    out += '"';
}

// Record keys whose values are the user's words (a message, a caption, an
// SMS): logged by their length only. The values of the key constants
// kQZChatMessage, kQZCaptionMessage and kQZSMSMessage (YXKeys.h, a layer above
// this one; its tests pin them).
bool isTextKey(std::string_view key) {
    return key == "ChatMessage" || key == "kQZCaptionMessage" || key == "kSMSMessage";
}

// Written in place: a described request has several numbers, and each
// std::to_string would be a string of its own.
template <typename T>
void appendNumber(std::string& out, T value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

void appendLength(std::string& out, std::size_t size) {
    out += '<';
    appendNumber(out, size);
    out += " bytes>";
}

using SecretTest = std::function<bool(std::string_view)>;

void appendValue(std::string& out, const Value& v, const SecretTest& isSecret);

void appendDictionary(std::string& out, const Dictionary& d, const SecretTest& isSecret) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : d) {
        if (!first) out.append("; ", 2);
        first = false;
        appendForLog(out, key);  // keys of peers' maps are text from outside too
        out.append(" = ", 3);
        if (isSecret && isSecret(key)) {
            out += "<redacted>";
        } else if (isTextKey(key) && value.kind() == Value::Kind::String) {
            appendLength(out, value.stringPtr()->size());
        } else {
            appendValue(out, value, isSecret);
        }
    }
    out += '}';
}

void appendValue(std::string& out, const Value& v, const SecretTest& isSecret) {
    switch (v.kind()) {
        case Value::Kind::Null:
            out += "<null>";
            break;
        case Value::Kind::Bool:
            out += *v.asBool() ? "true" : "false";
            break;
        case Value::Kind::Int: {
            const Value::Int& i = *v.intPtr();
            if (i.isSigned)
                appendNumber(out, signedOf(i));
            else
                appendNumber(out, i.bits);
            break;
        }
        case Value::Kind::Double:
            appendDouble(out, *v.asDouble());
            break;
        case Value::Kind::String:
            appendQuoted(out, *v.stringPtr());
            break;
        case Value::Kind::Bytes:
            appendLength(out, v.bytesPtr()->size());
            break;
        case Value::Kind::List: {
            out += '(';
            bool first = true;
            for (const Value& e : *v.listPtr()) {
                out += first ? "" : ", ";
                first = false;
                appendValue(out, e, isSecret);
            }
            out += ')';
            break;
        }
        case Value::Kind::Dictionary:
            appendDictionary(out, *v.dictPtr(), isSecret);
            break;
        case Value::Kind::Handler:
            out += "<handler>";
            break;
    }
}

}  // namespace

bool Value::isNumber() const {
    const Kind k = kind();
    return k == Kind::Bool || k == Kind::Int || k == Kind::Double;
}

std::optional<std::uint64_t> Value::asUInt64() const {
    switch (kind()) {
        case Kind::Bool:
            return std::get<bool>(v_) ? 1u : 0u;
        case Kind::Int:
            return std::get<Int>(v_).bits;
        case Kind::Double:
            return truncatedBits(std::get<double>(v_));
        default:
            return std::nullopt;
    }
}

std::optional<std::int64_t> Value::asInt64() const {
    if (auto bits = asUInt64()) return static_cast<std::int64_t>(*bits);
    return std::nullopt;
}

// 32-bit reads keep the low 32 bits, as a boxed number's intValue does.
std::optional<std::uint32_t> Value::asUInt32() const {
    if (auto bits = asUInt64()) return static_cast<std::uint32_t>(*bits);
    return std::nullopt;
}

std::optional<std::int32_t> Value::asInt32() const {
    if (auto bits = asUInt64()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(*bits));
    return std::nullopt;
}

std::optional<bool> Value::asBool() const {
    switch (kind()) {
        case Kind::Bool:
            return std::get<bool>(v_);
        case Kind::Int:
            return std::get<Int>(v_).bits != 0;
        case Kind::Double:
            return std::get<double>(v_) != 0.0;
        default:
            return std::nullopt;
    }
}

std::optional<double> Value::asDouble() const {
    switch (kind()) {
        case Kind::Bool:
            return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::Int: {
            const Int& i = std::get<Int>(v_);
            return i.isSigned ? static_cast<double>(signedOf(i)) : static_cast<double>(i.bits);
        }
        case Kind::Double:
            return std::get<double>(v_);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> Value::asString() const {
    if (const std::string* s = stringPtr()) return *s;
    return std::nullopt;
}

const std::string* Value::stringPtr() const {
    return std::get_if<std::string>(&v_);
}
const Bytes* Value::bytesPtr() const {
    return std::get_if<Bytes>(&v_);
}
const List* Value::listPtr() const {
    return std::get_if<List>(&v_);
}
List* Value::listPtr() {
    return std::get_if<List>(&v_);
}
const Dictionary* Value::dictPtr() const {
    return std::get_if<Dictionary>(&v_);
}
Dictionary* Value::dictPtr() {
    return std::get_if<Dictionary>(&v_);
}
const CompletionHandler* Value::handlerPtr() const {
    return std::get_if<CompletionHandler>(&v_);
}
const Value::Int* Value::intPtr() const {
    return std::get_if<Int>(&v_);
}

std::string Value::description() const {
    std::string out;
    appendValue(out, *this, nullptr);
    return out;
}

bool operator==(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    if (a.isNumber() && b.isNumber()) {
        // A bool is the number 0 or 1 here, as a boxed bool is.
        auto asInt = [](const Value& v) {
            if (v.kind() == Kind::Bool) return Value::Int{*v.asBool() ? 1u : 0u, 8, false};
            return *v.intPtr();
        };
        const bool aDouble = a.kind() == Kind::Double;
        const bool bDouble = b.kind() == Kind::Double;
        if (aDouble && bDouble) return *a.asDouble() == *b.asDouble();
        if (aDouble) return intEqualsDouble(asInt(b), *a.asDouble());
        if (bDouble) return intEqualsDouble(asInt(a), *b.asDouble());
        return intEqualsInt(asInt(a), asInt(b));
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Null:
            return true;
        case Kind::String:
            return *a.stringPtr() == *b.stringPtr();
        case Kind::Bytes:
            return *a.bytesPtr() == *b.bytesPtr();
        case Kind::List:
            return *a.listPtr() == *b.listPtr();
        case Kind::Dictionary:
            return *a.dictPtr() == *b.dictPtr();
        case Kind::Handler:
            return static_cast<bool>(*a.handlerPtr()) == static_cast<bool>(*b.handlerPtr());
        default:
            return false;  // numbers handled above
    }
}

const Value* find(const Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

std::optional<std::string> getString(const Dictionary& d, std::string_view key) {
    const Value* v = find(d, key);
    return v ? v->asString() : std::nullopt;
}

std::optional<std::int32_t> getInt32(const Dictionary& d, std::string_view key) {
    const Value* v = find(d, key);
    return v ? v->asInt32() : std::nullopt;
}

std::optional<std::int64_t> getInt64(const Dictionary& d, std::string_view key) {
    const Value* v = find(d, key);
    return v ? v->asInt64() : std::nullopt;
}

std::optional<std::uint32_t> getUInt32(const Dictionary& d, std::string_view key) {
    const Value* v = find(d, key);
    return v ? v->asUInt32() : std::nullopt;
}

std::optional<std::uint64_t> getUInt64(const Dictionary& d, std::string_view key) {
    const Value* v = find(d, key);
    return v ? v->asUInt64() : std::nullopt;
}

std::optional<double> getDouble(const Dictionary& d, std::string_view key) {
    const Value* v = find(d, key);
    return v ? v->asDouble() : std::nullopt;
}

std::optional<bool> getBool(const Dictionary& d, std::string_view key) {
    const Value* v = find(d, key);
    return v ? v->asBool() : std::nullopt;
}

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendForLog(out, text);
    return out;
}

std::string describe(const Dictionary& d,
                     const std::function<bool(std::string_view key)>& isSecret) {
    std::string out;
    out.reserve(256);  // a request's description, without growing on the way
    appendDictionary(out, d, isSecret);
    return out;
}

void consoleDescription(std::string_view lead, const Dictionary& d,
                        const std::function<bool(std::string_view key)>& isSecret) {
    if (!platform::consoleOn()) return;
    // Each thread keeps its line's memory for the next one; a line made while
    // the thread's is in use (a console sink that sends) gets its own.
    struct Kept {
        std::string text;
        bool inUse = false;
    };
    thread_local Kept kept;
    struct Lease {
        explicit Lease(Kept& k) : kept(k.inUse ? nullptr : &k) {
            if (kept) kept->inUse = true;
        }
        ~Lease() {
            if (!kept) return;
            if (kept->text.capacity() > kKeptLineCapacity) std::string().swap(kept->text);
            kept->inUse = false;
        }
        Kept* kept;
        std::string own;
    } lease(kept);
    std::string& line = lease.kept ? kept.text : lease.own;
    line.clear();
    line.reserve(256);
    appendForLog(line, lead);
    line += ' ';
    appendDictionary(line, d, isSecret);
    platform::showConsoleLine(line);
}

}  // namespace yx
