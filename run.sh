#!/usr/bin/env bash
# Builds the command-line program (when stale) and runs its main job on the example system: the
# system as a grid (pelmora info) and the magnetic field along the beam line through the
# quadrupole triplet (pelmora field-plot, at x = 500 um, y = 0), then the example quadrupole's
# By(z) at x = 1 mm with its effective length, a trace with spot images; then the desktop
# program on the example system when a display is there, otherwise its screenshot after a trace.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/bootstrap
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target pelmora pelmora-gui >/dev/null
bin=build/release/bin
example="$bin/Examples/MicroprobeTriplet.pvsx"
"$bin/pelmora" info "$example"
echo
"$bin/pelmora" field-plot "$example" --xy 500 0 | awk 'NR <= 4 || (NR - 4) % 25 == 0'
echo
"$bin/pelmora" quad-field --step 0.01
echo
mkdir -p build/run
"$bin/pelmora" trace "$example" --mode random --source rect --volume -n 10000 --seed 1 --no-slits --tubes \
  --png build/run --view x-y --view x-th --view y-ph --pixels 128
echo "Spot images: $(ls build/run/*.png | tr '\n' ' ')"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/pelmora-gui" "$example"
else
  QT_QPA_PLATFORM=offscreen "$bin/pelmora-gui" "$example" --size 1500x950 --command trace --tile \
    --screenshot build/run/main-window.png 2>/dev/null
  echo "Desktop program after a trace (no display here): build/run/main-window.png"
fi
