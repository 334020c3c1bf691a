/*
 * Expands the demo table with the defining macro, once per listed record.
 */
#include "tests/unit/platform/record/demo_records.h"

#include "platform/record/define.h"

namespace demo {
DEMO_RECORDS(VOK_RECORD_DEFINE)
}  // namespace demo
