// The legacy ROA and RPC signatures and the request date they carry.
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "platform/crypto/crypto.h"
#include "platform/crypto/string_to_sign.h"
#include "platform/sys/sys.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::utils {
namespace {

std::string headerValue(const morv::TextMap& headers, const char* name) {
  auto it = headers.find(name);
  return it != headers.end() && it->second ? *it->second : std::string();
}

}  // namespace

std::string getStringToSign(const morv::Request& request) {
  std::string resource = request.Pathname.value_or("");
  std::string query;
  for (const auto& [name, value] : request.Query) {  // a std::map is in byte order already
    query += '&';
    query += name;
    if (value && !value->empty()) {
      query += '=';
      query += *value;
    }
  }
  size_t lead = query.find_first_not_of('&');
  query.erase(0, lead == std::string::npos ? query.size() : lead);
  if (!query.empty()) resource += "?" + query;
  return getSignedStr(request, resource);
}

std::string getSignedStr(const morv::Request& request, const std::string& canonical_resource) {
  // Names that differ only in case are one header to the server: one line,
  // its values joined by "," in the order they are sent (the map's), as HTTP
  // joins repeated fields. An absent value is not sent and adds nothing.
  std::map<std::string, std::optional<std::string>> joined;
  for (const auto& [name, value] : request.Headers) {
    std::string lower = text::ToLower(name);
    if (!lower.starts_with("x-zmx-")) continue;
    std::optional<std::string>& line = joined[lower];
    if (!value) continue;
    line = line ? *line + "," + *value : *value;  // values are signed as sent, untrimmed
  }
  Sorter sorter;
  for (auto& [name, value] : joined) {
    sorter.Keys.push_back(name);
    sorter.Vals.push_back(value.value_or(""));
  }
  sorter.Sort();
  std::string out = request.Method.value_or("");
  for (const char* name : {"accept", "content-md5", "content-type", "date"}) {
    out += '\n';
    out += headerValue(request.Headers, name);
  }
  out += '\n';
  for (size_t i = 0; i < sorter.Len(); ++i) {
    out += sorter.Keys[i];
    out += ':';
    out += sorter.Vals[i];
    out += '\n';
  }
  out += canonical_resource;
  return out;
}

std::optional<std::string> GetROASignature(const std::optional<std::string>& string_to_sign,
                                           const std::optional<std::string>& secret) {
  return text::Base64Encode(crypto::HmacSha1(secret.value_or(""), string_to_sign.value_or("")));
}

std::optional<std::string> GetDateUTCString() {
  // English names from our own tables: the locale's strftime could write
  // them in another language.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = sys::Clock::to_time_t(sys::Now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf);
}

std::string sign(const std::string& string_to_sign, const std::string& secret, const std::string& separator) {
  return text::Base64Encode(crypto::HmacSha1(secret + separator, string_to_sign));
}

std::optional<std::string> GetRPCSignature(const TextMap& signed_params, const std::optional<std::string>& method,
                                           const std::optional<std::string>& secret) {
  std::map<std::string, std::string> plain;
  for (const auto& [k, v] : signed_params) plain[k] = v.value_or("");
  return sign(crypto::FormStringToSign(method.value_or(""), plain), secret.value_or(""), "&");
}

}  // namespace morvane::utils
