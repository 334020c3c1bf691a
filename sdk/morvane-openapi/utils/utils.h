// The API client's pure helpers: the ZMX3 request signature, the flattening
// of request parameters into query and form entries, the text forms of list
// parameters, record-to-record copies, the parse of a body into a map, and
// the endpoint host rule.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/record/record.h"

namespace morv {
struct Request;
}

namespace morvane::utils {

using TextMap = std::map<std::string, std::optional<std::string>>;

// What a signature covers. An absent path signs as "/"; absent header and
// query values sign as empty texts.
struct SignRequest {
  std::string method;
  std::optional<std::string> path;
  TextMap query;
  TextMap headers;
};

// ---------------------------------------------------------------------------
// Signing.

// The Authorization value: "<algorithm> Credential=<id>,SignedHeaders=<a;b>,Signature=<hex>".
std::string GetAuthorization(const SignRequest& req, const std::string& algorithm, const std::string& payload_hash_hex,
                             const std::string& access_key_id, const std::string& access_key_secret);

// The signed part of a header map: one "name:v1,v2\n" line per lower-cased
// name of host, content-type and x-zmx-* headers, in byte order, and those
// names.
struct CanonicalHeaders {
  std::string block;
  std::vector<std::string> names;
};
CanonicalHeaders getCanonicalHeaders(const TextMap& headers);

// "a=&b=x%20y": keys in byte order, values encoded, "" for no entries.
std::string getCanonicalQueryString(const TextMap& query);

// Two parallel lists sorted together by key (bytewise). Keys are unique
// where it is used, so the order of equal keys is left open.
struct Sorter {
  std::vector<std::string> Keys;
  std::vector<std::string> Vals;

  size_t Len() const { return Keys.size(); }
  bool Less(size_t i, size_t j) const { return Keys[i] < Keys[j]; }
  void Swap(size_t i, size_t j) {
    std::swap(Keys[i], Keys[j]);
    std::swap(Vals[i], Vals[j]);
  }
  void Sort();
};

std::string Hash(std::string_view bytes, const std::string& algorithm);  // raw digest bytes, "" for unknown names
std::string SignatureMethod(const std::string& secret, const std::string& text,
                            const std::string& algorithm);  // raw bytes

// An RSA private key, opaque outside the signing code.
struct PrivateKey;
// A bare Base64 key or a PEM block, read as PKCS#8 whatever its label says.
// No PEM block: "PrivateKey is invalid"; bytes that do not parse: the
// parser's error; a key of another kind: no key (null) and no error.
base::Result<std::shared_ptr<PrivateKey>> parsePrivateKey(const std::string& key);

// ---------------------------------------------------------------------------
// The legacy signatures: ROA over the method, four standard headers, the
// x-zmx- headers and the resource; RPC over the sorted parameters.

std::string getStringToSign(const morv::Request& request);
std::string getSignedStr(const morv::Request& request, const std::string& canonical_resource);
// Base64 of HMAC-SHA1 keyed with the secret itself.
std::optional<std::string> GetROASignature(const std::optional<std::string>& string_to_sign,
                                           const std::optional<std::string>& secret);
// "Tue, 03 Jun 2025 08:09:10 GMT" for the current time.
std::optional<std::string> GetDateUTCString();
// Base64 of HMAC-SHA1 over the twice-encoded parameters (crypto::FormStringToSign),
// keyed with secret + "&".
std::optional<std::string> GetRPCSignature(const TextMap& signed_params, const std::optional<std::string>& method,
                                           const std::optional<std::string>& secret);
// Base64 of HMAC-SHA1 keyed with secret + separator.
std::string sign(const std::string& string_to_sign, const std::string& secret, const std::string& separator);

// ---------------------------------------------------------------------------
// Parameters.

std::map<std::string, std::string> Query(const json::Value& value);  // flattened dotted keys
// A record flattens by its wire keys.
// clang-format off
template <class T>
  requires requires { T::kDescriptor; }
std::map<std::string, std::string> Query(const T& rec) {
  return Query(record::ToJson(rec));
}
// clang-format on

// One value under `key` into `result`: lists as key.1, key.2 ... (a null item
// keeps its number), objects as key.member, nulls left out, scalars as their
// text (numbers by their literal).
void flatRepeatedList(const json::Value& value, std::map<std::string, std::string>& result, const std::string& key);
void handleRepeatedParams(const json::Value& list, std::map<std::string, std::string>& result,
                          const std::string& prefix);
void handleMap(const json::Value& object, std::map<std::string, std::string>& result, const std::string& prefix);

std::string ToForm(const json::Value& value);

// A list parameter in one text: "json", "repeatList", "simple",
// "spaceDelimited" or "pipeDelimited"; "" for a null array or another style.
std::string ArrayToStringWithSpecifiedStyle(const json::Value& array, const std::string& prefix,
                                            const std::string& style);
// "repeatList": the flattened entries of the one-member map, sorted, joined by "&&".
std::optional<std::string> flatRepeatList(const json::Value& map);
// "simple" (","), "spaceDelimited" (" "), "pipeDelimited" ("|"): texts as they
// are, everything else as JSON; another style gives "".
std::optional<std::string> flatArray(const json::Value& array, const std::string& style);

json::Value ParseToMap(const json::Value& value);  // an object, or null for "absent"
// clang-format off
template <class T>
  requires requires { T::kDescriptor; }
json::Value ParseToMap(const T& rec) {
  return ParseToMap(record::ToJson(rec));
}
// clang-format on

// Copies the source record into the target by wire keys; a member that does
// not fit leaves its field unset.
template <class S, class T>
void Convert(const S& source, T& target) {
  record::CopyByKey(source, target);
}

// "<product>[-suffix][-network].[<region>.]<api domain>"; only "regional"
// puts the region in, and fails without one.
base::Result<std::string> GetEndpointRules(const std::optional<std::string>& product,
                                           const std::optional<std::string>& region_id,
                                           const std::optional<std::string>& endpoint_type,
                                           const std::optional<std::string>& network,
                                           const std::optional<std::string>& suffix);

}  // namespace morvane::utils
