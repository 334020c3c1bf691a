// Signing alone: the Authorization value of one ROA GET, as `vok api` computes
// it for every request. Target: under 10 microseconds per request.
#include <benchmark/benchmark.h>

#include <string>

#include "sdk/morvane-openapi/utils/utils.h"

namespace {

// Builds one fixed GET request before timing starts, then signs that same request on each pass of
// the timed loop, so the cost of filling its maps stays out of the figure.
morvane::utils::SignRequest GetRequest() {
  morvane::utils::SignRequest req;
  req.method = "GET";
  req.path = "/api/v1/workspaces";
  // The second value holds a space, an asterisk and a tilde, on which URL encoders differ: form
  // encoding writes the space as +, RFC 3986 percent-encoding as %20.
  req.query = {{"PageSize", "20"}, {"WorkspaceName", "a b*c~"}};
  req.headers = {
      {"host", "127.0.0.1:18080"},
      {"x-zmx-action", "ListWorkspaces"},
      {"x-zmx-version", "2021-02-04"},
      {"x-zmx-date", "2024-01-02T15:04:05Z"},
      {"x-zmx-signature-nonce", "0123456789abcdef0123456789abcdef"},
      {"x-zmx-content-sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"accept", "application/json"},
      {"user-agent", "ZentaCloud (linux; amd64) bench/1 Core/0.01 KilnDSL/2"},
  };
  return req;
}

void BM_GetAuthorization(benchmark::State& state) {
  const morvane::utils::SignRequest req = GetRequest();
  // Same text as the x-zmx-content-sha256 header in GetRequest; change the two together.
  const std::string payload = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  for (auto _ : state) {
    std::string auth = morvane::utils::GetAuthorization(req, "ZMX3-HMAC-SHA256", payload, "AKID", "SECRET");
    // Makes the result count as used, so the optimizer cannot drop it; the string is also
    // destroyed inside the timed pass.
    benchmark::DoNotOptimize(auth);
  }
}
// The unit affects only how times are reported, not how long the loop runs.
BENCHMARK(BM_GetAuthorization)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
