/*
 * Gives dataset tests a folder of their own and a way to spell out binary records. Bytes appends
 * fields in call order, each call returning the object so that a record reads as one chain. The
 * result converts to a byte vector, which TempFolder::Write stores under a file name. The folder
 * goes when its TempFolder does, so files must be used before that.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_cursor.h"

namespace bmp2pyr::test {

// A fresh folder under the system temp folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "b2p_dataset_XXXXXX").string();
    // mkdtemp replaces the X's inside `pattern` itself, so the string holds the real folder name
    // only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // With an error code remove_all reports failure without a filesystem_error, which must not
    // leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

  // Writes `bytes` as the file `name` ("met.dat"), replacing it.
  void Write(std::string_view name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_ + "/" + std::string(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write test file");
  }
  void Remove(std::string_view name) const {
    std::filesystem::remove(path_ + "/" + std::string(name));
  }

 private:
  std::string path_;
};

// Little-endian record bytes, built field by field.
class Bytes {
 public:
  Bytes& I32(int32_t v) {
    AppendI32(v_, v);
    return *this;
  }
  Bytes& I16(int16_t v) {
    // The cast keeps the bit pattern: -3 becomes 0xFFFD.
    AppendU16(v_, static_cast<uint16_t>(v));
    return *this;
  }
  Bytes& U8(uint8_t v) {
    AppendU8(v_, v);
    return *this;
  }
  Bytes& Text(std::string_view s) {
    v_.insert(v_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Raw(std::initializer_list<uint8_t> bytes) {
    v_.insert(v_.end(), bytes);
    return *this;
  }
  Bytes& Append(const std::vector<uint8_t>& bytes) {
    v_.insert(v_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  size_t size() const { return v_.size(); }
  const std::vector<uint8_t>& bytes() const { return v_; }
  operator const std::vector<uint8_t>&() const { return v_; }

 private:
  std::vector<uint8_t> v_;
};

inline std::vector<uint8_t> ToBytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace bmp2pyr::test
