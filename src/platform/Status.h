#pragma once
// The SDK's one internal form for "it failed": a Status is empty when the step
// went well and holds the yx::Error that says why when it did not; a Result<T>
// holds either the value or that Status. Both are one pointer wide when they
// fail and must be looked at (nodiscard). Public faces turn them into their
// YXReturnCode or const YXError* in one place each; nothing below them does.
//
// Verdicts whose third answer is real ("could not tell", "no such row") are not
// failures and keep their own enums.

#include <yx/Value.h>

#include <cassert>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace yx {

// The domain of failures that carry an errno value as their code.
inline constexpr char kPosixErrorDomain[] = "yx.posix";
// The domain of the SDK's own internal failures that no public domain names.
inline constexpr char kInternalErrorDomain[] = "yx.internal";

class [[nodiscard]] Status {
  public:
    Status() = default;  // went well
    Status(Error error) : error_(std::make_unique<Error>(std::move(error))) {}
    Status(const Status& other)
        : error_(other.error_ ? std::make_unique<Error>(*other.error_) : nullptr) {}
    Status(Status&&) noexcept = default;
    Status& operator=(const Status& other) {
        if (this != &other)
            error_ = other.error_ ? std::make_unique<Error>(*other.error_) : nullptr;
        return *this;
    }
    Status& operator=(Status&&) noexcept = default;

    bool ok() const { return !error_; }
    // Only when !ok().
    const Error& error() const {
        assert(error_);
        return *error_;
    }
    // Null when ok(): the form the public completions take.
    const Error* errorOrNull() const { return error_.get(); }
    // The description, or "" when ok(): for the log.
    const std::string& message() const {
        static const std::string none;
        return error_ ? error_->description : none;
    }
    bool operator==(const Status& other) const {
        return ok() ? other.ok() : !other.ok() && *error_ == *other.error_;
    }

  private:
    std::unique_ptr<Error> error_;  // null: went well
};

// A failure of the SDK's own, described for the log.
inline Status failure(std::string description) {
    return Error{kInternalErrorDomain, -1, std::move(description)};
}
// A failure from the operating system or the standard library: its errno
// value and message.
inline Status osFailure(std::error_code ec) {
    return Error{kPosixErrorDomain, ec.value(), ec.message()};
}
// errno read at once, as it stood after the failed call.
inline Status lastOsFailure() {
    return osFailure(std::error_code(errno, std::generic_category()));
}

// `status` with what failed named before its description (for the log): a
// step's failure as the one that passed it on describes it. Keeps the domain
// and code.
inline Status annotated(Status status, std::string_view context) {
    if (status.ok()) return status;
    Error error = status.error();
    error.description = std::string(context) + ": " + error.description;
    return error;
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    // A failed status only: a Result that went well holds a value.
    Result(Status status) : v_(std::in_place_index<1>, std::move(status)) {
        assert(!std::get<1>(v_).ok());
    }

    bool ok() const { return v_.index() == 0; }
    // The failure, or an empty Status when it holds a value.
    Status status() const { return ok() ? Status() : std::get<1>(v_); }
    // Only when !ok().
    const Error& error() const { return std::get<1>(v_).error(); }
    const std::string& message() const {
        return ok() ? Status().message() : std::get<1>(v_).message();
    }

    // Only when ok().
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

  private:
    std::variant<T, Status> v_;
};

}  // namespace yx

// Returns the failure of `expr` (a Status) from the enclosing function, which
// returns a Status or a Result.
#define YX_RETURN_IF_ERROR(expr)                                                   \
    do {                                                                           \
        if (::yx::Status yx_status_ = (expr); !yx_status_.ok()) return yx_status_; \
    } while (0)
