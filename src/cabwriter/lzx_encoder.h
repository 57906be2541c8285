// The LZX compressor of the cabinet writer (compression type 3).
//
// A folder is compressed as one LZX stream. Each frame of 32768 input bytes
// (the last may be shorter) becomes one cabinet data block. A frame is
// parsed into literals and matches against the window of the folder's
// earlier bytes as it comes; up to four parsed frames are then written
// together, as one verbatim or aligned-offset block spanning them (one set
// of trees) or as a block each (the smaller of compressed and uncompressed),
// whichever is smaller. The trees are sent as pre-tree coded deltas against
// the previous block's, matches use the three repeated offsets, and x86 call
// targets (0xE8) are translated before matching when a translation size is
// set, as the decoder undoes it.
//
// Levels of effort: 1 greedy with short chains, 2 lazy matching (default),
// 3 a near-optimal parse that prices every path through the frame with the
// code lengths of the previous block. Memory is fixed by the window (about
// two bytes per window byte plus 2 MiB for levels 1 and 2, six per window
// byte for level 3) and about 2 MiB of frame state, whatever the input size.
#pragma once

#include <cstdint>
#include <memory>

#include "common/bytes.h"

namespace pel::cab {

struct LzxEncoderOptions {
  unsigned windowExponent = 21;  // 15..21
  int level = 2;                 // 1..3
  uint32_t e8Size = 12000000;    // translation size; 0: no E8 translation
};

class LzxEncoder {
 public:
  static constexpr int kMinLevel = 1;
  static constexpr int kMaxLevel = 3;
  static constexpr int kDefaultLevel = 2;

  // Window exponent and level must be in range (checked by the caller).
  explicit LzxEncoder(const LzxEncoderOptions& options);
  ~LzxEncoder();
  LzxEncoder(const LzxEncoder&) = delete;
  LzxEncoder& operator=(const LzxEncoder&) = delete;

  // Starts a new folder (dropping anything not yet taken).
  void reset();
  // Takes the next frame (1..32768 bytes). Cabinets need every frame but
  // the folder's last to be 32768 bytes (readers count frames so); shorter
  // ones decode with our decoder, which takes each data block as a frame.
  void encodeFrame(const uint8_t* data, uint32_t size);
  // Ends the folder's stream: every frame taken becomes ready.
  void finish();
  // The next ready data block payload, in order, with its frame's size;
  // false when none is ready. A payload is at most its frame's size + 4096.
  bool takeFrame(Bytes& out, uint32_t& size);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pel::cab
