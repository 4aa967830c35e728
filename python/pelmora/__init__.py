"""Pelmora from Python: ion-optical systems, their fields, rays, trace runs, transfer matrices and
aberration fits, with numpy arrays.

Units are the program's: positions along the beam (z) in m, transverse ray positions in um,
angles in mr, dp/p in %, fields in T and V/m.

    import pelmora
    system = pelmora.System(pelmora.example_path("triplet"))
    screens = system.trace(n=2000, seed=1, volume=True)
"""

import os as _os

from . import _pelmora

_pelmora._set_data_folder(_os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "data"))

from ._pelmora import CommandError, Element, Error, PhysicsWarning, Screen, System, example_path  # noqa: E402

__all__ = ["System", "Element", "Screen", "Error", "CommandError", "PhysicsWarning", "example_path"]
