/*
 * Keeps a JSON value in a tag, a length byte and 14 bytes of data, and puts on the heap only what
 * does not fit. Number and string texts go in through SetText, and as_double, as_int64 and
 * as_uint64 parse the stored literal afresh at each call. An array or object without a block
 * counts as empty, and the mutable accessors make the block when it is first needed. Key lookups
 * go through Position, which uses the hash index only while it covers every member, so code that
 * changes the members must update the index or drop it.
 */
#include "platform/json/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>

#include "platform/json/json.h"

namespace json {

namespace {

// A literal is an integer when it has neither a fraction nor an exponent;
// "NaN" and "+Inf" are not integers either.
bool looksIntegral(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c == '.' || c == 'e' || c == 'E' || c == 'N' || c == 'I' || c == 'n' || c == 'i') return false;
  }
  return true;
}

// from_chars reports overflow and underflow alike; tell them apart by the
// position of the first significant digit.
double outOfRange(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  long digits_before_point = 0;  // significant digits before the point
  long leading_fraction_zeros = 0;
  bool seen_point = false, seen_significant = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      if (c != '0') seen_significant = true;
      if (!seen_point) {
        // Leading zeros do not count: "007" has one digit here, and "0.5" none.
        if (seen_significant) ++digits_before_point;
      } else if (!seen_significant) {
        ++leading_fraction_zeros;
      }
    } else {
      break;
    }
  }
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) exp_negative = s[i++] == '-';
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Further digits are passed over once the exponent has reached a thousand million; it is by
      // then far beyond what a double can hold.
      if (exponent < 1000000000L) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  // Only the sign of this matters, since from_chars has already found the number out of range.
  // "12e400" gives 2 + 400 = 402, so infinity; "0.001e-400" gives -400 - 2 = -402, so zero.
  long magnitude = digits_before_point > 0 ? digits_before_point + exponent : exponent - leading_fraction_zeros;
  double r = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -r : r;
}

// Below this many members a scan is as quick as a hash.
constexpr size_t kIndexFrom = 32;

size_t hashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

// The positions of a large object's members by the hash of their keys, so
// that building an object key by key stays linear: an open table of
// positions, a few bytes a member, the keys compared in the members
// themselves.
class Value::KeyIndex {
 public:
  // Whether the index is in step with `n` members.
  bool Covers(size_t n) const { return !slots_.empty() && covered_ == n; }

  // The swap gives the memory back, which clear() would not do. With no slots left, Covers is
  // false for every count, even 0.
  void Drop() {
    std::vector<uint32_t>().swap(slots_);
    covered_ = 0;
  }

  // Indexes every member; a repeated key keeps its first position.
  void Build(const std::vector<Member>& members) {
    Drop();
    // Slots hold positions in 32 bits. Returning here leaves the table empty, so Covers stays
    // false and Position falls back to its scan.
    if (members.size() >= std::numeric_limits<uint32_t>::max() / 4) return;  // left to the scan
    // The capacity stays a power of two, so that a mask can stand for the modulo, and at least
    // twice the member count, so that a probe meets a free slot and ends. 32 members get 64 slots,
    // 33 get 128.
    size_t capacity = 64;
    while (capacity < members.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    for (size_t i = 0; i < members.size(); ++i) Insert(members, i);
    covered_ = members.size();
  }

  // After members[pos] was appended under a key not yet there.
  void Add(const std::vector<Member>& members, size_t pos) {
    // Keeps the table at most half full. With 64 slots, position 31 still fits (32 * 2 = 64),
    // while position 32 makes 66 and rebuilds with 128; Build takes in the new member too.
    if ((pos + 1) * 2 > slots_.size()) {
      Build(members);
      return;
    }
    Insert(members, pos);
    covered_ = pos + 1;
  }

  // Call only when Covers is true: an empty table would make the mask all ones and the first probe
  // would read outside it.
  std::optional<size_t> Find(const std::vector<Member>& members, std::string_view key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hashKey(key) & mask;; at = (at + 1) & mask) {
      const uint32_t slot = slots_[at];
      if (slot == 0) return std::nullopt;
      // Different keys can share a slot or a probe path, so only comparing the keys themselves
      // settles a match.
      if (members[slot - 1].key == key) return slot - 1;
    }
  }

