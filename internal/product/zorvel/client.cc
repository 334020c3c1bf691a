/*
 * Builds the zorvel client from the command's environment, handing back either a configuration
 * error or the error met while creating the client.
 */
#include "internal/openapi/openapi.h"
#include "internal/product/zorvel/detail.h"

namespace vok::product::zorvel {

base::Result<std::shared_ptr<zc::Client>> client(const appctx::Env& env) {
  ASSIGN_OR_RETURN(std::shared_ptr<morvane::models::Config> config,
                   openapi::ConfigForProduct(*env.Config, "zorvel", env.Err));
  zc::NewClientResult made = zc::NewClient(config);
  if (made.error) return made.error;
  return made.client;
}

}  // namespace vok::product::zorvel
