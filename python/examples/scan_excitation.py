#!/usr/bin/env python3
"""Scans the excitation of the example triplet's middle lens around its focusing value, traces a
beam at each setting and plots the spot size (fwhm of x and y on the image screen) against it.

    PYTHONPATH=build/release/python python3 python/examples/scan_excitation.py [OUT.png]

Without matplotlib the table alone is printed."""

import sys

import numpy as np

import pelmora


def main(out="spot_scan.png"):
    system = pelmora.System(pelmora.example_path("triplet"))
    lens = system.element(6)
    nominal = lens.excitation
    rows = []
    for factor in np.linspace(0.998, 1.002, 9):
        system.command(f"EXC6={nominal * factor!r}")
        screen = system.trace(n=2000, seed=1, volume=True)[9]
        rows.append((lens.excitation, screen.summary["x"]["fwhm"], screen.summary["y"]["fwhm"]))
    system.command(f"EXC6={nominal!r}")
    print("   EXC6 (T)   x fwhm (um)   y fwhm (um)")
    for exc, fx, fy in rows:
        print(f"{exc:11.6f} {fx:13.4f} {fy:13.4f}")
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return 0
    exc, fx, fy = np.array(rows).T
    figure, axes = plt.subplots(figsize=(6, 4))
    axes.plot(exc, fx, "o-", label="x fwhm")
    axes.plot(exc, fy, "s-", label="y fwhm")
    axes.set_xlabel("Excitation of the middle lens, EXC6 (T)")
    axes.set_ylabel("Spot size on the image screen (um)")
    axes.set_title("3 MeV protons through the example triplet")
    axes.legend()
    figure.tight_layout()
    figure.savefig(out, dpi=120)
    print("Written to", out)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:2]))
