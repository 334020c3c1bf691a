// Per-call extras of the request runtime, and the runtime's start-up values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kiln::service {

// The maker's API domain: the last part of every host name derived from a
// product or service and a region (API endpoints, STS).
inline constexpr const char* kApiDomain = "zentacloudapi.com";

// Extra headers and queries that the API client adds to every request of a
// call. The runtime itself never reads them.
struct ExtendsParameters {
  std::map<std::string, std::optional<std::string>> Headers;  // "headers", left out when empty
  std::map<std::string, std::optional<std::string>> Queries;  // "queries", left out when empty

  // The JSON text, indented by three spaces.
  std::string String() const;
  std::string GoString() const { return String(); }

  ExtendsParameters& SetHeaders(std::map<std::string, std::optional<std::string>> v) {
    Headers = std::move(v);
    return *this;
  }
  ExtendsParameters& SetQueries(std::map<std::string, std::optional<std::string>> v) {
    Queries = std::move(v);
    return *this;
  }
};

// "ZentaCloud (<os>; <arch>) <compiler>/<version> Core/0.01 KilnDSL/1",
// made on first use. Nothing in the program sends it.
const std::string& DefaultUserAgent();

// When the process first asked, in ms since the Unix epoch; the same for the
// rest of its life.
int64_t StartTimeMillis();

}  // namespace kiln::service
