// Which operation set decodes which compression method.
#pragma once

#include <cstdint>

#include "cab/decoder.h"

namespace pel::cab {

// The operation set for a method (low 4 bits of the type word); null for
// stored data (copied by the engine) and for methods this build cannot decode.
const DecoderOps* decoderOpsFor(uint16_t method);

}  // namespace pel::cab
