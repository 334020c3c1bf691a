#include "sdk/morvane-openapi/models/models.h"

#include "platform/json/json.h"
#include "platform/record/define.h"

namespace morvane::models {

MORVANE_MODELS_RECORDS(VOK_RECORD_DEFINE)
VOK_RECORD_DEFINE(Config, MORVANE_Config)

std::string Config::String() const {
  record::WriteOptions options;
  options.mask = true;
  json::Value v = record::ToJson(this, kDescriptor, options);
  // Masking alone would still show that a secret is set; these keys are
  // left out whole.
  auto& members = v.members();
  std::erase_if(members, [](const json::Member& m) {
    return m.key == "accessKeySecret" || m.key == "securityToken" || m.key == "bearerToken";
  });
  if (!json::Encodable(v)) return "";
  json::WriteOptions w;
  w.indent = 3;
  w.escape_html = true;
  return json::Write(v, w);
}

}  // namespace morvane::models
