/*
 * Prefixes a fresh UUID with a control character and fixed text.
 */
#include "src/commands/answer.h"

#include "model/uuid.h"

namespace harbinet {

std::string long_text_marker() { return "\x01harbinet-text:" + new_uuid_v4() + ":"; }

}  // namespace harbinet
