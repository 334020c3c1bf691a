/*
 * Wrapped errors form a tree: Chain flattens it, outer error first, and Is searches that list for
 * one node by identity, so equal texts do not match.
 */
#include "platform/base/error.h"

#include <cstdio>
#include <cstdlib>

namespace base {

namespace {
void collect(const Error& err, std::vector<Error>& out) {
  if (!err) return;
  out.push_back(err);
  for (const auto& inner : err->Unwrap()) collect(inner, out);
}
}  // namespace

std::vector<Error> Chain(const Error& err) {
  std::vector<Error> out;
  collect(err, out);
  return out;
}

bool Is(const Error& err, const Error& target) {
  if (!err || !target) return false;
  for (const auto& e : Chain(err)) {
    if (e == target) return true;
  }
  return false;
}

Error ResultOfNoError() {
  // One static node, built at the first call, so later calls return the same error and Is can
  // match it.
  static const Error e = New("internal error: a result was made from no error");
  return e;
}

void AbortOnValueOfError(const Error& err) {
  std::fprintf(stderr, "internal error: value of a failed result read: %s\n", Msg(err).c_str());
  std::abort();
}

}  // namespace base
