// Unpacking an entry's cabinet straight from the deciphered stream.
//
// The cabinet engine reads its input through file callbacks. Here they read
// the entry's piece of the stream: the engine opens a fixed alias and every
// read is served from the stream as it is deciphered, so no cabinet byte
// touches the disk. The engine keeps two read positions on a cabinet (the
// entry list and the data blocks); both are served from
//  - the head: the first `kHeadSize` bytes of the piece, kept as they pass,
//    where header, folder and file entries of every cabinet we write lie;
//  - the stream's own buffer, for everything after the head: reads move
//    forward through it, a short step back stays inside it.
// A read that goes back further than that (a cabinet laid out in an order no
// writer uses, or a hostile one) deciphers the piece again from its start
// (see PayloadStream::rewind). Reading again is bounded: a piece may be read
// at most `kMaxReplays` extra times, then the cabinet fails.
//
// The first member named "Pelmarine_Press_Temp.tmp" goes to a `MemberOutput`;
// every other member is skipped, and a request for a next cabinet aborts the
// cabinet. Quantum's spill file, the one real file the engine may ask for,
// goes to the platform's unlinked temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "cab/engine.h"
#include "decode/payload_stream.h"

namespace pel::decode {

// Where the member's bytes go. `begin` runs when the cabinet offers the
// member with the size it states (false fails the cabinet); `write` may
// refuse (a size limit, a full disk); `finish` runs when the engine has
// written the member's last byte, `abandon` when it gives up on the member.
class MemberOutput {
 public:
  virtual ~MemberOutput() = default;
  virtual bool begin(uint64_t statedSize) = 0;
  virtual bool write(const uint8_t* data, size_t size) = 0;
  virtual bool finish() = 0;
  virtual void abandon() {}
};

enum class StreamCabinetResult {
  Unpacked,       // the member was written whole and the piece read to its end
  CabinetFailed,  // the piece was read to its end, but is no usable cabinet
  StreamFailed,   // the stream failed (see PayloadStream::failure)
};

inline constexpr size_t kHeadSize = 64 * 1024;
inline constexpr int kMaxReplays = 4;

// Unpacks the cabinet that is the next `pieceLength` bytes of `stream` into
// `output`, and leaves the stream at the end of the piece. `duringWork`
// runs now and then with the bytes of the piece read so far (a window may
// show them and repaint). `error` receives the engine's error record.
StreamCabinetResult unpackStreamedCabinet(PayloadStream& stream, uint64_t pieceLength,
                                          MemberOutput& output,
                                          const std::function<void(uint64_t)>& duringWork,
                                          cab::CabError& error);

}  // namespace pel::decode
