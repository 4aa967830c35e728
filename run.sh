#!/usr/bin/env bash
# Builds the command-line program (when stale) and runs its main job on the example: the field
# By(z) along x = 1 mm, y = 0 through the example quadrupole, and its effective length.
# Extra arguments go to the quad-field command (for example --step 0.001).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/bootstrap
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target pelmora >/dev/null
exec build/release/bin/pelmora quad-field "$@"
