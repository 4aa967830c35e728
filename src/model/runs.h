#pragma once
// Set-up records that a system keeps for its tools: the optimiser run (584 bytes on disk), the
// aberration-fit run (832 bytes) and the ray-plot style (80 bytes). They are plain records; their
// byte layouts are encoded field by field in files/records.h.

#include <cstdint>
#include <cstring>

namespace pelmora {

/// A parameter reference (the parsed form of a command): parameter code, first and last element
/// number, operator, value. 24 bytes on disk.
struct ParamRef {
  std::int32_t code = 0;
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::int32_t op = 0;
  double value = 0;
};

/// Optimiser set-up.
struct OptimRun {
  char descr[256] = {};
  std::int32_t nUsed = 0;     ///< use count
  std::int32_t goal = 0;      ///< goal index 0..14
  std::int32_t screenNo = 0;  ///< element number of the screen
  std::int32_t condition = 0; ///< 0 minimised, 1 maximised, 2 equal to
  double target[2] = {};      ///< V0, V1
  std::int32_t nRays = 0;
  std::int32_t range = 0;    ///< initial step: 0 wide, 1 normal, 2 narrow
  std::int32_t accuracy = 0; ///< 0 low, 1 normal, 2 high
  std::int32_t maxIt = 0;
  double ScaleFactor = 0;
  double GoalScale = 0;
  ParamRef params[10] = {};
  std::int32_t Selection = 0; ///< 0 stepped, 1 random
  std::int32_t Shape = 0;     ///< 0 rectangular, 1 elliptical
  double div = 0;             ///< mr
  double diam = 0;            ///< um
};

/// One variable of an aberration fit. 48 bytes on disk.
struct GenFitVar {
  ParamRef pas;
  std::int32_t nRays = 0; ///< bits 0-15 steps, bits 16-31 maximum order
  double mean = 0;
  double range = 0;
};

/// Aberration-fit set-up.
struct GenFitRun {
  char descr[256] = {};
  std::int32_t nUsed = 0;
  std::int32_t nVar = 0;
  GenFitVar var[10] = {};
  std::int32_t initVal[10] = {};
  std::int32_t screenNo = 0;
};

/// Ray-plot colours (0x00BBGGRR) and ranges.
struct RayPlotConfig {
  std::uint32_t colours[13] = {};
  std::uint8_t zAuto = 0;
  std::uint8_t yAuto = 0;
  double yMax = 0; ///< mm
  double zMin = 0; ///< m
  double zMax = 0; ///< m
};

/// The colours and ranges a new system starts with.
[[nodiscard]] RayPlotConfig DefaultRayPlotConfig();

/// Whether a set-up's description is empty (such a set-up counts as empty).
template <class Run> [[nodiscard]] bool IsEmptyRun(const Run& run) {
  return run.descr[0] == '\0';
}

} // namespace pelmora
