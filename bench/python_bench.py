#!/usr/bin/env python3
"""The Python module's costs: System.field on 10^6 points, and a trace run through the module
against the same run of the command-line program (the module should add nothing per ray).

    PYTHONPATH=build/release/python python3 bench/python_bench.py build/release/bin/pelmora
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import pelmora


def timed(what, call, repeat=3):
    best = min(_once(call) for _ in range(repeat))
    print(f"{what}: {best:.3f} s")
    return best


def _once(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main(binary):
    path = pelmora.example_path("triplet")
    system = pelmora.System(path)
    rng = np.random.default_rng(1)
    points = np.column_stack([rng.uniform(-2e-3, 2e-3, 10**6), rng.uniform(-2e-3, 2e-3, 10**6),
                              rng.uniform(6.4, 6.85, 10**6)])
    field = timed("System.field, 10^6 points", lambda: system.field(points))
    print(f"  {field / 1e6 * 1e9:.0f} ns per point")
    n = 20000
    args = ["-n", str(n), "--seed", "1", "--volume", "--threads", "1"]
    module = timed(f"System.trace, {n} rays, 1 thread",
                   lambda: system.trace(n=n, seed=1, volume=True, threads=1), repeat=2)
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, PELMORA_HOME=home)
        cli = timed(f"pelmora trace, {n} rays, 1 thread",
                    lambda: subprocess.run([binary, "trace", path, *args, "--no-progress", "--json"], env=env,
                                           stdout=subprocess.DEVNULL, check=True), repeat=2)
    print(f"  module / command line: {module / cli:.3f}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "pelmora")
