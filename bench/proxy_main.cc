// The proxy benchmark's programs (bench/proxy runs them):
//
//   proxy_main serve UPSTREAM CA_FILE
//       the local proxy server on a free loopback port, forwarding over
//       https to UPSTREAM ("host:port") with CA_FILE as its only root and a
//       fixed gateway token; prints the port, serves until stdin ends
//   proxy_main load URL CONNECTIONS COUNT [CA_FILE]
//       CONNECTIONS threads, each with a kept-alive connection of its own,
//       each sending COUNT GETs of URL and reading every body to its end;
//       prints {"requests", "seconds", "p50_us", "p99_us", "max_us",
//       "open_seconds"}: the percentiles over every request's own time, and
//       the time until every connection had its first answer (which opens
//       it, so a burst the server cannot queue shows here)
//
// Exits 1 on the first failed exchange or non-200 answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/proxy/proxy.h"
#include "platform/net/http.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class FixedToken : public vok::dataplane::AuthProvider {
 public:
  base::Result<vok::dataplane::HeaderMap> Headers() override {
    return vok::dataplane::HeaderMap{{vok::dataplane::kGatewayHeader, "bench-token"}};
  }
  base::Result<std::string> Refresh() override { return std::string("bench-token"); }
  std::optional<vok::dataplane::HeaderMap> HeadersAtHand() override { return *Headers(); }
};

int Serve(const std::string& upstream, const char* ca_file) {
  auto listener = vok::proxy::Listen(0);
  if (!listener.ok()) {
    std::fprintf(stderr, "%s\n", base::Msg(listener.error()).c_str());
    return 1;
  }
  FixedToken auth;
  net::TlsSettings tls;
  tls.ca_pem = ReadFile(ca_file);
  vok::proxy::Server server(
      [upstream](const std::string& target) -> base::Result<vok::proxy::Upstream> {
        return vok::proxy::Upstream{"https", upstream, target};
      },
      &auth, /*log_fd=*/2, vok::proxy::Limits{}, tls);
  net::StopSignal stop;
  std::thread watcher([&stop] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop.Stop();
  });
  std::printf("%d\n", (*listener)->port());
  std::fflush(stdout);
  base::Error err = vok::proxy::Serve(stop, **listener, server);
  watcher.join();
  if (err) {
    std::fprintf(stderr, "%s\n", base::Msg(err).c_str());
    return 1;
  }
  return 0;
}

int Load(const char* url_text, int connections, long count, const char* ca_file) {
  auto url = net::ParseUrl(url_text);
  if (!url.ok()) {
    std::fprintf(stderr, "%s\n", base::Msg(url.error()).c_str());
    return 2;
  }
  auto transport = std::make_shared<net::Transport>();
  transport->connect_timeout = std::chrono::milliseconds(5000);
  if (ca_file != nullptr) transport->tls.ca_pem = ReadFile(ca_file);
  const std::string host = url->port.empty() ? url->host : url->host + ":" + url->port;
  std::vector<std::vector<double>> times(static_cast<size_t>(connections));
  std::vector<Clock::time_point> opened(static_cast<size_t>(connections));
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      net::Client client;  // one per thread: its own kept-alive connection
      client.SetTransport(transport);
      client.SetTimeout(std::chrono::milliseconds(10000));
      auto& mine = times[static_cast<size_t>(t)];
      mine.reserve(static_cast<size_t>(count));
      std::string buf(32768, '\0');
      for (long i = 0; i < count && !failed; ++i) {
        net::Request req;
        req.scheme = url->scheme;
        req.host = host;
        req.target = url->target.empty() ? "/" : url->target;
        auto t0 = Clock::now();
        auto res = client.Do(req);
        if (!res.ok() || res->status != 200) {
          std::fprintf(stderr, "request %ld: %s\n", i,
                       res.ok() ? ("status " + std::to_string(res->status)).c_str() : base::Msg(res.error()).c_str());
          failed = true;
          return;
        }
        for (;;) {
          auto n = res->body->Read(buf.data(), buf.size());
          if (!n.ok()) {
            std::fprintf(stderr, "request %ld: %s\n", i, base::Msg(n.error()).c_str());
            failed = true;
            return;
          }
          if (*n == 0) break;
        }
        auto t1 = Clock::now();
        if (i == 0) opened[static_cast<size_t>(t)] = t1;
        mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
    });
  }
  for (auto& th : threads) th.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) return 1;
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto at = [&all](double q) { return all[std::min(all.size() - 1, static_cast<size_t>(q * all.size()))]; };
  double open_seconds = std::chrono::duration<double>(*std::max_element(opened.begin(), opened.end()) - start).count();
  std::printf(
      "{\"requests\": %zu, \"seconds\": %.6f, \"p50_us\": %.1f, \"p99_us\": %.1f, \"max_us\": %.1f, "
      "\"open_seconds\": %.6f}\n",
      all.size(), seconds, at(0.50), at(0.99), all.back(), open_seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 4) return Serve(argv[2], argv[3]);
  if (mode == "load" && (argc == 5 || argc == 6)) {
    int connections = std::atoi(argv[3]);
    long count = std::strtol(argv[4], nullptr, 10);
    if (connections < 1 || count < 1) return 2;
    return Load(argv[2], connections, count, argc == 6 ? argv[5] : nullptr);
  }
  std::fprintf(stderr, "usage: proxy_main serve UPSTREAM CA_FILE | load URL CONNECTIONS COUNT [CA_FILE]\n");
  return 2;
}
