// Block registry, error reporting and the processor count of the kernels.

#include "base/report.h"
#include "numerics/kernels.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace pelmora {
namespace {

// Every block starts on this boundary; std::aligned_alloc also needs the byte count to be a
// multiple of it, hence the rounding in AllocAligned.
constexpr std::size_t kAlign = 64;

// A registry entry. For a vector the key and data are the same pointer; for a matrix the key is
// the malloc'd row table and data the flat block, so NumFree frees both.
struct Block {
  void* data = nullptr;  // the aligned data block
  bool isMatrix = false; // the key is then the row table, allocated with malloc
};

std::mutex gRegistryMutex;

// Created with new and never deleted, so the map outlives static destruction and a NumFree run
// during shutdown still finds its block.
std::unordered_map<const void*, Block>& Registry() {
  static auto* registry = new std::unordered_map<const void*, Block>();
  return *registry;
}

// Stays 2 until NumInitThreads accepts another count.
int gThreadCount = 2;

void* AllocAligned(std::size_t count, std::size_t elementSize, const char* operation) {
  // A request for zero elements is served as one, so it still gets a real block and a distinct
  // registry key.
  if (count == 0) count = 1;
  // Checks before multiplying: count * elementSize plus up to kAlign - 1 bytes of rounding must
  // fit in size_t.
  if (count > (std::numeric_limits<std::size_t>::max() - kAlign) / elementSize) {
    NumReportError(kNumErrNoMemory, operation);
    return nullptr;
  }
  std::size_t bytes = count * elementSize;
  // Rounds up to whole 64-byte units: 10 doubles are 80 bytes and become 128.
  bytes = (bytes + kAlign - 1) / kAlign * kAlign;
  void* p = std::aligned_alloc(kAlign, bytes);
  if (!p) NumReportError(kNumErrNoMemory, operation);
  return p;
}

} // namespace

// Code 7 has no fixed body; its text names `limit` instead. The operation is cut to 150 characters
// so the whole message fits the 256-byte buffer.
std::string NumErrorText(int code, const char* operation, unsigned limit) {
  const char* body = nullptr;
  switch (code) {
  case kNumErrNoMemory:
    body = "Not enough memory.";
    break;
  case kNumErrTooManyPoints:
    body = nullptr;
    break;
  case kNumErrInvalidParameter:
    body = "Invalid Parameter(s).";
    break;
  case kNumErrFreeUnknown:
    body = "Cannot free non-existent vector.";
    break;
  case kNumErrDimensions:
    body = "Invalid dimension(s).";
    break;
  case kNumErrSingular:
    body = "Matrix is singular.";
    break;
  case kNumErrNoConvergence:
    body = "No convergence achieved.";
    break;
  default:
    body = "Error.";
    break;
  }
  char text[256];
  if (body)
    std::snprintf(text, sizeof text, "(%d) %.150s: %s\n", code, operation ? operation : "", body);
  else
    std::snprintf(text, sizeof text, "(%d) %.150s: Not possible with more than %u elements.\n",
                  code, operation ? operation : "", limit);
  return text;
}

std::string NumErrorCaption() {
  // program_invocation_name is the GNU name the program was started with, possibly a full path;
  // everything up to the last slash or backslash is dropped.
  std::string name = program_invocation_name ? program_invocation_name : "";
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 31) name.resize(31);
  // Blanks or quotes left at the end, also by the cut to 31 characters, are removed.
  while (!name.empty() && (name.back() == '"' || name.back() == ' '))
    name.pop_back();
  return name.empty() ? "Error" : name;
}

void NumReportError(int code, const char* operation, unsigned limit) {
  const std::string text = NumErrorText(code, operation, limit);
  ShowMessage(MessageKind::Error, NumErrorCaption(), text, MessageButtons::Ok);
  // The message box is shown first; only then does a memory failure go on to Fatal.
  if (code == kNumErrNoMemory) Fatal(text);
}

