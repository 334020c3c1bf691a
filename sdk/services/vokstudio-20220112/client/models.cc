/*
 * Expands the record table a second time, with VOK_RECORD_DEFINE, to define what the header
 * declares.
 */
#include "sdk/services/vokstudio-20220112/client/models.h"

#include "platform/record/define.h"

namespace vokstudio_20220112::client {
STUDIO_RECORDS(VOK_RECORD_DEFINE)
}  // namespace vokstudio_20220112::client
