#pragma once
// Processes that share a loop over rays (the ranks of an MPI job). Every process runs the same
// program on the same input; each traces its share of the items and the root (rank 0) gathers
// the results, hands them on in order and writes every output. The processes are assumed to have
// one byte order and one double format (a cluster of one kind of machine).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmora {

class ProcessGroup {
public:
  virtual ~ProcessGroup() = default;
  [[nodiscard]] virtual int Rank() const = 0;
  [[nodiscard]] virtual int Size() const = 0;
  [[nodiscard]] bool IsRoot() const { return Rank() == 0; }
  /// Whether item k of a chunk is this process's: the items are dealt out in turn.
  [[nodiscard]] bool Owns(std::size_t k) const { return int(k % std::size_t(Size())) == Rank(); }
  /// Every process's bytes at the root, in rank order (its own included); nothing elsewhere.
  virtual std::vector<std::vector<std::uint8_t>> Gather(const std::vector<std::uint8_t>& mine) = 0;
  /// The root's value, at every process.
  virtual int Broadcast(int value) = 0;
  /// The processes of the group on this machine (they share its cores).
  [[nodiscard]] virtual int LocalSize() const { return 1; }
};

/// Appends and reads plain values as their bytes.
template <typename T> void AppendBytes(std::vector<std::uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

/// Reads a value at pos and moves pos on; false (value untouched) when the bytes run out.
template <typename T>
bool ReadBytes(const std::vector<std::uint8_t>& in, std::size_t& pos, T& value) {
  if (in.size() < sizeof(T) || pos > in.size() - sizeof(T)) return false;
  std::copy(in.begin() + std::ptrdiff_t(pos), in.begin() + std::ptrdiff_t(pos + sizeof(T)),
            reinterpret_cast<std::uint8_t*>(&value));
  pos += sizeof(T);
  return true;
}

} // namespace pelmora
