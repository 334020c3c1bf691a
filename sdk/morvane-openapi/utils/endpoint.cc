// The host name of a product's API endpoint.
#include <string>

#include "platform/text/text.h"
#include "sdk/kiln/service/service.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::utils {
namespace {

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

void replaceOnce(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = s.find(from);
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
}

}  // namespace

base::Result<std::string> GetEndpointRules(const std::optional<std::string>& product,
                                           const std::optional<std::string>& region_id,
                                           const std::optional<std::string>& endpoint_type,
                                           const std::optional<std::string>& network,
                                           const std::optional<std::string>& suffix) {
  std::string host;
  if (endpoint_type && *endpoint_type == "regional") {
    if (!nonEmpty(region_id)) return base::New("RegionId is empty, please set a valid RegionId");
    host = "<product><suffix><network>." + *region_id + "." + kiln::service::kApiDomain;
  } else {
    host = std::string("<product><suffix><network>.") + kiln::service::kApiDomain;
  }
  std::string id = text::ToLower(product.value_or(""));
  replaceOnce(host, "<product>", id);
  replaceOnce(host, "<network>", nonEmpty(network) && *network != "public" ? "-" + *network : std::string());
  replaceOnce(host, "<suffix>", nonEmpty(suffix) ? "-" + *suffix : std::string());
  return host;
}

}  // namespace morvane::utils
