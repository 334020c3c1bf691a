/*
 * Expands the record table once more, this time with the defining macro, so that the out-of-class
 * parts of the records are compiled in this one translation unit; a new row in the table needs no
 * edit here.
 */
#include "sdk/services/vok-trn-20201203/client/models.h"

#include "platform/record/define.h"

namespace vok_trn_20201203::client {
TRN_RECORDS(VOK_RECORD_DEFINE)
}  // namespace vok_trn_20201203::client
