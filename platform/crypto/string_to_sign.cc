/*
 * Joins the method, an encoded slash and the twice-encoded parameters: GET with a="b c" gives
 * GET&%2F&a%3Db%2520c.
 */
#include "platform/crypto/string_to_sign.h"

#include "platform/text/form.h"
#include "platform/text/text.h"

namespace crypto {

std::string FormStringToSign(std::string_view method, const std::map<std::string, std::string>& params) {
  std::string out(method);
  out += "&%2F&";
  out += text::PercentEncode(text::EncodePairs(params, false), true);
  return out;
}

}  // namespace crypto
