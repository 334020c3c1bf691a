// The ZMX3 canonical request and the Authorization value built from it.
#include <algorithm>
#include <numeric>
#include <string>

#include "platform/text/text.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::utils {
namespace {

// Replaces every occurrence of `from` in place, scanning left to right.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // `from` must not be empty: an empty match would never move `last` forward and the loop would
  // not end. Without a match `s` stays untouched.
  size_t pos = s.find(from);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(s.size() + 8);
  size_t last = 0;
  for (; pos != std::string::npos; pos = s.find(from, last)) {
    out.append(s, last, pos - last);
    out.append(to);
    last = pos + from.size();
  }
  out.append(s, last, std::string::npos);
  s = std::move(out);
}

// The three swaps that turn form encoding into the signature's own form.
void signatureSwaps(std::string& s) {
  replaceAll(s, "+", "%20");
  replaceAll(s, "*", "%2A");
  replaceAll(s, "%7E", "~");
}

bool isSigned(const std::string& lower_name) {
  return lower_name.starts_with("x-zmx-") || lower_name == "host" || lower_name == "content-type";
}

}  // namespace

void Sorter::Sort() {
  std::vector<size_t> order(Len());
  std::iota(order.begin(), order.end(), size_t{0});
  // Only positions are sorted while both lists stay still, so Less compares the original entries.
  // Each position occurs once in `order`, which lets the loop below move the texts out.
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return Less(a, b); });
  std::vector<std::string> keys, vals;
  keys.reserve(order.size());
  vals.reserve(order.size());
  for (size_t i : order) {
    keys.push_back(std::move(Keys[i]));
    // A key without a value gets an empty one and values beyond the last key are dropped, so both
    // lists end up equally long.
    vals.push_back(i < Vals.size() ? std::move(Vals[i]) : std::string());
  }
  Keys = std::move(keys);
  Vals = std::move(vals);
}

CanonicalHeaders getCanonicalHeaders(const TextMap& headers) {
  // A std::map keeps the lower-cased names in byte order already.
  std::map<std::string, std::vector<std::string>> values;
  for (const auto& [name, value] : headers) {
    std::string lower = text::ToLower(name);
    if (!isSigned(lower)) continue;
    // Names that differ only in case meet under one key: X-Zmx-A = 2 and x-zmx-a = 1 give the line
    // "x-zmx-a:1,2" once the values are sorted. An absent value still signs its name.
    values[std::move(lower)].emplace_back(text::TrimAsciiSpace(value ? std::string_view(*value) : std::string_view()));
  }
  CanonicalHeaders out;
  out.names.reserve(values.size());
  for (auto& [name, vals] : values) {
    std::sort(vals.begin(), vals.end());
    out.block += name;
    out.block += ':';
    for (size_t i = 0; i < vals.size(); ++i) {
      if (i > 0) out.block += ',';
      out.block += vals[i];
    }
    out.block += '\n';
    out.names.push_back(name);
  }
  return out;
}

std::string getCanonicalQueryString(const TextMap& query) {
  std::string out;
  for (const auto& [key, value] : query) {  // already in byte order of keys
    out += '&';
    out += key;
    out += '=';
    if (value && !value->empty()) out += text::PercentEncode(*value, true);
  }
  signatureSwaps(out);
  // Each entry brought its own ampersand, so the leading one is cut: "&a=&b=x" becomes "a=&b=x".
  // An empty query stays empty.
  size_t lead = out.find_first_not_of('&');
  out.erase(0, lead == std::string::npos ? out.size() : lead);
  return out;
}

// The list of signed names goes into both the canonical text and the result, so whoever checks the
// signature can tell which headers to canonicalize.
std::string GetAuthorization(const SignRequest& req, const std::string& algorithm, const std::string& payload_hash_hex,
                             const std::string& access_key_id, const std::string& access_key_secret) {
  std::string path = req.path && !req.path->empty() ? *req.path : std::string("/");
  signatureSwaps(path);

  CanonicalHeaders headers = getCanonicalHeaders(req.headers);
  std::string signed_headers;
  for (size_t i = 0; i < headers.names.size(); ++i) {
    if (i > 0) signed_headers += ';';
    signed_headers += headers.names[i];
  }

  std::string canonical;
  canonical.reserve(512);
  canonical += req.method;
  canonical += '\n';
  canonical += path;
  canonical += '\n';
  canonical += getCanonicalQueryString(req.query);
  canonical += '\n';
  // The block ends with its own line feed, so the one added next leaves an empty line before the
  // list of names.
  canonical += headers.block;
  canonical += '\n';
  canonical += signed_headers;
  canonical += '\n';
  canonical += payload_hash_hex;

  // The key signs a digest of the canonical text, not the text itself. The algorithm name leads
  // the signed text and also goes to both the hash and the signing call.
  std::string to_sign = algorithm + "\n" + text::HexEncode(Hash(canonical, algorithm));
  std::string signature = text::HexEncode(SignatureMethod(access_key_secret, to_sign, algorithm));

  std::string out;
  // The 40 covers the three literal labels, which take 12 + 15 + 11 = 38 bytes.
  out.reserve(algorithm.size() + access_key_id.size() + signed_headers.size() + signature.size() + 40);
  out += algorithm;
  out += " Credential=";
  out += access_key_id;
  out += ",SignedHeaders=";
  out += signed_headers;
  out += ",Signature=";
  out += signature;
  return out;
}

}  // namespace morvane::utils
