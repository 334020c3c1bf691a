// The one JSON value of the program. Numbers keep their literal text and
// whether they were written as integers, so an id above 2^53 or "-0" survives
// a round trip; objects keep their members in insertion order (a writer can
// sort them on the way out).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

enum class Type { Null, Bool, Number, String, Array, Object };

struct Member;

// A Value holds its members, and so every constructor, and the copy, the move
// and the destructor, need Member complete: they are defined below it.
class Value {
 public:
  Value() noexcept;  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(int v);
  Value(long v);
  Value(long long v);
  Value(unsigned v);
  Value(unsigned long v);
  Value(unsigned long long v);
  // Shortest text that reads back as the same double (FormatDouble);
  // integral values carry no ".0", and the kind follows the text, so 3.0 is
  // the integer 3. NaN and infinities have no JSON form: Encodable is false
  // and the writer writes null.
  Value(double d);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  // A float32 value at its own precision (0.1f writes as 0.1, not 0.10000000149).
  static Value Float32(float f);
  // A number from its literal text, as a reader saw it; `integer` tells whether
  // the literal had no fraction and no exponent.
  static Value NumberLiteral(std::string literal, bool integer);
  static Value MakeArray(std::vector<Value> items = {});
  static Value MakeObject();
  static Value MakeObject(std::vector<Member> members);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_number() const { return type_ == Type::Number; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }
  // For numbers: whether the literal is an integer (no fraction, no exponent).
  bool is_integer() const { return type_ == Type::Number && integer_; }

  bool as_bool() const { return bool_; }
  // The string of a String, the literal of a Number, "" otherwise.
  const std::string& text() const { return text_; }
  // The number read as a double (the nearest one; ±inf when out of range,
  // ±0 below the smallest; NaN for a literal that is no number).
  double as_double() const;
  // The number as an exact 64-bit integer, when it is an integer literal in range.
  std::optional<int64_t> as_int64() const;
  std::optional<uint64_t> as_uint64() const;

  // Arrays.
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  void push_back(Value v);  // a null value becomes an array first

  // Objects, in insertion order. Changing the members through the mutable
  // view is fine; it drops the key index, which the next set rebuilds.
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() {
    index_.Drop();
    return members_;
  }
  // The member's value, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value of an existing key in place, or appends the key
  // (a null value becomes an object first).
  void set(std::string_view key, Value v);
  // Removes the key; returns whether it was there.
  bool erase(std::string_view key);

  // Array length or object member count; 0 for scalars.
  size_t size() const;

  // Structural equality; numbers compare by literal text and kind, objects
  // by their members in order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // Hashes of the keys of a large object to their positions, so that
  // building an object key by key stays linear. Kept in step by set; a copy
  // of a value starts without one.
  struct KeyIndex;
  class IndexSlot {
   public:
    IndexSlot() noexcept;
    IndexSlot(const IndexSlot&) noexcept;
    IndexSlot& operator=(const IndexSlot&) noexcept;
    IndexSlot(IndexSlot&&) noexcept;
    IndexSlot& operator=(IndexSlot&&) noexcept;
    ~IndexSlot();
    void Drop();
    KeyIndex* get() const { return p_.get(); }
    KeyIndex& Reset();

   private:
    std::unique_ptr<KeyIndex> p_;
  };

  // The position of the key's first member, through the index when it is in
  // step with the members.
  std::optional<size_t> Position(std::string_view key) const;
  void IndexFor(size_t size);

  Type type_ = Type::Null;
  bool bool_ = false;
  bool integer_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  IndexSlot index_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : type_(Type::Bool), bool_(b) {}
inline Value::Value(int v) : Value(static_cast<long long>(v)) {}
inline Value::Value(long v) : Value(static_cast<long long>(v)) {}
inline Value::Value(long long v) : type_(Type::Number), integer_(true), text_(std::to_string(v)) {}
inline Value::Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
inline Value::Value(unsigned long v) : type_(Type::Number), integer_(true), text_(std::to_string(v)) {}
inline Value::Value(unsigned long long v) : type_(Type::Number), integer_(true), text_(std::to_string(v)) {}
inline Value::Value(const char* s) : type_(Type::String), text_(s) {}
inline Value::Value(std::string s) : type_(Type::String), text_(std::move(s)) {}
inline Value::Value(std::string_view s) : type_(Type::String), text_(s) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

inline Value Value::MakeObject() { return MakeObject(std::vector<Member>()); }

// Builds an object from key/value pairs in the given order.
Value Object(std::initializer_list<std::pair<std::string, Value>> members);
// Builds an array.
Value Array(std::initializer_list<Value> items);

}  // namespace json
