/*
 * Chooses the pod whose logs are read by default and words the messages around that choice. Pods
 * are ranked first by role, then by the number ending their id, and the remaining functions turn a
 * pod list into an announcement or a usage error.
 */
#include <fmt/format.h>

#include "internal/product/trn/wait.h"
#include "platform/text/text.h"

namespace vok::product::trn {

namespace {

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

}  // namespace

// The number after the last dash: "job-worker-12" gives 12, while "worker", "worker-" and
// "worker-1a" give none.
std::optional<uint64_t> podOrdinal(std::string_view id) {
  size_t dash = id.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == id.size()) return std::nullopt;
  uint64_t v = 0;
  for (char c : id.substr(dash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: 18446744073709551615
    // still fits, and one more gives none.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Numbers compare as numbers, so "worker-2" precedes "worker-10". Ids with a number precede those
// without; equal numbers, as in "w-1" and "w-01", fall back to the text, so different ids never
// tie.
bool podIDLess(std::string_view a, std::string_view b) {
  std::optional<uint64_t> oa = podOrdinal(a), ob = podOrdinal(b);
  if (oa && ob && *oa != *ob) return *oa < *ob;
  if (oa.has_value() != ob.has_value()) return oa.has_value();
  return a < b;
}

// Roles are tried in the order listed and the first one having a pod decides, whatever ids other
// roles hold. No match, or an empty list, gives none.
std::optional<size_t> pickPod(const std::vector<PodInfo>& pods) {
  static const char* const roles[] = {"chief", "master", "launcher", "submitter", "head", "worker"};
  for (const char* role : roles) {
    std::optional<size_t> best;
    for (size_t i = 0; i < pods.size(); i++) {
      if (!text::EqualFold(pods[i].type, role)) continue;
      // Strictly less: among equals the first listed stays.
      if (!best || podIDLess(pods[i].id, pods[*best].id)) best = i;
    }
    if (best) return best;
  }
  return std::nullopt;
}

// Each entry begins with its line break, so the list can directly follow a colon.
std::string podLines(const std::vector<PodInfo>& pods) {
  std::string out;
  for (const auto& p : pods) out += fmt::format("\n  {}  {}  {}", p.id, orDash(p.type), orDash(p.status));
  return out;
}

// `chosen` must be a valid index into `pods`; it is not checked.
std::string podAnnouncement(std::string_view verb, const std::vector<PodInfo>& pods, size_t chosen) {
  // The service's names go to standard error: never raw controls there.
  std::string out = fmt::format("[info] {} {} ({})", verb, text::EscapeControls(pods[chosen].id),
                                text::EscapeControls(orDash(pods[chosen].type)));
  std::string others;
  for (size_t i = 0; i < pods.size(); i++) {
    if (i == chosen) continue;
    others += (others.empty() ? "" : ", ") + text::EscapeControls(pods[i].id);
  }
  if (pods.size() > 1) out += fmt::format("; other pods: {} (use --pod to choose)", others);
  return out + "\n";
}

base::Error podChoiceError(const std::string& job_id, const std::vector<PodInfo>& pods) {
  return errs::Usage(
      fmt::format("cannot tell which pod of job {} holds the logs you want, since none of its roles is a main one; "
                  "its pods:{}\nRe-run with: vok trn job logs {} --pod {}\nOr read them all with: vok trn job logs {} "
                  "--all-pods",
                  job_id, podLines(pods), job_id, pods.empty() ? "" : pods[0].id, job_id));
}

base::Error noPodsError(const std::string& job_id) {
  return errs::Usagef(
      "job {} has no pods yet, so there are no logs to read; check its status with 'vok trn job get {}'", job_id,
      job_id);
}

}  // namespace vok::product::trn
