// A small Quantum encoder for tests and benchmarks.
//
// It writes frames that the decoder must read back: an arithmetic encoder
// over its own straightforward copy of the adaptive models (written apart
// from the decoder's vectorised ones, so that the two cross-check each
// other), raw extra bits placed where the decoder's 16-bit look-ahead will
// meet them, and a greedy LZ77 parse with hash chains. Items can also be
// given by hand, to build streams that show one behaviour (a match at the
// window's start, a wrap, a model's rescales, a frame cut short).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pel::cab::qtmtest {

struct QuantumItem {
  uint32_t length = 0;  // 0: a literal
  uint32_t offset = 0;  // matches: distance back, 1 = the previous byte
  uint8_t literal = 0;

  static QuantumItem byte(uint8_t b) { return {0, 0, b}; }
  static QuantumItem match(uint32_t length, uint32_t offset) { return {length, offset, 0}; }
};

class QuantumTestEncoder final {
 public:
  explicit QuantumTestEncoder(unsigned exponent);

  // Models back to their initial state, as at the start of a folder.
  void reset();
  // Codes the items of one frame. Matches must fit the position models of
  // the window (length 3: offsets up to 4096, length 4: up to 2^18, both
  // bounded by the window) and lengths 3 to 259.
  std::vector<uint8_t> encodeFrame(const std::vector<QuantumItem>& items);

  struct Model {
    std::vector<uint32_t> cum;  // n + 1 cumulative frequencies
    std::vector<uint32_t> sym;
    int rescalesLeft = 4;
  };
  const Model& model(int index) const {
    return models_[index];
  }  // 0 selector, 1..4 literals,
     // 5..7 positions, 8 length

 private:
  void init();
  void encodeSymbol(int model, uint32_t symbol);
  void putRaw(uint32_t value, unsigned bits);
  void emitBit(unsigned bit);

  unsigned exponent_;
  Model models_[9];
  // One frame's state.
  uint32_t low_ = 0, high_ = 0xFFFF, underflow_ = 0, shifts_ = 0;
  std::vector<uint8_t> code_;  // code bits, one per entry
  struct RawBits {
    uint32_t before;  // index of the code bit they precede
    uint32_t value;
    unsigned count;
  };
  std::vector<RawBits> raw_;
};

// The adaptive model's rules written out plainly, one entry at a time.
QuantumTestEncoder::Model plainModel(int n);
void initModel(QuantumTestEncoder::Model& m, int n);
void plainModelUpdate(QuantumTestEncoder::Model& m, size_t entry);

// Largest offset a match of `length` may have in a window of 2^exponent.
uint32_t quantumMaxOffset(unsigned exponent, uint32_t length);

// Greedy LZ77 parse of `data` into frames of at most `frameSize` bytes (the
// last may be shorter), sharing one window and one set of models: each
// frame's items and its uncompressed size.
struct QuantumFrameItems {
  std::vector<QuantumItem> items;
  uint32_t size = 0;
};
std::vector<QuantumFrameItems> quantumParse(const std::vector<uint8_t>& data, unsigned exponent,
                                            uint32_t frameSize = 32768);

struct QuantumFrame {
  std::vector<uint8_t> data;
  uint32_t uncompressed = 0;
};
// Parses and codes `data` as one folder.
std::vector<QuantumFrame> quantumCompress(const std::vector<uint8_t>& data, unsigned exponent,
                                          uint32_t frameSize = 32768);

}  // namespace pel::cab::qtmtest
