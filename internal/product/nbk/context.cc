#include <string_view>

#include <re2/re2.h>

#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/nbk/detail.h"
#include "platform/net/http.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

state::Store stateStore(const appctx::Env& env) {
  // One run reads the state in several steps; a damaged or untrusted file
  // is worth one warning, not one per step (nor one per proxied request).
  static const auto said = std::make_shared<state::WarnOnce>();
  state::Store store = state::New(env.Config->Paths().Dir);
  store.Warn = env.Err;
  store.Said = said;
  return store;
}

base::Result<std::string> instanceIDFromArgs(const appctx::Env& env, const std::vector<std::string>& args) {
  if (!args.empty() && !args[0].empty()) return args[0];
  std::string current = stateStore(env).CurrentInstanceID();
  if (!current.empty()) return current;
  return errs::Usage("no instance specified; pass an instance id or run 'vok nbk instance use <id>' first");
}

namespace {

// The first "instance" value of a URL's query, decoded; "" when the URL does
// not parse or has none. Only absolute URLs parse: a scheme-less one is
// passed over like an absent one.
std::string instanceQueryValue(const std::string& url) {
  base::Result<net::Url> parsed = net::ParseUrl(url);
  if (!parsed.ok()) return "";
  std::string_view target = parsed->target;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = target.substr(q + 1);
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (text::PercentDecode(key, true) == "instance") {
      return eq == std::string_view::npos ? "" : text::PercentDecode(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) return "";
    query.remove_prefix(amp + 1);
  }
}

const RE2& proxyPattern() {
  static const RE2* re = new RE2("nbk-(\\d+)");
  return *re;
}

}  // namespace

std::string extractProxyID(const nc::GetInstanceResponseBody* body) {
  if (body == nullptr) return "";
  if (body->InstanceUrl && !body->InstanceUrl->empty()) {
    std::string id = instanceQueryValue(*body->InstanceUrl);
    if (!id.empty()) return id;
  }
  if (body->ProxyPath && !body->ProxyPath->empty()) {
    std::string digits;
    if (RE2::PartialMatch(*body->ProxyPath, proxyPattern(), &digits)) return digits;
  }
  return "";
}

const char kOptionalIdSentence[] =
    "The instance id is optional: with none given, the instance set by 'vok nbk instance use' is acted "
    "on.";

std::string optionalIdLong(const std::string& short_desc) { return short_desc + "\n\n" + kOptionalIdSentence; }

}  // namespace vok::product::nbk
