// Minimum-redundancy lengths by the in-place method of Moffat and Katajainen
// over the used symbols sorted by frequency, then limited: lengths over the
// limit are cut to it, the least frequent symbols are lengthened until the
// code is no longer over-full, and the most frequent ones shortened again
// while room is left, which ends with a complete code.
#include "cabwriter/huffman_lengths.h"

#include <algorithm>
#include <cstring>

namespace pel::cab {

namespace {

// A[0..n) holds frequencies in ascending order; on return A[i] is the code
// length of the i-th symbol of that order. n >= 2.
void minimumRedundancy(uint32_t* A, int n) {
  int root = 0, leaf = 2, next;
  A[0] += A[1];
  for (next = 1; next < n - 1; ++next) {
    if (leaf >= n || A[root] < A[leaf]) {
      A[next] = A[root];
      A[root++] = uint32_t(next);
    } else {
      A[next] = A[leaf++];
    }
    if (leaf >= n || (root < next && A[root] < A[leaf])) {
      A[next] += A[root];
      A[root++] = uint32_t(next);
    } else {
      A[next] += A[leaf++];
    }
  }
  A[n - 2] = 0;
  for (next = n - 3; next >= 0; --next) A[next] = A[A[next]] + 1;
  int avail = 1, used = 0;
  uint32_t depth = 0;
  root = n - 2;
  next = n - 1;
  while (avail > 0) {
    while (root >= 0 && A[root] == depth) {
      ++used;
      --root;
    }
    while (avail > used) {
      A[next--] = depth;
      --avail;
    }
    avail = 2 * used;
    ++depth;
    used = 0;
  }
}

}  // namespace

void huffmanLengths(const uint32_t* freq, unsigned n, unsigned maxLength, uint8_t* lengths) {
  std::memset(lengths, 0, n);
  uint32_t order[1024];
  unsigned used = 0;
  for (unsigned s = 0; s < n; ++s)
    if (freq[s]) order[used++] = s;
  if (used == 0) return;
  if (used == 1) {
    lengths[order[0]] = 1;
    lengths[order[0] == 0 ? 1 : 0] = 1;
    return;
  }
  std::stable_sort(order, order + used, [&](uint32_t a, uint32_t b) { return freq[a] < freq[b]; });
  uint32_t A[1024];
  for (unsigned i = 0; i < used; ++i) A[i] = freq[order[i]];
  minimumRedundancy(A, int(used));

  // A[0] is the least frequent symbol; limit and even out.
  const uint64_t target = uint64_t{1} << maxLength;
  uint64_t kraft = 0;
  for (unsigned i = 0; i < used; ++i) {
    if (A[i] > maxLength) A[i] = maxLength;
    kraft += uint64_t{1} << (maxLength - A[i]);
  }
  while (kraft > target) {
    for (unsigned i = 0; i < used && kraft > target; ++i) {
      if (A[i] < maxLength) {
        kraft -= uint64_t{1} << (maxLength - A[i] - 1);
        ++A[i];
      }
    }
  }
  while (kraft < target) {
    for (unsigned i = used; i-- > 0 && kraft < target;) {
      const uint64_t gain = uint64_t{1} << (maxLength - A[i]);
      if (A[i] > 1 && kraft + gain <= target) {
        kraft += gain;
        --A[i];
      }
    }
  }
  for (unsigned i = 0; i < used; ++i) lengths[order[i]] = uint8_t(A[i]);
}

void canonicalCodes(const uint8_t* lengths, unsigned n, uint16_t* codes) {
  uint32_t count[17] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (unsigned l = 1; l <= 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (unsigned s = 0; s < n; ++s) codes[s] = lengths[s] ? uint16_t(next[lengths[s]]++) : 0;
}

}  // namespace pel::cab
