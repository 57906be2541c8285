/*
 * Maps a method number to its decoder operation table, or to null for stored and unknown methods.
 */
#include "cab/decoder_registry.h"

namespace pel::cab {

const DecoderOps* decoderOpsFor(uint16_t method) {
  switch (method) {
    case MethodMszip:
      return &mszipDecoderOps();
    case MethodQuantum:
      return &quantumDecoderOps();
    case MethodLzx:
      return &lzxDecoderOps();
    default:
      return nullptr;
  }
}

}  // namespace pel::cab
