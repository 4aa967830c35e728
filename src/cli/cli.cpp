#include "cli/cli.h"

#include "cli/examples.h"
#include "util/numtext.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <ostream>
#include <string>

namespace pelmora {
namespace {

struct QuadFieldOptions {
  double x_mm = 1;
  double y_mm = 0;
  double from_m = -0.1;
  double to_m = 0.1;
  double step_m = 0.002;
};

// Fixed-point text without a minus sign on a value that shows as zero.
std::string Fixed(int decimals, double value) {
  std::string text = FormatFixed(decimals, value);
  if (!text.empty() && text[0] == '-' && text.find_first_of("123456789") == std::string::npos)
    text.erase(0, 1);
  return text;
}

std::string Column(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : std::string(width - text.size(), ' ') + text;
}

int QuadField(const QuadFieldOptions& o, std::ostream& out, std::ostream& err) {
  if (!(o.step_m > 0) || !(o.to_m >= o.from_m) || (o.to_m - o.from_m) / o.step_m > 1e6) {
    err << "quad-field: need --step > 0, --to >= --from and at most a million rows\n";
    return 2;
  }
  TMultipole quad = ExampleQuadrupole();
  const double x = o.x_mm * 0.001;
  const double y = o.y_mm * 0.001;
  out << "Example quadrupole: R = " << FormatGeneral(6, quad.radius) << " mm, pole tip "
      << FormatGeneral(6, quad.tip) << " T, gradient " << FormatGeneral(6, 2 * quad.coef)
      << " T/m, Z0 = " << FormatFixed(6, quad.Coefficient(TMultipole::kZ0, 0))
      << " m, ZL = " << FormatFixed(6, quad.Coefficient(TMultipole::kZL, 0)) << " m\n";
  out << "Field along x = " << FormatGeneral(6, o.x_mm) << " mm, y = " << FormatGeneral(6, o.y_mm)
      << " mm\n";
  out << Column("z [m]", 10) << Column("Bx [T]", 14) << Column("By [T]", 14) << Column("Bz [T]", 14)
      << "\n";
  const long rows = std::lround(std::floor((o.to_m - o.from_m) / o.step_m + 1e-9)) + 1;
  for (long i = 0; i < rows; ++i) {
    const double z = o.from_m + double(i) * o.step_m;
    const Vector3 b = quad.MultipoleField({x, y, z});
    out << Column(Fixed(4, z), 10) << Column(Fixed(8, b.x), 14) << Column(Fixed(8, b.y), 14)
        << Column(Fixed(8, b.z), 14) << "\n";
  }
  double effl = 0;
  const double integral = quad.FieldIntegral(1, x, y, &effl);
  out << "Field integral of By: " << FormatGeneral(8, integral) << " T m\n";
  if (effl < 0)
    out << "Effective length: undefined (central field below 1e-9 T)\n";
  else
    out << "Effective length: " << FormatFixed(6, effl) << " m\n";
  return 0;
}

} // namespace

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Pelmora: ion-optical design and analysis of MeV ion microprobe beamlines",
               "pelmora"};
  app.require_subcommand(1);

  QuadFieldOptions quad;
  CLI::App* quadField = app.add_subcommand(
      "quad-field", "By(z) through the example quadrupole and its effective length");
  quadField->add_option("--x-mm", quad.x_mm, "x of the line, mm")->capture_default_str();
  quadField->add_option("--y-mm", quad.y_mm, "y of the line, mm")->capture_default_str();
  quadField->add_option("--from", quad.from_m, "first z, m")->capture_default_str();
  quadField->add_option("--to", quad.to_m, "last z, m")->capture_default_str();
  quadField->add_option("--step", quad.step_m, "z step, m")->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err);
  }
  if (quadField->parsed()) return QuadField(quad, out, err);
  return 0;
}

} // namespace pelmora