 private:
  void Insert(const std::vector<Member>& members, size_t pos) {
    const size_t mask = slots_.size() - 1;
    const std::string& key = members[pos].key;
    for (size_t at = hashKey(key) & mask;; at = (at + 1) & mask) {
      uint32_t& slot = slots_[at];
      if (slot == 0) {
        slot = static_cast<uint32_t>(pos + 1);
        return;
      }
      if (members[slot - 1].key == key) return;
    }
  }

  std::vector<uint32_t> slots_;  // 1 + a member's position; 0 is free. A power of two long
  size_t covered_ = 0;           // members indexed so far
};

namespace {

// A long text's block: its length, then its bytes.
char* newText(std::string_view s) {
  // A raw allocation, which ReleaseHeap must match with a plain ::operator delete and not a typed
  // delete.
  char* block = static_cast<char*>(::operator new(sizeof(size_t) + s.size()));
  const size_t size = s.size();
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, s.data(), s.size());
  return block;
}

std::string_view textOf(const char* block) {
  size_t size;
  std::memcpy(&size, block, sizeof size);
  return std::string_view(block + sizeof size, size);
}

// The longest 64-bit integers take 20 characters, such as -9223372036854775808, so 24 bytes
// suffice and the error code needs no check. The view points into the caller's buffer and lasts no
// longer than it.
std::string_view integerText(char (&buf)[24], auto v) {
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string_view(buf, static_cast<size_t>(end - buf));
}

}  // namespace

struct Value::Object {
  std::vector<Member> members;
  KeyIndex index;
};

// The caller must have made sure that this is an object; on another kind, SetHeap would overwrite
// the data in place.
Value::Object& Value::ObjectForWrite() {
  if (Object* o = object()) return *o;
  auto* o = new Object();
  SetHeap(o);
  return *o;
}

// Overwrites the whole tag and releases nothing, so it is for values that own no block yet, and
// flags such as kInteger must be added after it. A text of 14 bytes stays inline, one of 15 goes
// to the heap.
void Value::SetText(Type type, std::string_view s) {
  tag_ = static_cast<uint8_t>(type);
  if (s.size() <= kInlineText) {
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(data_, s.data(), s.size());
    inline_size_ = static_cast<uint8_t>(s.size());
    return;
  }
  SetHeap(newText(s));
}

// The type bits choose the matching delete, so the tag must still describe the block on entry.
// Setting it to Null afterwards clears kHeap and keeps the block from being released twice.
void Value::ReleaseHeap() noexcept {
  void* p = heap();
  switch (type()) {
    case Type::Array:
      delete static_cast<std::vector<Value>*>(p);
      break;
    case Type::Object:
      delete static_cast<Object*>(p);
      break;
    default:
      ::operator delete(p);
      break;
  }
  tag_ = static_cast<uint8_t>(Type::Null);
}

Value::Value(long long v) {
  char buf[24];
  SetText(Type::Number, integerText(buf, v));
  tag_ |= kInteger;
}

Value::Value(unsigned long long v) {
  char buf[24];
  SetText(Type::Number, integerText(buf, v));
  tag_ |= kInteger;
}

Value::Value(double d) {
  const std::string text = FormatDouble(d);
  SetText(Type::Number, text);
  if (looksIntegral(text)) tag_ |= kInteger;
}

