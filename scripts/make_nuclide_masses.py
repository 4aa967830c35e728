#!/usr/bin/python3
"""Writes data/NuclideMasses(2).csv from the NIST atomic masses (SRD 144, "Atomic Weights and
Isotopic Compositions with Relative Atomic Masses") as Debian's python3-qcelemental ships them.

Run with Debian's Python (apt-get install python3-qcelemental): /usr/bin/python3 scripts/make_nuclide_masses.py

Columns, one nuclide per line (the program reads "%d,%d,%lf,%lf,%lf,%lf"):
  1 mass number A
  2 atomic number Z
  3 mass excess, keV                      (the program stores it x 0.001)
  4 atomic mass, micro-u                  (the program's mass: x 1e-6 u)
  5 binding energy per nucleon, keV       (stored x 0.001)
  6 0                                     (stored, unused)
"""
import decimal
import os
import sys

import qcelemental

U_KEV = decimal.Decimal("931494.10242")      # atomic mass unit, keV (CODATA 2018)
M_H1 = decimal.Decimal("1.00782503223")      # 1H atomic mass, u
M_N = decimal.Decimal("1.00866491595")       # neutron mass, u (CODATA 2018)


def main():
    pt = qcelemental.periodictable
    rows = []
    seen = set()
    for label, a, mass in zip(pt.EA, pt.A, pt.mass):
        if not label[-1].isdigit() or label.startswith("X"):
            continue  # element entries, D, T and the dummy atom
        symbol = label.rstrip("0123456789")
        z = pt.to_Z(symbol)
        if (a, z) in seen:
            continue
        seen.add((a, z))
        m = decimal.Decimal(mass)
        excess = (m - a) * U_KEV
        binding = ((z * M_H1 + (a - z) * M_N - m) * U_KEV / a) if a > 0 else decimal.Decimal(0)
        micro = m * 1000000
        rows.append((a, z, excess, micro, binding))
    rows.sort(key=lambda r: (r[1], r[0]))
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "NuclideMasses(2).csv")
    with open(out, "w", newline="") as f:
        f.write("A,Z,mass excess (keV),atomic mass (micro-u),binding energy per nucleon (keV),0\r\n")
        for a, z, excess, micro, binding in rows:
            f.write("%d,%d,%.4f,%s,%.4f,0\r\n" % (a, z, excess, format(micro.normalize(), "f"), binding))
    print("wrote %d nuclides to %s" % (len(rows), os.path.normpath(out)), file=sys.stderr)


if __name__ == "__main__":
    main()
