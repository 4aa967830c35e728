#pragma once
// Little-endian byte encoding of records, field by field, with bounds-checked reading.

#include "util/fileio.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pelmora {

/// Appends fields to a byte buffer.
class ByteWriter {
public:
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) { Le(v, 2); }
  void U32(std::uint32_t v) { Le(v, 4); }
  void I32(std::int32_t v) { Le(std::uint32_t(v), 4); }
  void F64(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    Le(bits, 8);
  }
  void F64s(const double* v, int n) {
    for (int i = 0; i < n; ++i)
      F64(v[i]);
  }
  /// A text field of fixed size, zero-filled; its last byte is always zero.
  void Text(const char* text, std::size_t size) {
    const std::size_t n = strnlen(text, size - 1);
    bytes_.insert(bytes_.end(), text, text + n);
    bytes_.insert(bytes_.end(), size - n, 0);
  }
  void Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }

private:
  void Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      bytes_.push_back(std::uint8_t(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

/// Reads fields from a byte range. A read beyond the end fails: it returns zero and sets the
/// failed flag, and every later read fails too.
class ByteReader {
public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool Has(std::size_t n) const { return !failed_ && size_ - pos_ >= n; }
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] std::size_t remaining() const { return size_ - pos_; }
  /// The next four bytes as a little-endian word without moving (0 when fewer remain).
  [[nodiscard]] std::uint32_t PeekU32() const {
    if (!Has(4)) return 0;
    return std::uint32_t(Le(pos_, 4));
  }

  std::uint8_t U8() { return Take(1) ? data_[pos_ - 1] : 0; }
  std::uint16_t U16() { return Take(2) ? std::uint16_t(Le(pos_ - 2, 2)) : 0; }
  std::uint32_t U32() { return Take(4) ? std::uint32_t(Le(pos_ - 4, 4)) : 0; }
  std::int32_t I32() { return std::int32_t(U32()); }
  double F64() {
    if (!Take(8)) return 0;
    const std::uint64_t bits = Le(pos_ - 8, 8);
    double v = NAN;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  void F64s(double* v, int n) {
    for (int i = 0; i < n; ++i)
      v[i] = F64();
  }
  /// A text field of fixed size into a buffer of that size; the last byte is forced to zero.
  void Text(char* out, std::size_t size) {
    if (!Take(size)) {
      std::memset(out, 0, size);
      return;
    }
    std::memcpy(out, data_ + pos_ - size, size);
    out[size - 1] = '\0';
  }
  void Skip(std::size_t n) { (void)Take(n); }

private:
  bool Take(std::size_t n) {
    if (!Has(n)) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }
  [[nodiscard]] std::uint64_t Le(std::size_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= std::uint64_t(data_[at + std::size_t(i)]) << (8 * i);
    return v;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

} // namespace pelmora
