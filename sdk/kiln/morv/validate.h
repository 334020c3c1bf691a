// Checks a request record against the constraint tags of its fields before
// it is sent: a required field set, a text matching its pattern or within
// its length, a number within its range, a list within its size.
#pragma once

#include <memory>

#include "platform/base/error.h"
#include "platform/record/record.h"

namespace morv {

// Fields in declared order; within a field require, pattern, maxLength,
// minLength, maximum, minimum, maxItems, minItems; the first failure is the
// result. A nested record (also inside a list) is walked at its field's
// require step. Value checks apply to set scalars and to the set elements of
// scalar lists; item counts to lists that exist. Patterns are RE2, matched
// against the whole text. A tag text that does not parse is an error too.
base::Error Validate(const void* rec, const record::Descriptor& d);

// clang-format off
template <class T>
  requires requires { T::kDescriptor; }
base::Error Validate(const T& model) {
  return Validate(&model, T::kDescriptor);
}
// clang-format on
template <class T>
base::Error Validate(const T* model) {
  return model ? Validate(model, T::kDescriptor) : nullptr;
}
template <class T>
base::Error Validate(const std::shared_ptr<T>& model) {
  return model ? Validate(model.get(), T::kDescriptor) : nullptr;
}

}  // namespace morv
