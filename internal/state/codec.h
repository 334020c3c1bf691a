// state.json <-> State. Internal to the package.
#pragma once

#include <optional>

#include "internal/state/state.h"
#include "platform/json/value.h"

namespace vok::state {

// nullopt when a field has the wrong type. Unknown keys are ignored and a
// null leaves the field empty.
std::optional<State> Decode(const json::Value& root);

}  // namespace vok::state
