/*
 * Implements the shared test helpers. FatalTrap swaps in a throwing fatal handler for its
 * lifetime. TempHome makes a unique folder, points PELMORA_HOME at it, and on destruction restores
 * the earlier value and deletes the folder. Near and Slurp back assertions and file checks.
 */
#include "support/support.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelmora::test {

FatalTrap::FatalTrap() {
  SetFatalHandler([](const std::string& message) { throw FatalCalled(message); });
}

FatalTrap::~FatalTrap() {
  SetFatalHandler({});
}

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-test-XXXXXX").string();
  // mkdtemp rewrites the six X's in place, so pattern becomes the created folder's name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern + "/";
  // Remembered so the destructor restores an existing value instead of unsetting it.
  if (const char* p = std::getenv("PELMORA_HOME")) {
    previous_ = p;
    hadPrevious_ = true;
  }
  setenv("PELMORA_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (hadPrevious_)
    setenv("PELMORA_HOME", previous_.c_str(), 1);
  else
    unsetenv("PELMORA_HOME");
  // The error_code overload keeps remove_all from throwing inside a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

::testing::AssertionResult Near(double actual, double expected, double tolerance) {
  const double diff = actual - expected;
  if (std::fabs(diff) <= tolerance) return ::testing::AssertionSuccess();
  std::ostringstream s;
  // Seventeen significant digits show doubles that differ only in their last bits.
  s.precision(17);
  s << "actual " << actual << ", expected " << expected << ", difference " << diff << ", tolerance "
    << tolerance;
  return ::testing::AssertionFailure() << s.str();
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace pelmora::test
