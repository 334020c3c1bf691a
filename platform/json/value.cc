#include "platform/json/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_map>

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
      if (exponent < 1000000000L) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  long magnitude = digits_before_point > 0 ? digits_before_point + exponent : exponent - leading_fraction_zeros;
  double r = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -r : r;
}

}  // namespace

Value::Value(double d) : type_(Type::Number), text_(FormatDouble(d)) { integer_ = looksIntegral(text_); }

Value Value::Float32(float f) {
  Value v;
  v.type_ = Type::Number;
  v.text_ = FormatFloat32(f);
  v.integer_ = looksIntegral(v.text_);
  return v;
}

Value Value::NumberLiteral(std::string literal, bool integer) {
  Value v;
  v.type_ = Type::Number;
  v.integer_ = integer;
  v.text_ = std::move(literal);
  return v;
}

Value Value::MakeArray(std::vector<Value> items) {
  Value v;
  v.type_ = Type::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::MakeObject(std::vector<Member> members) {
  Value v;
  v.type_ = Type::Object;
  v.members_ = std::move(members);
  return v;
}

double Value::as_double() const {
  if (type_ != Type::Number) return 0;
  std::string_view s = text_;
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
    d = std::fabs(outOfRange(s));
  } else if (ec != std::errc()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return negative ? -d : d;
}

std::optional<int64_t> Value::as_int64() const {
  if (type_ != Type::Number || text_.empty()) return std::nullopt;
  int64_t v = 0;
  const char* end = text_.data() + text_.size();
  auto [ptr, ec] = std::from_chars(text_.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::optional<uint64_t> Value::as_uint64() const {
  if (type_ != Type::Number || text_.empty()) return std::nullopt;
  std::string_view s = text_;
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

void Value::push_back(Value v) {
  if (type_ == Type::Null) type_ = Type::Array;
  items_.push_back(std::move(v));
}

// Below this many members a scan is as quick as a hash.
constexpr size_t kIndexFrom = 32;

struct Value::KeyIndex {
  std::unordered_multimap<size_t, size_t> positions;  // hash of the key -> position
  size_t covered = 0;                                 // members indexed so far

  static size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  void Add(std::string_view key, size_t pos) {
    positions.emplace(Hash(key), pos);
    covered = pos + 1;
  }
};

Value::IndexSlot::IndexSlot() noexcept = default;
Value::IndexSlot::IndexSlot(const IndexSlot&) noexcept {}
Value::IndexSlot& Value::IndexSlot::operator=(const IndexSlot&) noexcept {
  Drop();
  return *this;
}
Value::IndexSlot::IndexSlot(IndexSlot&&) noexcept = default;
Value::IndexSlot& Value::IndexSlot::operator=(IndexSlot&&) noexcept = default;
Value::IndexSlot::~IndexSlot() = default;
void Value::IndexSlot::Drop() { p_.reset(); }
Value::KeyIndex& Value::IndexSlot::Reset() {
  p_ = std::make_unique<KeyIndex>();
  return *p_;
}

std::optional<size_t> Value::Position(std::string_view key) const {
  const KeyIndex* index = index_.get();
  if (index && index->covered == members_.size()) {
    std::optional<size_t> first;
    auto [from, to] = index->positions.equal_range(KeyIndex::Hash(key));
    for (auto it = from; it != to; ++it) {
      if (members_[it->second].key == key && (!first || it->second < *first)) first = it->second;
    }
    return first;
  }
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].key == key) return i;
  }
  return std::nullopt;
}

void Value::IndexFor(size_t size) {
  if (size < kIndexFrom) return;
  const KeyIndex* index = index_.get();
  if (index && index->covered == size) return;
  KeyIndex& fresh = index_.Reset();
  fresh.positions.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) fresh.Add(members_[i].key, i);
}

const Value* Value::find(std::string_view key) const {
  std::optional<size_t> pos = Position(key);
  return pos ? &members_[*pos].value : nullptr;
}

Value* Value::find(std::string_view key) {
  std::optional<size_t> pos = Position(key);
  return pos ? &members_[*pos].value : nullptr;
}

void Value::set(std::string_view key, Value v) {
  if (type_ == Type::Null) type_ = Type::Object;
  IndexFor(members_.size());
  if (std::optional<size_t> pos = Position(key)) {
    members_[*pos].value = std::move(v);
    return;
  }
  members_.push_back(Member{std::string(key), std::move(v)});
  if (KeyIndex* index = index_.get(); index && index->covered + 1 == members_.size()) {
    index->Add(members_.back().key, members_.size() - 1);
  }
}

bool Value::erase(std::string_view key) {
  std::optional<size_t> pos = Position(key);
  if (!pos) return false;
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(*pos));
  // Every later position moved: the next set indexes afresh.
  index_.Drop();
  return true;
}

size_t Value::size() const {
  if (type_ == Type::Array) return items_.size();
  if (type_ == Type::Object) return members_.size();
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Type::Null:
      return true;
    case Type::Bool:
      return a.bool_ == b.bool_;
    case Type::Number:
      return a.integer_ == b.integer_ && a.text_ == b.text_;
    case Type::String:
      return a.text_ == b.text_;
    case Type::Array:
      return a.items_ == b.items_;
    case Type::Object:
      return a.members_ == b.members_;
  }
  return false;
}

Value Object(std::initializer_list<std::pair<std::string, Value>> members) {
  Value v = Value::MakeObject();
  for (const auto& [key, value] : members) v.set(key, value);
  return v;
}

Value Array(std::initializer_list<Value> items) { return Value::MakeArray(std::vector<Value>(items)); }

}  // namespace json
