#pragma once
// Carrying parsed commands into the system: one parameter of one element, a command over an
// element range, and link blocks setting the parameters of other elements.

#include "commands/params.h"

#include <string>
#include <vector>

namespace pelmora {

class ConsoleSink;
class TElement;
class TSystem;

/// Decimals of a parameter code's result line (5 when the code is not an element operation).
[[nodiscard]] int ParameterDecimals(int code);

/// Whether a code names an element operation (1-4, 7-21, 23, 24, 62-64, 67, 68).
[[nodiscard]] bool IsElementParameter(int code);

/// Carries out one parsed command on one element with the dictionary entry that names it
/// (for a command the entry the parser matched). Reads the parameter, combines it with the
/// command's operator and value within the entry's limits and writes it back, with its side
/// effects, only when it changed. Returns the result line ("Excitation of MQU5 = 0.30000 T") or
/// an error line ("? Operation not defined for SL2"); prints it unless quiet. An entry that does
/// not apply to the element gives the error text without printing and leaves valueOut alone.
std::string ApplyParameter(TElement& element, TSystem& system, const TpmParam& dictionary,
                           const DictionaryEntry* entry, const ParsedCommand& cmd, double* valueOut,
                           bool quiet, ConsoleSink* console);

/// A parsed element command on every element from cmd.first to cmd.last in ascending order;
/// missing elements are skipped (their value 0). values, when given, receive the value of the
/// k-th number of the range. Clears the system's planesValid. Returns the number of missing
/// elements in the range.
int ApplyToRange(TSystem& system, const TpmParam& dictionary, const DictionaryEntry* entry,
                 const ParsedCommand& cmd, std::vector<double>* values, bool quiet,
                 ConsoleSink* console);

/// Sets a parameter reference's value (operation set) on every element of its range, each with
/// the dictionary entry for its kind; quiet. (The optimiser's and the aberration fit's variables.)
void SetParameter(TSystem& system, const TpmParam& dictionary, const ParamRef& ref, double value);

/// Sets the linked parameters of other elements from a link block's value (with its shift and,
/// when the system's ripple switch is on, a ripple of the given type: 1 uniform, 2 Gauss, 3 sine).
/// A block already being applied (a link cycle) is not applied again.
void ApplyLinks(TElement& block, TSystem& system, const TpmParam& dictionary, int rippleType);

/// Stores a link block's value and applies its links without ripple.
void SetLinkValue(TElement& block, TSystem& system, const TpmParam& dictionary, double value);

} // namespace pelmora
