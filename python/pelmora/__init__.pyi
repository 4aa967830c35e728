"""Type stubs of the pelmora module (units in the docstrings)."""

import os
from typing import Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

class Error(RuntimeError):
    """A failure reported in the program's own words."""

class CommandError(Error):
    """A command the command language refuses; the text is the program's "? ..." line."""

class PhysicsWarning(UserWarning):
    """What the command line prints as a note: a ray or rays that passed outside a lens's bore
    (fringes included), where the field model does not hold, or whose solver gave up (result 1)."""

def example_path(name: str = "triplet") -> str:
    """The path of a shipped example system: "triplet", "quadruplet" or "doublet"."""

class Element:
    """A live view of one element of a system."""
    @property
    def number(self) -> int: ...
    @property
    def name(self) -> str:
        """Kind short name and number, e.g. "MQU5"."""
    @property
    def kind(self) -> str:
        """source, slit, magnetic multipole, electrostatic multipole, screen, tube, link or undefined."""
    @property
    def centre(self) -> float:
        """Centre on the axis, m."""
    @property
    def length(self) -> float:
        """Design length, m."""
    @property
    def radius(self) -> float:
        """Design radius, mm."""
    @property
    def excitation(self) -> float:
        """Pole-tip field (T) or voltage (kV) of a multipole; 0 for other kinds."""
    @property
    def strength(self) -> float:
        """Focusing strength k of a multipole (1/m^2 for a quadrupole)."""
    @property
    def description(self) -> str: ...

