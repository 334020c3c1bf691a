#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "internal/output/write.h"
#include "internal/product/trn/detail.h"
#include "internal/product/trn/wait.h"
#include "platform/text/text.h"

namespace vok::product::trn {

namespace {

constexpr int kMaxFailures = 5;
constexpr std::chrono::seconds kFollowInterval(3);
constexpr std::chrono::seconds kWindowOverlap(5);

volatile std::sig_atomic_t g_signalled = 0;
int g_wake[2] = {-1, -1};

void onSignal(int) {
  g_signalled = 1;
  if (g_wake[1] >= 0) {
    const char byte = 1;
    // The pipe is non-blocking: a full pipe already wakes the pause.
    ssize_t n = write(g_wake[1], &byte, 1);
    (void)n;
  }
}

struct sigaction g_old_int, g_old_term;

// A line with its hash, so that telling two lines apart rarely reads their
// bytes.
struct HashedLine {
  size_t hash;
  const std::string* text;
  bool operator==(const HashedLine& o) const { return hash == o.hash && *text == *o.text; }
};

std::vector<HashedLine> hashed(std::vector<std::string>::const_iterator first,
                               std::vector<std::string>::const_iterator last) {
  std::vector<HashedLine> out;
  out.reserve(static_cast<size_t>(last - first));
  for (; first != last; ++first) out.push_back({std::hash<std::string>{}(*first), &*first});
  return out;
}

}  // namespace

// The longest prefix of `next` that ends `prev`, by the prefix function of
// `next` run over the end of `prev`: linear in the number of lines, where
// trying every shift would be quadratic on a batch of repeated lines.
size_t overlap(const std::vector<std::string>& prev, const std::vector<std::string>& next) {
  const size_t n = std::min(prev.size(), next.size());
  if (n == 0) return 0;
  const std::vector<HashedLine> pattern = hashed(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<HashedLine> tail = hashed(prev.end() - static_cast<std::ptrdiff_t>(n), prev.end());
  // border[i]: the longest proper prefix of pattern[0..i] that also ends it.
  std::vector<size_t> border(n, 0);
  for (size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && !(pattern[i] == pattern[k])) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  size_t k = 0;
  for (const HashedLine& line : tail) {
    if (k == n) k = border[k - 1];
    while (k > 0 && !(line == pattern[k])) k = border[k - 1];
    if (line == pattern[k]) ++k;
  }
  return k;
}

base::Error followLogs(const LogFetch& fetch, const FollowOptions& options, std::ostream& out, std::ostream& err,
                       const Pause& pause, const Interrupted& interrupted) {
  std::string start = options.since.empty() ? apiTimestamp(sys::Now() - kWindowOverlap) : options.since;
  int failures = 0;
  std::optional<std::vector<std::string>> prev;
  while (true) {
    const sys::TimePoint began = sys::Now();
    base::Result<std::vector<std::string>> batch = fetch(start);
    if (!batch.ok()) {
      failures++;
      if (failures > kMaxFailures) {
        return std::make_shared<PollFailedError>(options.job_id, options.pod_id, failures, batch.error());
      }
      err << fmt::format("[warn] log poll failed ({}/{}): {}\n", failures, kMaxFailures, errs::OneLine(batch.error()));
      err.flush();
    } else {
      std::vector<std::string>& lines = *batch;
      // A poll asks for the newest --tail lines; a server that sends more
      // gets no more shown, nor compared.
      const size_t tail = static_cast<size_t>(std::max<int64_t>(options.tail, 1));
      if (lines.size() > tail) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(tail));
      const size_t k = prev ? overlap(*prev, lines) : 0;
      if (prev && k == 0 && lines.size() == tail) {
        err << "[warn] some log lines may have been skipped\n";
        err.flush();
      }
      // A signal during the poll still lets its lines out; one during the
      // writing stops it.
      const bool cut_before = interrupted && interrupted();
      for (size_t i = k; i < lines.size(); i++) {
        if (!cut_before && interrupted && interrupted()) break;
        // A file or a pipe gets progress bars and colours as sent; a
        // terminal never gets a control of the service's making.
        if (options.terminal) {
          out << text::EscapeControls(lines[i]) << '\n';
        } else {
          out << lines[i] << '\n';
        }
      }
      out.flush();
      // Polling on would only lose more: the first line that did not land ends it.
      if (!out) return output::WriteFailure();
      start = apiTimestamp(began - kWindowOverlap);
      failures = 0;
      prev = std::move(lines);
    }
    if (pause(std::chrono::duration_cast<std::chrono::milliseconds>(kFollowInterval))) return nullptr;
  }
}

SignalPause::SignalPause() {
  g_signalled = 0;
  if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // Restarted calls: a poll under way runs to its end, only the pause is cut.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &g_old_int);
  sigaction(SIGTERM, &sa, &g_old_term);
}

SignalPause::~SignalPause() {
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  for (int& fd : g_wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool SignalPause::Interrupted() const { return g_signalled != 0; }

bool SignalPause::operator()(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (!g_signalled) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (g_wake[0] < 0) {
      // No pipe to wake on: short naps that look at the mark.
      ::usleep(static_cast<useconds_t>(std::min<int64_t>(left.count(), 100) * 1000));
      continue;
    }
    struct pollfd p {
      g_wake[0], POLLIN, 0
    };
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    if (n < 0 && errno != EINTR) return g_signalled != 0;
  }
  return true;
}

}  // namespace vok::product::trn
