// The one JSON value of the program. Numbers keep their literal text and
// whether they were written as integers, so an id above 2^53 or "-0" survives
// a round trip; objects keep their members in insertion order (a writer can
// sort them on the way out).
//
// A value is 16 bytes: a text of up to 14 bytes (every small number, most
// keys' values) lives inside it, anything larger in one block on the heap,
// and an empty array or object holds no block at all. A list of small
// numbers read from JSON then costs about its own size in values, where a
// value with a string, two vectors and an index inside cost six times that.
#pragma once

#include <cstdint>
#include <cstring>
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

// The text of a value, as a view of the value's own bytes. It becomes a
// std::string wherever one is wanted, kept, returned or joined with "+", as
// the text was one before values kept short texts inside themselves.
class Text : public std::string_view {
 public:
  using std::string_view::basic_string_view;
  operator std::string() const { return std::string(data(), size()); }
};
inline std::string operator+(std::string a, Text b) { return a.append(b); }
inline std::string operator+(Text a, std::string_view b) { return std::string(a).append(b); }

// A Value holds its members, and so every constructor, and the copy, the move
// and the destructor, need Member complete: they are defined below it.
class Value {
 public:
  Value() noexcept {}  // null
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : tag_(static_cast<uint8_t>(Type::Bool) | (b ? kTrue : 0)) {}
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
  Value(const std::string& s);
  Value(std::string_view s);
  Value(const Value&);
  Value(Value&& other) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  // A float32 value at its own precision (0.1f writes as 0.1, not 0.10000000149).
  static Value Float32(float f);
  // A number from its literal text, as a reader saw it; `integer` tells whether
  // the literal had no fraction and no exponent.
  static Value NumberLiteral(std::string_view literal, bool integer);
  static Value MakeArray(std::vector<Value> items = {});
  static Value MakeObject();
  static Value MakeObject(std::vector<Member> members);

  Type type() const { return static_cast<Type>(tag_ & kTypeMask); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }
  // For numbers: whether the literal is an integer (no fraction, no exponent).
  bool is_integer() const { return is_number() && (tag_ & kInteger) != 0; }

  bool as_bool() const { return is_bool() && (tag_ & kTrue) != 0; }
  // The string of a String, the literal of a Number, "" otherwise. The view
  // lasts as long as the value is neither changed nor moved.
  Text text() const;
  // The number read as a double (the nearest one; ±inf when out of range,
  // ±0 below the smallest; NaN for a literal that is no number).
  double as_double() const;
  // The number as an exact 64-bit integer, when it is an integer literal in range.
  std::optional<int64_t> as_int64() const;
  std::optional<uint64_t> as_uint64() const;

  // Arrays. The mutable view of any other kind is an empty list that belongs
  // to no value: what is put there is dropped.
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  void push_back(Value v);  // a null value becomes an array first

  // Objects, in insertion order. Changing the members through the mutable
  // view is fine; it drops the key index, which the next set rebuilds. The
  // mutable view of any other kind is, as for items, an empty list of its own.
  const std::vector<Member>& members() const;
  std::vector<Member>& members();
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
  class KeyIndex;
  struct Object;

  // The tag's bits: the type, then the flags.
  static constexpr uint8_t kTypeMask = 0x07;
  static constexpr uint8_t kInteger = 0x08;  // a number written without fraction or exponent
  static constexpr uint8_t kTrue = 0x10;     // a true Bool
  static constexpr uint8_t kHeap = 0x20;     // bytes 0 to 7 point to a block on the heap
  static constexpr size_t kInlineText = 14;

  void SetText(Type type, std::string_view s);
  void Release() noexcept {
    if ((tag_ & kHeap) != 0) ReleaseHeap();
  }
  void ReleaseHeap() noexcept;
  void* heap() const {
    if ((tag_ & kHeap) == 0) return nullptr;
    void* p;
    std::memcpy(&p, data_, sizeof p);
    return p;
  }
  void SetHeap(void* p) {
    std::memcpy(data_, &p, sizeof p);
    tag_ |= kHeap;
  }
  std::vector<Value>* array() const { return is_array() ? static_cast<std::vector<Value>*>(heap()) : nullptr; }
  Object* object() const { return is_object() ? static_cast<Object*>(heap()) : nullptr; }
  Object& ObjectForWrite();
  // The position of the key's first member, through the index when it is in
  // step with the members.
  std::optional<size_t> Position(std::string_view key) const;

  // Bytes 0 to 13 hold a short text; otherwise bytes 0 to 7 hold the pointer
  // to the heap block (a long text after its length, the items' vector or an
  // Object), and an empty array or object may have none.
  alignas(void*) char data_[kInlineText] = {};
  uint8_t inline_size_ = 0;
  uint8_t tag_ = static_cast<uint8_t>(Type::Null);
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value(int v) : Value(static_cast<long long>(v)) {}
inline Value::Value(long v) : Value(static_cast<long long>(v)) {}
inline Value::Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
inline Value::Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
inline Value::Value(const char* s) : Value(std::string_view(s)) {}
inline Value::Value(const std::string& s) : Value(std::string_view(s)) {}
inline Value::Value(std::string_view s) { SetText(Type::String, s); }
inline Value::Value(Value&& other) noexcept : inline_size_(other.inline_size_), tag_(other.tag_) {
  std::memcpy(data_, other.data_, kInlineText);
  other.tag_ = static_cast<uint8_t>(Type::Null);
}
inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Release();
    std::memcpy(data_, other.data_, kInlineText);
    inline_size_ = other.inline_size_;
    tag_ = other.tag_;
    other.tag_ = static_cast<uint8_t>(Type::Null);
  }
  return *this;
}
inline Value::~Value() { Release(); }

inline Value Value::MakeObject() { return MakeObject(std::vector<Member>()); }

static_assert(sizeof(Value) == 16, "a value is 16 bytes: its size is what a large list costs");

// Builds an object from key/value pairs in the given order.
Value Object(std::initializer_list<std::pair<std::string, Value>> members);
// Builds an array.
Value Array(std::initializer_list<Value> items);

}  // namespace json
