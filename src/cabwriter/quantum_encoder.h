// The Quantum compressor of the cabinet writer (compression type 2).
//
// A folder is one Quantum stream over a window of 2^10 to 2^21 bytes. Each
// frame of 32768 input bytes (the last may be shorter) becomes one cabinet
// data block: its literals and matches are coded with the seven adaptive
// models and the 16-bit arithmetic coder exactly as the decoder reads them,
// the coder starting afresh in each frame and the models and window carrying
// over within the folder.
//
// The decoder's code register runs 16 bits ahead of the coder, and the raw
// extra bits of positions and lengths are read from the same stream between
// coded symbols; so the coder's bits and the raw bits are collected apart
// for a frame and merged at the end, each raw group placed where the decoder
// will read it. A frame ends with the coder's closing bits, padding to the
// point the decoder has read, and zero bits to the byte.
//
// Levels 1 to 7 trade time for size (chain depth, lazy matching). Memory is
// fixed by the window (about six bytes per window byte plus 64 KiB) and the
// frame's buffers.
#pragma once

#include <cstdint>
#include <memory>

#include "common/bytes.h"

namespace pel::cab {

struct QuantumEncoderOptions {
  unsigned windowExponent = 21;  // 10..21
  int level = 4;                 // 1..7
};

class QuantumEncoder {
 public:
  static constexpr int kMinLevel = 1;
  static constexpr int kMaxLevel = 7;
  static constexpr int kDefaultLevel = 4;
  // The most a frame may take: what every reader of the format accepts.
  static constexpr uint32_t kMaxFrameBytes = 32768 + 6144;

  explicit QuantumEncoder(const QuantumEncoderOptions& options);
  ~QuantumEncoder();
  QuantumEncoder(const QuantumEncoder&) = delete;
  QuantumEncoder& operator=(const QuantumEncoder&) = delete;

  // Starts a new folder.
  void reset();
  // Appends the data block payload for the next frame (1..32768 bytes) to
  // `out`. False (and nothing appended) when the frame would take more than
  // kMaxFrameBytes, which only data made to defeat the models can cause.
  bool encodeFrame(const uint8_t* data, uint32_t size, Bytes& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pel::cab
