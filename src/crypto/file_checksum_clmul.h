// Carry-less-multiply folding for the 16-bit file checksum (internal).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pel::crypto::detail {

// True when this processor can run `foldChecksumBlocks`.
bool canFoldChecksum();

// Folds the bytes in whole 16-byte blocks (`blocks` >= 4) into the register
// `crc` and returns the new register; the caller does the rest of the bytes.
uint16_t foldChecksumBlocks(uint16_t crc, const uint8_t* data, size_t blocks,
                            const uint16_t (&table)[256]);

}  // namespace pel::crypto::detail