class Screen:
    """One screen's part of a trace run."""
    @property
    def number(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def z(self) -> float:
        """Position, m."""
    @property
    def hits(self) -> np.ndarray:
        """Structured array in ray order: x, y (um), th, ph (mr), dpp (%), z (m), index (int32; -1 for
        the reference ray)."""
    @property
    def summary(self) -> dict:
        """Per coordinate (x, y, th, ph, dpp) mean, fwhm, max, min, range; ratioSpan_um_per_mr;
        withinSquare_pct (half-sides 0.05, 0.5 and 5 um). Empty without hits."""

class System:
    """An ion-optical system read from a file of any generation (.pvsx XML or the legacy binary)."""
    def __init__(self, path: Union[str, os.PathLike]) -> None: ...
    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the system as XML."""
    @property
    def path(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def elements(self) -> list[Element]:
        """The elements in number order."""
    def element(self, number: int) -> Element: ...
    def command(self, text: str) -> str:
        """One line of the command language on the elements ("EXC3=0.25", "Z2+0.01"); returns what it
        prints, raises CommandError with the program's "? ..." text."""
    @property
    def ion(self) -> dict:
        """A, Z, Q and mass_kg of the source's ion."""
    @property
    def energy(self) -> float:
        """Source energy, MeV."""
    @property
    def last_trace(self) -> Optional[dict]:
        """The last trace run's screens; kept when Ctrl-C ends a run."""
    def field(self, points: npt.ArrayLike) -> Tuple[np.ndarray, np.ndarray]:
        """B (T) and E (V/m) as (N, 3) arrays at an (N, 3) array of laboratory points x, y, z (m)."""
    def ray(self, x: float = 0.0, y: float = 0.0, th: float = 0.0, ph: float = 0.0, dpp: float = 0.0, *,
            target: Optional[float] = None, abs_acc: Optional[float] = None, rel_acc: Optional[float] = None,
            max_step: Optional[float] = None, max_calls: Optional[int] = None, integrator: str = "abm",
            slits: bool = False, tubes: bool = False) -> Tuple[dict, int]:
        """One ray (x, y um; th, ph mr; dpp %): (its record at the last stop it reached, with "calls"
        and "outsideBore" (the first lens whose bore it left, or None; a PhysicsWarning says so), the result: 0 done, 1 solver failed, 2 slit, 3 tube, 4 speed of light). target (m) is the last
        plane; integrator "abm" (Adams-Bashforth-Moulton) or "gbs" (extrapolation)."""
    def trace(self, rays: Optional[npt.ArrayLike] = None, *, mode: str = "random", source: Optional[str] = None,
              volume: Optional[bool] = None, energy: str = "mono", n: int = 100, ray: Optional[Sequence[float]] = None,
              convolute: bool = False, second_slit: Optional[int] = None, slits: bool = False,
              tubes: bool = False, ripple: bool = False, source_width: Optional[Tuple[float, float]] = None,
              source_divergence: Optional[Tuple[float, float]] = None,
              energy_spread: Optional[Tuple[float, float]] = None, seed: Optional[int] = None, threads: int = 0,
              abs_acc: Optional[float] = None, rel_acc: Optional[float] = None, max_step: Optional[float] = None,
              max_calls: Optional[int] = None, integrator: str = "abm") -> dict[int, Screen]:
        """A trace run as `pelmora trace` makes it, from the program's default settings: {element number:
        Screen}, and "raysOutsideBore" (a count, with a PhysicsWarning) when rays left a lens's bore,
        "raysFailed" (with a PhysicsWarning) when the solver gave up on rays (max_calls, abs_acc, rel_acc). rays: an (N, 5) array of x, y (um), th, ph (mr), dpp (%). mode single|stepped|random,
        source rect|ellipt|gauss|two-slits (rect when not given; a stepped run takes the elliptical
        source's volume), volume (the source's volume, else its surface), energy mono|rect|gauss; source_width (um), source_divergence
        (mr) and energy_spread (keV, %) for this run only; threads 0: every core (the run is the same for
        any number). Ctrl-C raises KeyboardInterrupt after the rays in progress; last_trace keeps the hits."""
    def matrix(self, z1: float, z2: float, *, units: str = "um-mr", abs_acc: Optional[float] = None,
               rel_acc: Optional[float] = None, max_step: Optional[float] = None,
               max_calls: Optional[int] = None, integrator: str = "abm") -> dict:
        """First-order matrices from z1 to z2 (m): status, units, x and y as [[A, B], [C, D]] (um-mr: B
        um/mr, C mr/um; m-rad: B m/rad, C rad/m), detX, detY and the principal planes (valid, Hx1, Hx2,
        Hy1, Hy2 in m)."""
    def fringe_joins(self) -> list[dict]:
        """Each multipole component's joins with its lens's body: element, name, component, slope
        (entrance, exit: the fringe factor's slope per bore radius, 0 when smooth) and, for an
        electrostatic lens, edge_ray_energy_eV (the energy a ray at 0.9 R gains across it; 0 for a
        conservative field)."""
    def smooth_fringes(self) -> dict:
        """Refits every join that is not smooth, keeping each end's field integral and first
        moment: {"smoothed": ends refitted, "joins": lines, "changes": the matrix and third-order
        aberrations at the last screen before and after}."""
    def planes(self, *, abs_acc: Optional[float] = None, rel_acc: Optional[float] = None,
               max_step: Optional[float] = None, max_calls: Optional[int] = None,
               integrator: str = "abm") -> dict:
        """The principal planes of the lens section: X0, X1, Y0, Y1 (m)."""
    def genfit(self, variables: Sequence[Tuple[Union[str, int, float], ...]], *, screen: Optional[int] = None,
               descr: str = "", threads: int = 0, abs_acc: Optional[float] = None,
               rel_acc: Optional[float] = None, max_step: Optional[float] = None,
               max_calls: Optional[int] = None, integrator: str = "abm") -> dict:
        """Aberration coefficients by an exact fit over a grid of rays. variables: (name, steps, range, mean[,
        max_order]), e.g. ("TH1", 5, 0.2, 0.0) (start coordinates X1, Y1 um, TH1, PH1 mr, DE1 %, or an
        element parameter). Returns rays, order_limit, labels, exponents (terms x variables, int) and
        coefficients (terms x 4: x, y um; th, ph mr). The system is left as it was."""
    def optimise(self, params: Sequence[str] = (), goal: str = "", *, screen: Optional[int] = None,
                 condition: str = "", target: Sequence[float] = (), rays: Optional[int] = None, select: str = "",
                 shape: str = "", diam: Optional[float] = None, div: Optional[float] = None, range: str = "",
                 accuracy: str = "", sensitivity: str = "", max_it: Optional[int] = None,
                 descr: Optional[str] = None, seed: Optional[int] = None, threads: int = 0,
                 abs_acc: Optional[float] = None, rel_acc: Optional[float] = None,
                 max_step: Optional[float] = None, max_calls: Optional[int] = None,
                 integrator: str = "abm") -> dict:
        """Varies the parameters (e.g. "EXC6") until the goal ("X fwhm", or its index 0..14) on a screen is
        met, as `pelmora optimise` does, from the system's current set-up (condition minimised|maximised|
        equal, select step|rand, shape rect|ellipt, diam um, div mr, range wide|normal|narrow, accuracy and
        sensitivity low|normal|high). Leaves the system at the optimum; returns outcome, goal, condition,
        screen, calls, finalValue, parameters (name, start, value), raySet and notes. Ctrl-C raises
        KeyboardInterrupt with the system at the best point found."""
