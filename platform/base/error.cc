#include "platform/base/error.h"

namespace base {

namespace {
void Collect(const Error& err, std::vector<Error>& out) {
  if (!err) return;
  out.push_back(err);
  for (const auto& inner : err->Unwrap()) Collect(inner, out);
}
}  // namespace

std::vector<Error> Chain(const Error& err) {
  std::vector<Error> out;
  Collect(err, out);
  return out;
}

bool Is(const Error& err, const Error& target) {
  if (!err || !target) return false;
  for (const auto& e : Chain(err)) {
    if (e == target) return true;
  }
  return false;
}

}  // namespace base
