// Reads one cabinet held in memory into the parts buildRawCabinet writes, so
// tests can look at (or change and rebuild) a cabinet block by block without
// going through the engine. Divided blocks (uncompressed size 0) are kept as
// they stand; callers that cannot use them check for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/raw_cabinet.h"

namespace pel::cab::testing {

// nullopt on any inconsistency: a length that runs past the end, a missing
// signature, a name without its NUL or longer than 255 bytes. Block counts,
// offsets and entry counts are not kept (buildRawCabinet computes them).
std::optional<RawCabinet> readRawCabinet(const uint8_t* data, size_t size);
inline std::optional<RawCabinet> readRawCabinet(const std::vector<uint8_t>& cab) {
  return readRawCabinet(cab.data(), cab.size());
}
inline std::optional<RawCabinet> readRawCabinet(const Bytes& cab) {
  return readRawCabinet(reinterpret_cast<const uint8_t*>(cab.data()), cab.size());
}

// A cabinet file of a folder that parsed: its name without ".cab", and its
// parts.
struct NamedRawCabinet {
  std::string stem;
  RawCabinet cabinet;
};
// Every "*.cab" file in `folder` that parses, in no set order; none when the
// folder is missing (fuzz targets take their seeds from the shared fixtures
// this way, and have none where the fixtures are absent).
std::vector<NamedRawCabinet> readRawCabinetsIn(const std::string& folder);

// A data block of compressed bytes (checksum computed when built).
inline RawBlock blockOf(const std::vector<uint8_t>& data, uint32_t uncompressedSize) {
  RawBlock block;
  block.data.assign(data.begin(), data.end());
  block.uncompressedSize = uint16_t(uncompressedSize);
  return block;
}

}  // namespace pel::cab::testing
