// The gateway hook: an object the API client hands the shaping of a request
// and the reading of its answer to, around the one exchange of an attempt,
// and the free-form attribute map a caller passes it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/io/io.h"
#include "platform/json/value.h"
#include "sdk/vessalink/credentials/credential.h"

namespace morvane::gateway_spi {

using TextMap = std::map<std::string, std::optional<std::string>>;

// What the client collected for one attempt. After the hooks it sends
// Protocol, Method, Pathname, Query, Headers and Stream, and nothing else.
struct InterceptorContextRequest {
  TextMap Headers;
  TextMap Query;
  json::Value Body;  // never sent: a hook encodes it into Stream
  std::shared_ptr<io::Reader> Stream;
  TextMap HostMap;
  std::optional<std::string> Pathname;
  std::optional<std::string> ProductId;
  std::optional<std::string> Action;
  std::optional<std::string> Version;
  std::optional<std::string> Protocol;
  std::optional<std::string> Method;
  std::optional<std::string> AuthType;
  std::optional<std::string> BodyType;
  std::optional<std::string> ReqBodyType;
  std::optional<std::string> Style;
  std::shared_ptr<vessalink::credentials::Credential> Credential;  // may be absent
  std::optional<std::string> SignatureVersion;
  std::optional<std::string> SignatureAlgorithm;
  std::optional<std::string> UserAgent;
};

// For the hooks to read; the client reads nothing back from it.
struct InterceptorContextConfiguration {
  std::optional<std::string> RegionId;
  std::optional<std::string> Endpoint;
  std::optional<std::string> EndpointRule;
  std::optional<TextMap> EndpointMap;
  std::optional<std::string> EndpointType;
  std::optional<std::string> Network;
  std::optional<std::string> Suffix;
};

struct InterceptorContextResponse {
  std::optional<int64_t> StatusCode;
  TextMap Headers;
  std::shared_ptr<io::ReadCloser> Body;  // unread when the hook gets it
  json::Value DeserializedBody;          // the hook's decoding of Body
};

struct InterceptorContext {
  std::shared_ptr<InterceptorContextRequest> Request;
  std::shared_ptr<InterceptorContextConfiguration> Configuration;
  std::shared_ptr<InterceptorContextResponse> Response;
};

class AttributeMap {
 public:
  AttributeMap& SetAttributes(std::map<std::string, json::Value> attributes);
  AttributeMap& SetKey(TextMap key);

  // JSON indented by three blanks, "attributes" then "key", empty maps left
  // out; "{}" when both are empty.
  std::string String() const;
  std::string GoString() const { return String(); }

  std::map<std::string, json::Value> Attributes;
  TextMap Key;
};

// A hook's error ends the attempt; the hooks run on the calling thread.
class ClientInterface {
 public:
  virtual ~ClientInterface() = default;
  virtual base::Error ModifyConfiguration(InterceptorContext& context, AttributeMap& attributes) = 0;
  virtual base::Error ModifyRequest(InterceptorContext& context, AttributeMap& attributes) = 0;
  virtual base::Error ModifyResponse(InterceptorContext& context, AttributeMap& attributes) = 0;
};

}  // namespace morvane::gateway_spi
