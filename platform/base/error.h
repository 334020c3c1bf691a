// Errors are values. An Error is a shared, immutable node of a chain: each node
// has a message and may wrap one or more inner errors. Callers look for
// capabilities (a hint, an exit code, a service code) by walking the chain,
// so wrapping never hides what an inner error knows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace base {

class ErrorBase;

// A handle on an immutable error node; an empty handle means success. The
// class is [[nodiscard]], and so is every function that returns it: a dropped
// error is a compile-time warning (an error in this build), and code that
// means to ignore one says so with a cast to void and a comment.
class [[nodiscard]] Error {
 public:
  Error() = default;
  Error(std::nullptr_t) {}  // NOLINT: implicit by design
  template <typename T, typename = std::enable_if_t<std::is_convertible_v<T*, const ErrorBase*>>>
  Error(std::shared_ptr<T> node) : node_(std::move(node)) {}  // NOLINT: implicit by design

  explicit operator bool() const { return node_ != nullptr; }
  const ErrorBase* get() const { return node_.get(); }
  const ErrorBase* operator->() const { return node_.get(); }
  const ErrorBase& operator*() const { return *node_; }

  // Identity: the same node, not an equal message.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }
  friend bool operator==(const Error& a, std::nullptr_t) { return !a.node_; }

 private:
  std::shared_ptr<const ErrorBase> node_;
};

class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  // The text of this error, including whatever it chose to say of inner ones.
  virtual std::string Message() const = 0;
  // The errors this one wraps, in order; empty for a leaf.
  virtual std::vector<Error> Unwrap() const { return {}; }
};

// A plain error with a fixed text and optional inner errors.
class SimpleError : public ErrorBase {
 public:
  explicit SimpleError(std::string msg, std::vector<Error> inner = {})
      : msg_(std::move(msg)), inner_(std::move(inner)) {}
  std::string Message() const override { return msg_; }
  std::vector<Error> Unwrap() const override { return inner_; }

 private:
  std::string msg_;
  std::vector<Error> inner_;
};

[[nodiscard]] inline Error New(std::string msg) { return std::make_shared<SimpleError>(std::move(msg)); }

template <typename... Args>
[[nodiscard]] Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return New(fmt::format(f, std::forward<Args>(args)...));
}

// "context: inner message", keeping `inner` in the chain.
inline Error Wrap(Error inner, std::string_view context) {
  std::string msg(context);
  if (inner) {
    msg += ": ";
    msg += inner->Message();
  }
  return std::make_shared<SimpleError>(std::move(msg), std::vector<Error>{std::move(inner)});
}

// A whole new message, keeping `inner` in the chain (for texts where the
// inner message stands somewhere other than the end, or not at all).
inline Error WrapMsg(Error inner, std::string msg) {
  return std::make_shared<SimpleError>(std::move(msg), std::vector<Error>{std::move(inner)});
}

// The message of an error, or "" for success.
inline std::string Msg(const Error& e) { return e ? e->Message() : std::string(); }

// Every error of the chain in order: the error itself, then, depth first,
// each wrapped error in turn.
std::vector<Error> Chain(const Error& err);

// The first error of the chain that is (or derives from) T, or nullptr.
template <typename T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto* p = dynamic_cast<const T*>(err.get())) return p;
  for (const auto& inner : err->Unwrap()) {
    if (auto* p = As<T>(inner)) return p;
  }
  return nullptr;
}

// Whether `target` itself (the same node) stands in the chain of `err`.
bool Is(const Error& err, const Error& target);

// Prints the error and aborts: the value of a Result that holds an error was read.
[[noreturn]] void AbortOnValueOfError(const Error& err);

// "internal error: a result was made from no error": what a Result built
// from an empty Error holds.
Error ResultOfNoError();

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // From no error at all there is neither a value nor a failure to report:
  // that is the caller's bug, and it is held as an internal error rather
  // than passing for a success that holds nothing.
  Result(Error err) : err_(err ? std::move(err) : ResultOfNoError()) {}  // NOLINT: implicit by design
  template <typename U,
            typename = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, Error> &&
                                        !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& value) : value_(T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }

  // Reading the value of an error is a bug of the caller: debug and
  // sanitizer builds stop there instead of reading an empty slot.
  T& value() & { return (Check(), *value_); }
  const T& value() const& { return (Check(), *value_); }
  T&& value() && { return (Check(), std::move(*value_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }

 private:
  void Check() const {
#ifndef NDEBUG
    if (!value_) AbortOnValueOfError(err_);
#endif
  }

  std::optional<T> value_;
  Error err_;
};

}  // namespace base

#define BASE_CONCAT_INNER(a, b) a##b
#define BASE_CONCAT(a, b) BASE_CONCAT_INNER(a, b)

// Returns the error of an expression that yields a base::Error.
// clang-format off
#define RETURN_IF_ERROR(expr)                   \
  do {                                          \
    if (::base::Error base_err_ = (expr)) {     \
      return base_err_;                         \
    }                                           \
  } while (0)

// `ASSIGN_OR_RETURN(auto x, Foo());` binds the value of a Result or returns its error.
#define ASSIGN_OR_RETURN(lhs, expr) ASSIGN_OR_RETURN_IMPL(BASE_CONCAT(base_res_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                          \
  if (!tmp.ok()) return tmp.error();          \
  lhs = std::move(tmp).value()
// clang-format on
