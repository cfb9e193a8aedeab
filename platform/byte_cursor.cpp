/*
 * Bounds-checked reads for ByteCursor: each tests the bytes left, then stores the value and
 * advances. The signed reads reinterpret their unsigned twins, so byte 0xFF reads as -1.
 */
#include "platform/byte_cursor.h"

namespace bmp2pyr {

bool ByteCursor::Seek(size_t position) {
  // The end itself is a valid position, where nothing remains to read.
  if (position > bytes_.size()) return false;
  pos_ = position;
  return true;
}

bool ByteCursor::TryU8(uint8_t& out) {
  if (remaining() < 1) return false;
  out = bytes_[pos_++];
  return true;
}

bool ByteCursor::TryI8(int8_t& out) {
  uint8_t v;
  if (!TryU8(v)) return false;
  out = static_cast<int8_t>(v);
  return true;
}

bool ByteCursor::TryU16(uint16_t& out) {
  if (remaining() < 2) return false;
  out = LoadU16(bytes_.data() + pos_);
  pos_ += 2;
  return true;
}

bool ByteCursor::TryI16(int16_t& out) {
  uint16_t v;
  if (!TryU16(v)) return false;
  out = static_cast<int16_t>(v);
  return true;
}

bool ByteCursor::TryU32(uint32_t& out) {
  if (remaining() < 4) return false;
  out = LoadU32(bytes_.data() + pos_);
  pos_ += 4;
  return true;
}

bool ByteCursor::TryI32(int32_t& out) {
  uint32_t v;
  if (!TryU32(v)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ByteCursor::TryBytes(size_t n, std::span<const uint8_t>& out) {
  // Comparing with remaining() avoids pos_ + n, which could wrap for a huge n.
  if (remaining() < n) return false;
  // A view, valid only as long as the underlying bytes.
  out = bytes_.subspan(pos_, n);
  pos_ += n;
  return true;
}

}  // namespace bmp2pyr
