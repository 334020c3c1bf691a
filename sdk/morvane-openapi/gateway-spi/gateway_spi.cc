#include "sdk/morvane-openapi/gateway-spi/gateway_spi.h"

#include "platform/json/json.h"

namespace morvane::gateway_spi {

AttributeMap& AttributeMap::SetAttributes(std::map<std::string, json::Value> attributes) {
  Attributes = std::move(attributes);
  return *this;
}

AttributeMap& AttributeMap::SetKey(TextMap key) {
  Key = std::move(key);
  return *this;
}

std::string AttributeMap::String() const {
  json::Value out = json::Value::MakeObject();
  if (!Attributes.empty()) {
    json::Value a = json::Value::MakeObject();
    for (const auto& [k, v] : Attributes) a.set(k, v);
    out.set("attributes", std::move(a));
  }
  if (!Key.empty()) {
    json::Value k = json::Value::MakeObject();
    for (const auto& [name, v] : Key) k.set(name, v ? json::Value(*v) : json::Value());
    out.set("key", std::move(k));
  }
  json::WriteOptions o;
  o.indent = 3;
  return json::Write(out, o);
}

}  // namespace morvane::gateway_spi
