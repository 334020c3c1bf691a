/*
 * Expands VALT_RECORDS with VOK_RECORD_DEFINE in valt; both macros must be defined first.
 */
#include "tests/unit/sdk/kiln/validate/validate_records.h"

#include "platform/record/define.h"

namespace valt {
VALT_RECORDS(VOK_RECORD_DEFINE)
}  // namespace valt
