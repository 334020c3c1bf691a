// GoogleTest-side shorthands over the fakes: a failure to start or to script
// a fake is reported as a test failure at the caller.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakes.h"

namespace testsupport {

using FakePtr = std::unique_ptr<Fake>;

inline FakePtr StartFake(const std::string& kind, const std::vector<std::string>& args = {}) {
  std::string err;
  FakePtr f = Fake::Start(kind, args, &err);
  EXPECT_NE(f, nullptr) << kind << ": " << err;
  return f;
}

// POST /script with a whole script object ({"default": ..}, {"scripts": [..]}).
inline void ScriptJson(const FakePtr& fake, const std::string& script) {
  ControlReply r = fake->Control("POST", "/script", script);
  EXPECT_EQ(r.status, 200) << r.body << r.error;
}

}  // namespace testsupport
