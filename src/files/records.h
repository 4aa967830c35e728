#pragma once
// The binary records of element files and legacy system files, and the set-up records, encoded
// field by field (little-endian) at their fixed offsets. Readers accept every generation; writers
// write only the newest.

#include "model/element.h"
#include "model/runs.h"
#include "util/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

constexpr std::size_t kDesignRecordSize = 760;
constexpr std::size_t kLegacyDesignRecordSize = 752;
constexpr std::size_t kComponentRecordSize = 192;
constexpr std::size_t kComponentRecord1Size = 184;
constexpr std::size_t kComponentRecord0Size = 176;
constexpr std::size_t kSystemRecordSize = 152;
constexpr std::size_t kOptimRunSize = 584;
constexpr std::size_t kGenFitRunSize = 832;
constexpr std::size_t kRayPlotConfigSize = 80;

constexpr std::uint32_t kVersionConverted = 0x0F0F0000; ///< a record converted from an older layout
constexpr std::uint32_t kComponentVersion1 = 0x0F0F0001;

/// Largest counts a reader accepts from a file before it allocates anything.
constexpr int kMaxFileElements = 4096;
constexpr int kMaxFileComponents = TElement::kMaxComponents;
constexpr int kMaxFileHistory = 1000;

// Writers: the newest layout. The element's version and nMP are written as given.
void WriteDesignRecord(ByteWriter& w, const TElement& e);
void WriteComponentRecord(ByteWriter& w, const TMultipole& m);
void WriteSystemRecord(ByteWriter& w, const TElement& e);
void WriteOptimRun(ByteWriter& w, const OptimRun& r);
void WriteGenFitRun(ByteWriter& w, const GenFitRun& r);
void WriteRayPlotConfig(ByteWriter& w, const RayPlotConfig& c);

// Readers: any generation at the reader's position. False, with a message, when the record is
// short or holds a kind value outside its range (ElType -1..6, MagElec 0..1, a multipole's or a
// component's order 1..6, nMP 0..64).
bool ReadDesignFields(ByteReader& r, TElement& e, std::string* error);
bool ReadComponentRecord(ByteReader& r, TMultipole& m, std::string* error);
bool ReadSystemRecord(ByteReader& r, TElement& e, std::string* error);
bool ReadOptimRun(ByteReader& r, OptimRun& run);
bool ReadGenFitRun(ByteReader& r, GenFitRun& run);
bool ReadRayPlotConfig(ByteReader& r, RayPlotConfig& c);

/// The design record followed by its nMP components: the element's components are replaced; a
/// failure keeps what was read so far.
bool ReadDesignRecord(ByteReader& r, TElement& e, std::string* error);

/// Checks the kind values of an element's design record; false with a message naming them.
bool CheckKindValues(const TElement& e, std::string* error);

/// Checks that every number of the element's records and components is finite (a link block's
/// packed term slots excepted); false with a message naming the field ("exc is not a finite
/// number", "component 2: ffCoeff[5] is not a finite number").
bool CheckFiniteNumbers(const TElement& e, std::string* error);

/// Writes an element file: the design record (version 0x0F0F0001, nMP = the components) and
/// every component (version 0x0F0F0002); 760 + 192 M bytes. Written whole or not at all.
bool WriteElementFile(TElement& e, const std::string& path, std::string* error = nullptr);

/// Reads an element file of any generation into the element's design record and components; the
/// system record is not touched. A file that is truncated, damaged or holds a number that is not
/// finite leaves the element as it was.
bool ReadElementFile(TElement& e, const std::string& path, std::string* error = nullptr);

} // namespace pelmora
