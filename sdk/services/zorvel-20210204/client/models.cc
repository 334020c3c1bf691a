/*
 * Expands the record table with the defining macro, giving the header's declarations their
 * definitions in one translation unit.
 */
#include "sdk/services/zorvel-20210204/client/models.h"

#include "platform/record/define.h"

namespace zorvel_20210204::client {
ZORVEL_RECORDS(VOK_RECORD_DEFINE)
}  // namespace zorvel_20210204::client
