#pragma once
// yx::Value: the dynamic value carried in requests, responses, notification
// user-info and settings.
//
// A value is null, a bool, an integer (its width and signedness kept), a double,
// a string, bytes, a list, a dictionary or a completion handler. Typed getters
// return std::nullopt when the value is absent or of an unrelated kind and
// convert between numeric kinds the way a boxed number does: an int32 read of a
// 64-bit number keeps the low 32 bits, a bool read of a number is "non-zero".
// Numbers compare by value across kinds (5 as int32 equals 5 as uint64).

#include <YXExport.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace yx {

class Value;
using List = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
using Bytes = std::vector<std::uint8_t>;

// {domain, code, description}
struct YX_EXPORT Error {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    bool operator==(const Error&) const = default;
};

// An operation's optional callback: the response, and an error when it failed.
using CompletionHandler = std::function<void(const Dictionary& response, const Error* error)>;

class YX_EXPORT Value {
  public:
    enum class Kind { Null, Bool, Int, Double, String, Bytes, List, Dictionary, Handler };

    // An integer with its width (8, 16, 32 or 64 bits) and signedness.
    struct Int {
        std::uint64_t bits = 0;  // two's complement, sign-extended to 64 bits
        std::uint8_t width = 64;
        bool isSigned = true;
        bool operator==(const Int&) const = default;
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T n)
        : v_(Int{
              static_cast<std::uint64_t>(
                  static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(
                      n)),
              static_cast<std::uint8_t>(sizeof(T) * 8), std::is_signed_v<T>}) {}
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(List l) : v_(std::move(l)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    Value(CompletionHandler h) : v_(std::move(h)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const;  // Bool, Int or Double
    bool isString() const { return kind() == Kind::String; }

    // Numeric getters (Bool, Int and Double convert between each other). A double
    // read as an integer truncates toward zero; NaN, infinities and doubles outside
    // every 64-bit range have no integer (nullopt). Unsigned reads of negative
    // numbers wrap, as a boxed number's do.
    std::optional<bool> asBool() const;
    std::optional<std::int32_t> asInt32() const;
    std::optional<std::int64_t> asInt64() const;
    std::optional<std::uint32_t> asUInt32() const;
    std::optional<std::uint64_t> asUInt64() const;
    std::optional<double> asDouble() const;
    // Exact-kind getters; no conversion.
    std::optional<std::string> asString() const;
    const std::string* stringPtr() const;
    const Bytes* bytesPtr() const;
    const List* listPtr() const;
    List* listPtr();
    const Dictionary* dictPtr() const;
    Dictionary* dictPtr();
    const CompletionHandler* handlerPtr() const;
    const Int* intPtr() const;

    // Readable text for log lines: strings quoted, bytes as "<N bytes>", handlers
    // as "<handler>", dictionaries as {key = value; ...} in key order.
    std::string description() const;

    // Numbers (bools as 0 and 1) compare by exact value across kinds; handlers
    // cannot be compared, so two are equal when both are empty or both are set;
    // other kinds compare by content.
    friend YX_EXPORT bool operator==(const Value& a, const Value& b);

  private:
    std::variant<std::monostate, bool, Int, double, std::string, Bytes, List, Dictionary,
                 CompletionHandler>
        v_;
};

// Dictionary helpers: nullopt when the key is absent or the value does not convert.
YX_EXPORT const Value* find(const Dictionary& d, std::string_view key);
YX_EXPORT std::optional<std::string> getString(const Dictionary& d, std::string_view key);
YX_EXPORT std::optional<std::int32_t> getInt32(const Dictionary& d, std::string_view key);
YX_EXPORT std::optional<std::int64_t> getInt64(const Dictionary& d, std::string_view key);
YX_EXPORT std::optional<std::uint32_t> getUInt32(const Dictionary& d, std::string_view key);
YX_EXPORT std::optional<std::uint64_t> getUInt64(const Dictionary& d, std::string_view key);
YX_EXPORT std::optional<double> getDouble(const Dictionary& d, std::string_view key);
YX_EXPORT std::optional<bool> getBool(const Dictionary& d, std::string_view key);

// `text` for a log line or the console: every control byte (ESC, newline and
// the rest of the C0 set, DEL) as \xHH and a backslash doubled, so that text
// from peers (names, numbers, keys) can neither forge a line nor drive a
// terminal.
YX_EXPORT std::string escapedForLog(std::string_view text);

// Text form of a dictionary for log lines. Values under keys for which
// `isSecret` returns true are written as "<redacted>", at every depth.
YX_EXPORT std::string describe(const Dictionary& d,
                               const std::function<bool(std::string_view key)>& isSecret = nullptr);

// The console line "`lead` <describe(d, isSecret)>", written in one go: the
// description goes straight into the line the console shows. Nothing is
// built while the console is off.
YX_EXPORT void consoleDescription(std::string_view lead, const Dictionary& d,
                                  const std::function<bool(std::string_view key)>& isSecret);

}  // namespace yx

// The request and response records of the SDK: dictionaries keyed by the key
// constants (see YXKeys.h).
using YXRequest = yx::Dictionary;
using YXResponse = yx::Dictionary;
using YXError = yx::Error;
using YXCompletionHandler = yx::CompletionHandler;
