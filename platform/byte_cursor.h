#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bmp2pyr {

// Reads little-endian, unaligned integers from a byte span through a running
// position. Every read is checked against the end of the span first: a read
// that would pass it returns false (Try*) and leaves the position unchanged,
// so a parser can stop cleanly at a record cut short.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  // Moves to an absolute position; false (and no move) past the end.
  bool Seek(size_t position);

  bool TryU8(uint8_t& out);
  bool TryI8(int8_t& out);
  bool TryU16(uint16_t& out);
  bool TryI16(int16_t& out);
  bool TryU32(uint32_t& out);
  bool TryI32(int32_t& out);
  // The next n bytes as a view into the span.
  bool TryBytes(size_t n, std::span<const uint8_t>& out);

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Little-endian integers at a fixed offset of a span the caller has checked.
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }

// Appends little-endian integers to a byte vector.
inline void AppendU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
inline void AppendI32(std::vector<uint8_t>& out, int32_t v) {
  AppendU32(out, static_cast<uint32_t>(v));
}

}  // namespace bmp2pyr
