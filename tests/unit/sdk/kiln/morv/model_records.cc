/*
 * Expands the record list into definitions, once, in this one translation unit.
 */
#include "tests/unit/sdk/kiln/morv/model_records.h"

#include "platform/record/define.h"

namespace modelt {
MODELT_RECORDS(VOK_RECORD_DEFINE)
}  // namespace modelt
