/*
 * Expands the record list of models.h once more, to define the records declared there.
 */
#include "sdk/services/vok-nbk-20220101/client/models.h"

#include "platform/record/define.h"

namespace vok_nbk_20220101::client {
// This stays in one source file, while the header may be included by many. A record added to
// NBK_RECORDS is picked up here without an edit.
NBK_RECORDS(VOK_RECORD_DEFINE)
}  // namespace vok_nbk_20220101::client
