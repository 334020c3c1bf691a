#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "internal/product/resource/detail.h"

namespace vok::product::resource {

namespace {

// Blanks are written out: RE2's \s would take \v as one, which the service's
// amounts never hold.
const RE2& amountPattern() {
  static const RE2 pattern(R"(^[ \t\n\f\r]*([0-9]*\.?[0-9]+)[ \t\n\f\r]*([A-Za-z]*)[ \t\n\f\r]*$)");
  return pattern;
}

// MiB per unit, exact: every factor is a power of two times at most 1000^4.
const std::map<std::string, double, std::less<>>& mibPerUnit() {
  static const std::map<std::string, double, std::less<>> table = {
      {"", 0x1p-20},
      {"Ki", 0x1p-10},
      {"Mi", 1.0},
      {"Gi", 1024.0},
      {"Ti", 1048576.0},
      {"Pi", 1073741824.0},
      {"K", 1000.0 * 0x1p-20},
      {"M", 1000.0 * 1000.0 * 0x1p-20},
      {"G", 1e9 * 0x1p-20},
      {"T", 1e12 * 0x1p-20},
  };
  return table;
}

struct Amount {
  double value = 0;
  std::string unit;
};

// The number and unit of an amount text. The number is read without the
// locale (its decimal point is always "."); a literal too small for a double
// reads as 0, and only one too large fails.
std::optional<Amount> split(std::string_view text) {
  std::string digits;
  Amount out;
  if (!RE2::FullMatch(text, amountPattern(), &digits, &out.unit)) return std::nullopt;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.value);
  if (ec == std::errc::result_out_of_range) {
    // Without sign or exponent a literal overflows only when it has a
    // non-zero digit before the point; anything else underflowed.
    size_t point = digits.find('.');
    std::string_view whole = std::string_view(digits).substr(0, point);
    if (whole.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
    out.value = 0;
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

json::Value number(double v) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v == std::trunc(v) && std::fabs(v) < kTwo63) return json::Value(static_cast<long long>(v));
  // A whole value this large stays floating-point, though its shortest text
  // has no fraction.
  return json::Value::NumberLiteral(json::Value(v).text(), false);
}

std::optional<json::Value> parseCount(std::string_view text) {
  std::optional<Amount> a = split(text);
  if (!a) return std::nullopt;
  if (a->unit.empty()) return number(a->value);
  if (a->unit == "m") return number(a->value / 1000.0);
  return std::nullopt;
}

std::optional<json::Value> parseMiB(std::string_view text) {
  std::optional<Amount> a = split(text);
  if (!a) return std::nullopt;
  auto it = mibPerUnit().find(a->unit);
  if (it == mibPerUnit().end()) return std::nullopt;
  return number(a->value * it->second);
}

bool isAmount(const json::Value& map) {
  if (!map.is_object()) return false;
  for (const char* key : {"cpu", "gpu", "memory"}) {
    const json::Value* v = map.find(key);
    if (v != nullptr && v->is_string()) return true;
  }
  return false;
}

void normalizeAmountFields(json::Value& map) {
  for (const char* key : {"cpu", "gpu"}) {
    json::Value* v = map.find(key);
    if (v == nullptr || !v->is_string()) continue;
    if (std::optional<json::Value> n = parseCount(v->text())) *v = std::move(*n);
  }
  const json::Value* memory = map.find("memory");
  if (memory == nullptr || !memory->is_string()) return;
  std::optional<json::Value> mib = parseMiB(memory->text());
  if (!mib) return;
  if (json::Value* old = map.find("memory_mib")) {
    *old = std::move(*mib);
    return;
  }
  // The row's maps keep their keys in byte order, and set would append.
  std::vector<json::Member>& members = map.members();
  auto at = members.begin();
  while (at != members.end() && at->key < "memory_mib") ++at;
  members.insert(at, json::Member{"memory_mib", std::move(*mib)});
}

json::Value normalizeAmounts(json::Value value) {
  if (value.is_array()) {
    for (json::Value& item : value.items()) item = normalizeAmounts(std::move(item));
    return value;
  }
  if (!value.is_object()) return value;
  json::Value out = json::Value::MakeObject();
  for (json::Member& m : value.members()) out.members().push_back({m.key, normalizeAmounts(std::move(m.value))});
  if (isAmount(out)) normalizeAmountFields(out);
  return out;
}

json::Value amountGPU(const std::shared_ptr<vc::ResourceAmount>& amount) {
  if (!amount || !amount->GPU) return json::Value();
  std::optional<json::Value> n = parseCount(*amount->GPU);
  return n ? std::move(*n) : json::Value();
}

}  // namespace vok::product::resource
