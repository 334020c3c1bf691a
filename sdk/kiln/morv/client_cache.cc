#include "sdk/kiln/morv/client_cache.h"

#include <unordered_map>

namespace morv {

base::Result<net::Response> morvClient::Call(const net::Request& request,
                                             std::shared_ptr<const net::Transport> /*transport*/) {
  return httpClient.Do(request);
}

std::string getClientTag(const RuntimeObject& r, const std::optional<std::string>& domain) {
  std::string tag = r.IgnoreSSL.value_or(false) ? "true" : "false";
  tag += std::to_string(r.ReadTimeout.value_or(0));
  tag += std::to_string(r.ConnectTimeout.value_or(0));
  tag += std::to_string(r.IdleTimeout.value_or(0));
  for (const auto* text :
       {&r.LocalAddr, &r.HttpProxy, &r.HttpsProxy, &r.NoProxy, &r.Socks5Proxy, &r.Socks5NetWork, &domain}) {
    if (*text) tag += **text;
  }
  return tag;
}

std::shared_ptr<morvClient> getMorvClient(const std::string& tag) {
  // Leaked on purpose: the cache lives as long as the process, and pooled
  // connections must not be torn down by static destruction while another
  // thread still runs.
  static auto* mu = new std::mutex;
  static auto* cache = new std::unordered_map<std::string, std::shared_ptr<morvClient>>;
  std::lock_guard<std::mutex> lock(*mu);
  auto& slot = (*cache)[tag];
  if (!slot) slot = std::make_shared<morvClient>();
  return slot;
}

}  // namespace morv
