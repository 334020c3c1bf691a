/*
 * Expands the validation record list into definitions, in one translation unit.
 */
#include "tests/unit/sdk/kiln/morv/validate_records.h"

#include "platform/record/define.h"

namespace valt {
VALT_RECORDS(VOK_RECORD_DEFINE)
}  // namespace valt
