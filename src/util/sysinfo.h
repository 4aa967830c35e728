#pragma once
// What the program knows about itself and its machine.

#include <cstdint>
#include <string>

namespace pelmora {

/// The version of a program file as four parts: major, minor, release, build. Our own executable
/// (an empty path, or a path to the running program) carries the version compiled into it; other
/// files carry none. Returns false, and zeros in all four, when the file does not exist or has no
/// version.
bool GetVersionInfo(std::uint16_t parts[4], const std::string& path = {});

/// The number of processors (at least 1).
[[nodiscard]] int ProcessorCount();

/// The core count that the kernels are started with: the processor count when it is 2, 4, 8, 16
/// or 32, otherwise 2.
[[nodiscard]] int KernelCoreCount(int processors);

} // namespace pelmora