template <class T> T* NumAllocVector(std::size_t n) {
  void* p = AllocAligned(n, sizeof(T), "NumAllocVector");
  if (!p) return nullptr;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  Registry()[p] = Block{p, false};
  return static_cast<T*>(p);
}

template <class T> T** NumAllocMatrix(std::size_t ht, std::size_t len) {
  if (len != 0 && ht > std::numeric_limits<std::size_t>::max() / len) {
    NumReportError(kNumErrNoMemory, "NumAllocMatrix");
    return nullptr;
  }
  const std::size_t count = ht * len;
  void* data = AllocAligned(count, sizeof(T), "NumAllocMatrix");
  if (!data) return nullptr;
  // The row table holds at least one pointer, so rows[0] below can always be written, even for ht
  // = 0.
  auto** rows = static_cast<T**>(std::malloc((ht ? ht : 1) * sizeof(T*)));
  if (!rows) {
    std::free(data);
    NumReportError(kNumErrNoMemory, "NumAllocMatrix");
    return nullptr;
  }
  T* flat = static_cast<T*>(data);
  // The double case is left uninitialised, as the header states; all other types are zero-filled.
  if constexpr (!std::is_same_v<T, double>) {
    for (std::size_t k = 0; k < count; ++k)
      flat[k] = T(0);
  }
  rows[0] = flat;
  for (std::size_t i = 1; i < ht; ++i)
    rows[i] = flat + i * len;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  // Registered under the row table, the pointer the caller later passes to NumFree.
  Registry()[rows] = Block{data, true};
  return rows;
}

template float* NumAllocVector<float>(std::size_t);
template double* NumAllocVector<double>(std::size_t);
template extended* NumAllocVector<extended>(std::size_t);
template std::int32_t* NumAllocVector<std::int32_t>(std::size_t);
template float** NumAllocMatrix<float>(std::size_t, std::size_t);
template double** NumAllocMatrix<double>(std::size_t, std::size_t);
template extended** NumAllocMatrix<extended>(std::size_t, std::size_t);

void NumFree(const void* block) {
  if (!block) return;
  // Lookup and erase happen under the lock; the blocks are freed after it is released.
  Block found;
  {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = Registry().find(block);
    if (it == Registry().end()) {
      found.data = nullptr;
    } else {
      found = it->second;
      Registry().erase(it);
    }
  }
  // An unknown pointer, including one freed already, is reported as code 12 and nothing is freed.
  if (!found.data) {
    NumReportError(kNumErrFreeUnknown, "NumFree");
    return;
  }
  std::free(found.data);
  // For a matrix the key itself is the malloc'd row table and is freed as well.
  if (found.isMatrix) std::free(const_cast<void*>(block));
}

std::size_t NumLiveBlocks() {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  return Registry().size();
}

template <class T>
T* NumElement(T** a, std::size_t ht, std::size_t len, std::size_t i, std::size_t j) {
  if (!a || i >= ht || j >= len) {
    NumReportError(kNumErrDimensions, "NumElement");
    return nullptr;
  }
  // The address is computed from the flat block a[0], so only rows[0] of the row table is read.
  return a[0] + i * len + j;
}

template float* NumElement<float>(float**, std::size_t, std::size_t, std::size_t, std::size_t);
template double* NumElement<double>(double**, std::size_t, std::size_t, std::size_t, std::size_t);
template extended* NumElement<extended>(extended**, std::size_t, std::size_t, std::size_t,
                                        std::size_t);

void NumInitThreads(int cores) {
  // Fewer than two cores is shown as an error and then passed to Fatal.
  if (cores < 2) {
    const std::string text = "NumInitThreads: At least 2 processor cores are needed.\n";
    ShowMessage(MessageKind::Error, NumErrorCaption(), text, MessageButtons::Ok);
    Fatal(text);
  }
  gThreadCount = cores;
}

int NumThreadCount() {
  return gThreadCount;
}

} // namespace pelmora