Value::Value(const Value& other) : inline_size_(other.inline_size_), tag_(other.tag_) {
  std::memcpy(data_, other.data_, kInlineText);
  // Without a block, the bytes just copied are the whole value: a short text, a scalar, or an
  // empty array or object.
  if ((other.tag_ & kHeap) == 0) return;
  tag_ &= static_cast<uint8_t>(~kHeap);  // until the copy of the block is made
  switch (other.type()) {
    case Type::Array:
      // Copying the vector runs this constructor for each item, so nested arrays and objects are
      // copied in depth and share nothing.
      SetHeap(new std::vector<Value>(*other.array()));
      break;
    case Type::Object:
      SetHeap(new Object{other.object()->members, {}});  // a copy starts without an index
      break;
    default:
      SetHeap(newText(other.text()));
      break;
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old content is released. That keeps this value unchanged if an
  // allocation throws, and lets a value be assigned from one of its own items.
  if (this != &other) *this = Value(other);
  return *this;
}

Value Value::Float32(float f) {
  Value v;
  const std::string text = FormatFloat32(f);
  v.SetText(Type::Number, text);
  if (looksIntegral(text)) v.tag_ |= kInteger;
  return v;
}

// Neither argument is checked against the other. The flag serves is_integer and equality, while
// as_int64 and as_uint64 look only at the text.
Value Value::NumberLiteral(std::string_view literal, bool integer) {
  Value v;
  v.SetText(Type::Number, literal);
  if (integer) v.tag_ |= kInteger;
  return v;
}

Value Value::MakeArray(std::vector<Value> items) {
  Value v;
  v.tag_ = static_cast<uint8_t>(Type::Array);
  if (!items.empty()) v.SetHeap(new std::vector<Value>(std::move(items)));
  return v;
}

Value Value::MakeObject(std::vector<Member> members) {
  Value v;
  v.tag_ = static_cast<uint8_t>(Type::Object);
  if (!members.empty()) v.SetHeap(new Object{std::move(members), {}});
  return v;
}

Text Value::text() const {
  if (!is_number() && !is_string()) return {};
  // The flag must be asked first, because inline_size_ does not hold the length of a text on the
  // heap.
  if ((tag_ & kHeap) != 0) {
    const std::string_view s = textOf(static_cast<const char*>(heap()));
    return Text(s.data(), s.size());
  }
  return Text(data_, inline_size_);
}

double Value::as_double() const {
  if (!is_number()) return 0;
  std::string_view s = text();
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars takes no sign of its own for "inf"/"nan", and would accept
  // "-" twice; the sign is applied here.
  if (s.empty() || s[0] == '-' || s[0] == '+') return std::numeric_limits<double>::quiet_NaN();
  double d = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves d untouched when out of range, so the result is worked out from the
    // digits. "-1e-400" arrives here as "1e-400", gives 0 and becomes -0 below.
    d = std::fabs(outOfRange(s));
  } else if (ec != std::errc()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return negative ? -d : d;
}

std::optional<int64_t> Value::as_int64() const {
  const std::string_view s = text();
  if (!is_number() || s.empty()) return std::nullopt;
  int64_t v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  // Parsing must use up the whole literal: "3.0" and "1e3" stop early and give nothing, though
  // their values are whole. 9223372036854775808 fails as out of range.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::optional<uint64_t> Value::as_uint64() const {
  std::string_view s = text();
  if (!is_number() || s.empty()) return std::nullopt;
  if (s[0] == '-') {
    // Only a negative zero ("-0", "-00") is a valid unsigned value.
    if (s.size() == 1) return std::nullopt;
    for (char c : s.substr(1)) {
      if (c != '0') return std::nullopt;
    }
    return 0;
  }
  uint64_t v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

namespace {

// What the views of a value of another kind show, and what the mutable ones
// take: nothing that belongs to any value.
const std::vector<Value> kNoItems;
const std::vector<Member> kNoMembers;

// Each thread has one such list per element type, emptied at every call, so a reference from an
// earlier call loses its content at the next.
template <class T>
std::vector<T>& emptyOfNoValue() {
  static thread_local std::vector<T> none;
  none.clear();
  return none;
}

}  // namespace

const std::vector<Value>& Value::items() const {
  const std::vector<Value>* a = array();
  return a != nullptr ? *a : kNoItems;
}

// Even an empty array gets its block here, as the caller needs a real vector to write to. The
// const form makes none.
std::vector<Value>& Value::items() {
  if (!is_array()) return emptyOfNoValue<Value>();
  if (std::vector<Value>* a = array()) return *a;
  auto* a = new std::vector<Value>();
  SetHeap(a);
  return *a;
}

// On any kind but null and array the argument is dropped silently. It is taken by value, so an
// array's own item can be pushed: the copy exists before the vector grows.
void Value::push_back(Value v) {
  if (is_null()) tag_ = static_cast<uint8_t>(Type::Array);
  if (is_array()) items().push_back(std::move(v));
}

const std::vector<Member>& Value::members() const {
  const Object* o = object();
  return o != nullptr ? o->members : kNoMembers;
}

std::vector<Member>& Value::members() {
  if (!is_object()) return emptyOfNoValue<Member>();
  Object& o = ObjectForWrite();
  // The index must go before the caller gets the vector: renaming a key leaves the count as it
  // was, and Covers would still say true. Fetch the view anew after a set, which may have built an
  // index again.
  o.index.Drop();
  return o.members;
}

// Never builds the index, so an object straight from MakeObject is scanned until a set indexes it.
// Both ways give the first of repeated keys.
std::optional<size_t> Value::Position(std::string_view key) const {
  const Object* o = object();
  if (o == nullptr) return std::nullopt;
  if (o->index.Covers(o->members.size())) return o->index.Find(o->members, key);
  for (size_t i = 0; i < o->members.size(); ++i) {
    if (o->members[i].key == key) return i;
  }
  return std::nullopt;
}

// The pointer lasts until members are added, removed or moved, since it points into the vector.
const Value* Value::find(std::string_view key) const {
  std::optional<size_t> pos = Position(key);
  return pos ? &object()->members[*pos].value : nullptr;
}

Value* Value::find(std::string_view key) {
  std::optional<size_t> pos = Position(key);
  return pos ? &object()->members[*pos].value : nullptr;
}

void Value::set(std::string_view key, Value v) {
  if (is_null()) tag_ = static_cast<uint8_t>(Type::Object);
  if (!is_object()) return;
  Object& o = ObjectForWrite();
  // Built before the lookup, so that this call profits already. An object with 32 members is
  // indexed when its next key is set; a smaller one is left to the scan.
  if (o.members.size() >= kIndexFrom && !o.index.Covers(o.members.size())) o.index.Build(o.members);
  if (std::optional<size_t> pos = Position(key)) {
    o.members[*pos].value = std::move(v);
    return;
  }
  o.members.push_back(Member{std::string(key), std::move(v)});
  // Compares with the count before the append: only an index that was in step then may take the
  // new member. Otherwise it would claim to cover members it never saw.
  if (o.index.Covers(o.members.size() - 1)) o.index.Add(o.members, o.members.size() - 1);
}

bool Value::erase(std::string_view key) {
  std::optional<size_t> pos = Position(key);
  if (!pos) return false;
  Object& o = *object();
  o.members.erase(o.members.begin() + static_cast<std::ptrdiff_t>(*pos));
  // Every later position moved: the next set indexes afresh.
  o.index.Drop();
  return true;
}

size_t Value::size() const {
  if (is_array()) return items().size();
  if (is_object()) return members().size();
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::Null:
      return true;
    case Type::Bool:
      return a.as_bool() == b.as_bool();
    case Type::Number:
      // The literals 1 and 1.0 differ, as do 1e2 and 100, though their doubles are equal.
      return a.is_integer() == b.is_integer() && a.text() == b.text();
    case Type::String:
      return a.text() == b.text();
    case Type::Array:
      return a.items() == b.items();
    case Type::Object:
      return a.members() == b.members();
  }
  return false;
}

Value Object(std::initializer_list<std::pair<std::string, Value>> members) {
  Value v = Value::MakeObject();
  // Going through set merges repeated keys: a:1, b:2, a:3 becomes a:3, b:2, the first place with
  // the last value. MakeObject given a vector keeps repeats as they are.
  for (const auto& [key, value] : members) v.set(key, value);
  return v;
}

Value Array(std::initializer_list<Value> items) { return Value::MakeArray(std::vector<Value>(items)); }

}  // namespace json
