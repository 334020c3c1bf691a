/*
 * Builds the service client from the environment's configuration, handing a failure of the
 * configuration lookup or of the client constructor back to the caller.
 */
#include "internal/openapi/openapi.h"
#include "internal/product/trn/detail.h"

namespace vok::product::trn {

base::Result<std::shared_ptr<tc::Client>> client(const appctx::Env& env) {
  ASSIGN_OR_RETURN(std::shared_ptr<morvane::models::Config> config,
                   openapi::ConfigForProduct(*env.Config, "vok-trn", env.Err));
  tc::NewClientResult made = tc::NewClient(config);
  if (made.error) return made.error;
  return made.client;
}

}  // namespace vok::product::trn
