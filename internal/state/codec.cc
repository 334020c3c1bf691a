/*
 * Converts between a JSON tree and State, key by key. Decode hands each entry under "instances" to
 * decodeInstance, which passes tokens and endpoints to their own decoders; a false from any of
 * them climbs back up and becomes nullopt, so no half-read State gets out. Encode builds the
 * reverse tree and leaves out an instance's empty fields, which decode to the same empty values. A
 * key must be handled in both directions: one that Decode skips is gone once the State is encoded
 * again.
 */
#include "internal/state/codec.h"

namespace vok::state {

namespace {

using json::Value;

// True means the value is acceptable, not that *out was written: a null leaves whatever *out held
// before.
bool readText(const Value& v, std::string* out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  *out = v.text();
  return true;
}

bool decodeToken(const Value& v, std::optional<Token>* out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  // Filled aside and assigned whole, so a wrong type leaves *out untouched and a repeated token
  // replaces the earlier one instead of mixing with it.
  Token t;
  for (const auto& m : v.members()) {
    if (m.key == "value" && !readText(m.value, &t.Value)) return false;
    if (m.key == "expires_at" && !readText(m.value, &t.ExpiresAt)) return false;
  }
  *out = std::move(t);
  return true;
}

bool decodeEndpoint(const Value& v, MCPEndpoint* out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& m : v.members()) {
    if (m.key == "endpoint" && !readText(m.value, &out->Endpoint)) return false;
    if (m.key == "port" && !readText(m.value, &out->Port)) return false;
    if (m.key == "scheme" && !readText(m.value, &out->Scheme)) return false;
  }
  return true;
}

bool decodeInstance(const Value& v, Instance* out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& m : v.members()) {
    const std::string& k = m.key;
    // Stays true for a key that no branch knows, which is how unknown keys pass.
    bool ok = true;
    if (k == "alias")
      ok = readText(m.value, &out->Alias);
    else if (k == "workspace_id")
      ok = readText(m.value, &out->WorkspaceID);
    else if (k == "region")
      ok = readText(m.value, &out->Region);
    else if (k == "proxy_id")
      ok = readText(m.value, &out->ProxyID);
    else if (k == "last_used_at")
      ok = readText(m.value, &out->LastUsedAt);
    else if (k == "default_via")
      ok = readText(m.value, &out->DefaultVia);
    else if (k == "gateway_token")
      ok = decodeToken(m.value, &out->GatewayToken);
    else if (k == "mcp_token")
      ok = decodeToken(m.value, &out->MCPToken);
    else if (k == "mcp_endpoints") {
      if (m.value.is_null()) {
        out->MCPEndpoints.clear();
      } else if (!m.value.is_object()) {
        ok = false;
      } else {
        for (const auto& e : m.value.members()) {
          // The entry is made before its value is read, so a name with a null value still yields
          // an endpoint, with empty fields.
          if (!decodeEndpoint(e.value, &out->MCPEndpoints[e.key])) return false;
        }
      }
    }
    if (!ok) return false;
  }
  return true;
}

// A set token with empty texts is still written as an object, which decodeToken reads as set; only
// an absent token has no key.
Value encodeToken(const Token& t) { return json::Object({{"value", t.Value}, {"expires_at", t.ExpiresAt}}); }

void putText(Value& obj, const char* key, const std::string& v) {
  if (!v.empty()) obj.set(key, v);
}

Value encodeInstance(const Instance& in) {
  Value obj = Value::MakeObject();
  putText(obj, "alias", in.Alias);
  putText(obj, "workspace_id", in.WorkspaceID);
  putText(obj, "region", in.Region);
  putText(obj, "proxy_id", in.ProxyID);
  putText(obj, "last_used_at", in.LastUsedAt);
  putText(obj, "default_via", in.DefaultVia);
  if (in.GatewayToken) obj.set("gateway_token", encodeToken(*in.GatewayToken));
  if (in.MCPToken) obj.set("mcp_token", encodeToken(*in.MCPToken));
  if (!in.MCPEndpoints.empty()) {
    Value eps = Value::MakeObject();
    for (const auto& [name, ep] : in.MCPEndpoints) {
      // Appended without a lookup, since names from a map cannot repeat.
      eps.members().push_back(
          {name, json::Object({{"endpoint", ep.Endpoint}, {"port", ep.Port}, {"scheme", ep.Scheme}})});
    }
    obj.set("mcp_endpoints", std::move(eps));
  }
  return obj;
}

}  // namespace

std::optional<State> Decode(const Value& root) {
  State s;
  for (const auto& m : root.members()) {
    if (m.key == "current_instance_id") {
      if (!readText(m.value, &s.CurrentInstanceID)) return std::nullopt;
    } else if (m.key == "instances") {
      if (m.value.is_null()) {
        s.Instances.clear();
      } else if (!m.value.is_object()) {
        return std::nullopt;
      } else {
        for (const auto& e : m.value.members()) {
          // As with endpoints, {"a": null} gives an instance "a" with empty fields, so the id
          // itself is kept.
          if (!decodeInstance(e.value, &s.Instances[e.key])) return std::nullopt;
        }
      }
    }
  }
  return s;
}

json::Value Encode(const State& s) {
  Value instances = Value::MakeObject();
  // std::map iterates in byte order, which is the order the file keeps.
  for (const auto& [id, in] : s.Instances) instances.members().push_back({id, encodeInstance(in)});
  // Both keys are written even when empty: a fresh State gives {"current_instance_id": "",
  // "instances": {}}.
  return json::Object({{"current_instance_id", s.CurrentInstanceID}, {"instances", instances}});
}

}  // namespace vok::state
