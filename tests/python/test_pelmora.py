"""The Python module against the command-line program: the same computations give the same
numbers, bit for bit; bad input raises clear exceptions; Ctrl-C ends a long run."""

import json
import os
import stat
import signal
import subprocess
import tempfile
import threading

import numpy as np
import pytest

import pelmora

BINARY = os.environ.get("PELMORA_BINARY", "pelmora")
EXAMPLES = ["triplet", "doublet"]


@pytest.fixture(autouse=True)
def fresh_home(monkeypatch, tmp_path):
    # The command-line program then starts from the default ray settings, as the module does.
    monkeypatch.setenv("PELMORA_HOME", str(tmp_path / "home"))


def cli(*args):
    done = subprocess.run([BINARY, *map(str, args)], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(params=EXAMPLES)
def example(request):
    return pelmora.example_path(request.param)


def test_a_system_reads_and_writes(tmp_path):
    system = pelmora.System(pelmora.example_path("triplet"))
    names = [e.name for e in system.elements]
    assert names[0] == "SOU1" and "SCR9" in names
    lenses = [e for e in system.elements if e.kind == "magnetic multipole"]
    assert len(lenses) == 3 and lenses[0].centre == 6.5 and lenses[0].length == 0.1
    assert system.ion["A"] == 1 and system.energy == 3.0
    copy = tmp_path / "copy.pvsx"
    system.save(str(copy))
    again = pelmora.System(str(copy))
    assert [(e.name, e.centre, e.excitation) for e in again.elements] == [
        (e.name, e.centre, e.excitation) for e in system.elements
    ]


def test_elements_are_the_info_grids():
    path = pelmora.example_path("triplet")
    grid = cli("info", path, "--json")["grid"]
    elements = pelmora.System(path).elements
    assert len(elements) == len(grid) - 1
    for element, row in zip(elements, grid[1:]):
        assert str(element.number) == row[0] and element.name == row[1]
        # The source's row shows its energy where the others show their centre.
        assert row[3] == (f"{pelmora.System(path).energy:.6f} MeV" if element.kind == "source" else f"{element.centre:.6f}")
        if element.kind.endswith("multipole"):
            assert f"{element.strength:.8f}" == row[4] and f"{element.excitation:.8f}" == row[5]
    # An element keeps its system alive.
    lens = pelmora.System(path).element(5)
    assert lens.name == "MQU5" and lens.kind == "magnetic multipole"
    with pytest.raises(KeyError):
        pelmora.System(path).element(42)


def test_commands_change_the_system_and_refusals_raise():
    system = pelmora.System(pelmora.example_path("triplet"))
    system.command("EXC5=0.2")
    assert system.element(5).excitation == 0.2
    assert system.element(5).strength != 0
    with pytest.raises(pelmora.CommandError, match=r"^\? Unrecognised command$"):
        system.command("FROBNICATE5=1")
    with pytest.raises(pelmora.CommandError, match=r"^\? Element 77 is outside the system \(elements 1 to 9\)$"):
        system.command("EXC77=0.2")
    with pytest.raises(pelmora.CommandError, match="console command"):
        system.command("TRACE")
    # A value the dictionary's limits refuse changes nothing and raises with the program's line.
    with pytest.raises(pelmora.CommandError, match=r"^\? Strength k of MQU5: .* nothing changed$"):
        system.command("K5=1e9")
    assert system.element(5).excitation == 0.2
    with pytest.raises(pelmora.CommandError, match=r"\? K not defined for TUBE7"):
        system.command("K7=1")


def test_field_arrays_are_the_single_points(example):
    system = pelmora.System(example)
    z = np.linspace(0, 7, 701)
    points = np.column_stack([np.full_like(z, 1e-3), np.full_like(z, -5e-4), z])
    b, e = system.field(points)
    assert b.shape == (701, 3) and e.shape == (701, 3)
    for i in (0, 350, 650, 700):
        b1, e1 = system.field(points[i : i + 1])
        assert np.array_equal(b1[0], b[i]) and np.array_equal(e1[0], e[i])
    assert np.abs(b).max() + np.abs(e).max() > 0
    with pytest.raises(ValueError, match=r"\(N, 3\)"):
        system.field(np.zeros((4, 2)))
    with pytest.raises(ValueError, match="finite"):
        system.field(np.array([[0.0, 0.0, np.nan]]))


def test_fields_are_physical():
    # A magnetic quadrupole of positive pole-tip field reads By = +Exc at (R, 0), as a Hall probe
    # in the magnet does: Q1 of the triplet has R = 5 mm.
    system = pelmora.System(pelmora.example_path("triplet"))
    q1 = next(e for e in system.elements if e.number == 5)
    b, _ = system.field(np.array([[5e-3, 0, q1.centre], [1e-3, 0, q1.centre]]))
    assert q1.excitation > 0
    assert b[0, 1] == pytest.approx(q1.excitation, rel=1e-12)
    assert b[1, 1] == pytest.approx(q1.excitation / 5, rel=1e-12)


@pytest.mark.parametrize("integrator", ["abm", "gbs"])
def test_one_ray_is_the_command_lines(example, integrator):
    system = pelmora.System(example)
    record, result = system.ray(3, -2, 0.02, 0.01, 0.1, integrator=integrator)
    expected = cli("ray", example, "3,-2,0.02,0.01,0.1", "--json", "--integrator", integrator)
    assert result == expected["result"] == 0
    for key in ("x", "y", "th", "ph", "dpp", "z"):
        assert record[key] == expected["record"][key], key
    assert record["calls"] == expected["calls"]


def test_rays_outside_a_bore_are_reported_as_on_the_command_line(tmp_path):
    triplet = pelmora.example_path("triplet")
    system = pelmora.System(triplet)
    # 0.7 mr leaves the 5 mm bore of the second lens; the command line names it too.
    with pytest.warns(pelmora.PhysicsWarning, match="outside the bore of MQU6"):
        record, result = system.ray(0, 0, 0.7, 0)
    assert result == 0 and record["outsideBore"] == "MQU6"
    assert record["outsideBore"] == cli("ray", triplet, "0,0,0.7,0", "--json")["outsideBore"]
    record, _ = system.ray(0, 0, 0.1, 0)
    assert record["outsideBore"] is None
    # A run of wide rays: the same count as the command line's.
    expected = cli("trace", triplet, "-n", 200, "--seed", 2, "--source-divergence", 1.6, 1.6, "--json",
                   "--no-progress", "--threads", 1)
    assert expected["raysOutsideBore"] > 0
    with pytest.warns(pelmora.PhysicsWarning, match="rays passed outside the bore"):
        screens = system.trace(n=200, seed=2, source_divergence=(1.6, 1.6), threads=2)
    assert screens["raysOutsideBore"] == expected["raysOutsideBore"]


def test_values_that_cannot_be_are_refused(tmp_path):
    system = pelmora.System(pelmora.example_path("triplet"))
    with pytest.raises(pelmora.CommandError, match="the design length of a lens must be above 0 m"):
        system.command("LENGTH5=0")
    # A file with a number that is no number, or a value that cannot be, does not load.
    text = open(pelmora.example_path("triplet")).read()
    bad = tmp_path / "bad.pvsx"
    bad.write_text(text.replace("<x09>3</x09>", "<x09>-3</x09>", 1))
    with pytest.raises(pelmora.Error, match=r"element 1 \(.*\): v\[9\] is -3 MeV: the source energy E0 must be above 0"):
        pelmora.System(str(bad))


def test_absurd_rays_and_thread_counts_are_refused():
    system = pelmora.System(pelmora.example_path("triplet"))
    with pytest.raises(ValueError, match="a position beyond 1 m"):
        system.ray(1e308)
    with pytest.raises(ValueError, match="threads 1000000: 0 \\(every core\\) to"):
        system.trace(n=5, threads=10**6)


def test_paths_may_be_pathlike_and_points_must_be_real(tmp_path):
    import pathlib
    system = pelmora.System(pathlib.Path(pelmora.example_path("triplet")))
    system.save(tmp_path / "copy.pvsx")
    assert pelmora.System(tmp_path / "copy.pvsx").description == system.description
    with pytest.raises(ValueError, match="points must be real numbers, not complex"):
        system.field(np.array([[1e-3, 0, 6.5 + 1j]]))


def test_a_failed_save_gives_the_reason(tmp_path):
    system = pelmora.System(pelmora.example_path("triplet"))
    with pytest.raises(pelmora.Error, match="^cannot write /proc/x.pvsx: "):
        system.save("/proc/x.pvsx")


def test_latin1_descriptions_are_read_as_such(tmp_path):
    text = open(pelmora.example_path("triplet"), "rb").read()
    start = text.index(b"<Descr>") + len(b"<Descr>")
    legacy = text[:start] + b"Linse \xd8 5 mm" + text[text.index(b"</Descr>", start):]
    path = tmp_path / "latin1.pvsx"
    path.write_bytes(legacy)
    assert pelmora.System(str(path)).description == "Linse \u00d8 5 mm"


def test_a_save_never_replaces_what_is_not_a_regular_file(tmp_path):
    system = pelmora.System(pelmora.example_path("triplet"))
    fifo = tmp_path / "system.pvsx"
    os.mkfifo(fifo)
    with pytest.raises(pelmora.Error, match="is a FIFO, not a regular file"):
        system.save(str(fifo))
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)


def test_fringe_joins_are_reported_and_smoothed():
    system = pelmora.System(pelmora.example_path("doublet"))
    joins = system.fringe_joins()
    assert [j["name"] for j in joins] == ["EQU5", "EQU7"]
    assert joins[0]["slope"][0] == pytest.approx(-3 / (1 + np.exp(-0.2)), rel=1e-12)
    before = joins[0]["edge_ray_energy_eV"]
    assert abs(before) > 20
    report = system.smooth_fringes()
    assert report["smoothed"] == 4 and any("x|th^3" in line for line in report["changes"])
    after = system.fringe_joins()
    assert after[0]["slope"] == (0.0, 0.0)
    assert abs(after[0]["edge_ray_energy_eV"]) < abs(before) / 20
    assert system.smooth_fringes()["smoothed"] == 0


def test_a_solver_that_gives_up_is_reported():
    system = pelmora.System(pelmora.example_path("triplet"))
    with pytest.warns(pelmora.PhysicsWarning, match=r"the solver failed \(result 1\).*100 field calls \(max_calls"):
        record, result = system.ray(1, 1, 0.01, max_calls=100)
    assert result == 1 and record["z"] == 0.001  # the object slit, the last stop it reached
    with pytest.warns(pelmora.PhysicsWarning, match="11 rays failed before the last plane"):
        screens = system.trace(n=10, max_calls=100)
    assert screens["raysFailed"] == 11
    with pytest.warns(pelmora.PhysicsWarning, match="did not reach both planes"):
        m = system.matrix(0, 6.95, max_calls=100)
    assert m["status"] == -5


def test_a_trace_run_is_the_command_lines(example, tmp_path):
    system = pelmora.System(example)
    screens = system.trace(n=300, seed=4, volume=True, slits=True, tubes=True, threads=2)
    expected = cli("trace", example, "-n", 300, "--seed", 4, "--volume", "--slits", "--tubes", "--json",
                   "--no-progress", "--threads", 1, "--csv", tmp_path / "csv")
    assert len(screens) == len(expected["screens"])
    for page in expected["screens"]:
        screen = screens[page["number"]]
        assert screen.name == page["label"] and screen.z == page["z"]
        assert len(screen.hits) == page["hits"]
        for coord in ("x", "y", "th", "ph", "dpp"):
            for stat in ("mean", "fwhm", "max", "min", "range"):
                assert screen.summary[coord][stat] == page["summary"][coord][stat], (coord, stat)
        # The hits in ray order, the reference ray first.
        assert screen.hits["index"][0] == -1
        assert np.all(np.diff(screen.hits["index"]) > 0)


def test_run_options_mean_what_they_mean_on_the_command_line():
    system = pelmora.System(pelmora.example_path("triplet"))
    # A stepped run without a source takes the elliptical source's volume, as `pelmora trace --mode stepped`.
    stepped = system.trace(mode="stepped", n=10)[9]
    expected = cli("trace", pelmora.example_path("triplet"), "--mode", "stepped", "-n", 10, "--json", "--no-progress")
    assert len(stepped.hits) == expected["screens"][0]["hits"]
    assert stepped.summary["x"]["fwhm"] == expected["screens"][0]["summary"]["x"]["fwhm"]
    with pytest.raises(ValueError, match="elliptical source"):
        system.trace(mode="stepped", source="rect")
    single = system.trace(mode="single", ray=[1, 0.5, 0.002, -0.001, 0.0])[9]
    record, _ = system.ray(1, 0.5, 0.002, -0.001)
    assert single.hits["x"][0] == record["x"] and single.hits["index"][0] == 0
    with pytest.raises(ValueError, match="source_width"):
        system.trace(source_width=(-1, 2))


def test_given_rays_are_traced_as_given():
    system = pelmora.System(pelmora.example_path("triplet"))
    rays = np.array([[1.0, 0.5, 0.002, -0.001, 0.0], [-2.0, 1.0, 0.01, 0.0, 0.1], [0.0, 0.0, 0.0, 0.02, -0.1]])
    screen = system.trace(rays)[9]
    assert list(screen.hits["index"]) == [-1, 0, 1, 2]
    for i, ray in enumerate(rays):
        record, result = system.ray(*ray)
        assert result == 0
        assert screen.hits["x"][i + 1] == pytest.approx(record["x"], abs=1e-12)
        assert screen.hits["th"][i + 1] == pytest.approx(record["th"], abs=1e-12)
    with pytest.raises(ValueError, match=r"\(N, 5\)"):
        system.trace(np.zeros((3, 4)))
    with pytest.raises(ValueError, match="finite"):
        system.trace(np.array([[0.0, np.inf, 0, 0, 0]]))


def test_matrix_planes_and_fit_are_the_command_lines(example):
    system = pelmora.System(example)
    matrix = system.matrix(1.0, 6.95 if "Triplet" in example else 3.35)
    z2 = "6.95" if "Triplet" in example else "3.35"
    expected = cli("matrix", example, "--from", 1, "--to", z2, "--json")
    for plane in ("x", "y"):
        got = matrix[plane]
        assert [got[0, 0], got[0, 1], got[1, 0], got[1, 1]] == [expected[plane][k] for k in "ABCD"]
    assert matrix["planes"]["Hx1"] == expected["planes"]["Hx1"]
    assert system.planes() == cli("planes", example, "--json")
    fit = system.genfit([("TH1", 5, 0.2, 0.0), ("PH1", 3, 0.2, 0.0)])
    expected = cli("genfit", example, "--var", "TH1,5,0.2,0", "--var", "PH1,3,0.2,0", "--json", "--no-progress")
    assert fit["rays"] == expected["rays"] == 15
    assert fit["labels"] == [t["label"] for t in expected["terms"]]
    assert fit["exponents"].tolist() == [t["exponents"] for t in expected["terms"]]
    assert fit["coefficients"].tolist() == [[t[c] for c in ("x", "y", "th", "ph")] for t in expected["terms"]]


def test_bad_input_raises_the_programs_words():
    with pytest.raises(pelmora.Error, match="nonexistent"):
        pelmora.System("/nonexistent/system.pvsx")
    system = pelmora.System(pelmora.example_path("triplet"))
    with pytest.raises(ValueError, match="integrator"):
        system.ray(integrator="rk4")
    with pytest.raises(ValueError, match="finite"):
        system.ray(float("nan"))
    with pytest.raises(ValueError, match="mode"):
        system.trace(mode="sideways")
    with pytest.raises(ValueError, match="units"):
        system.matrix(0, 1, units="furlongs")
    with pytest.raises(ValueError, match="variable"):
        system.genfit([("TH1", 1, 0.2, 0.0)])
    with pytest.raises(ValueError, match="accuracies"):
        system.ray(abs_acc=-1)
    with pytest.raises(ValueError, match="examples"):
        pelmora.example_path("pentuplet")


def test_ctrl_c_ends_a_long_trace_and_keeps_its_hits():
    system = pelmora.System(pelmora.example_path("triplet"))
    timer = threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
    with pytest.raises(KeyboardInterrupt):
        timer.start()
        system.trace(n=2_000_000, seed=1, threads=2)
    timer.join()
    hits = system.last_trace[9].hits
    assert 1 < len(hits) < 2_000_001
    assert np.all(np.diff(hits["index"]) > 0)


def test_the_optimiser_is_the_command_lines_and_leaves_the_optimum(tmp_path):
    system = pelmora.System(pelmora.example_path("triplet"))
    system.command("EXC6*1.03")
    detuned = tmp_path / "detuned.pvsx"
    system.save(str(detuned))
    options = dict(goal="X fwhm", shape="ellipt", rays=8, diam=5, div=0.01, range="narrow", accuracy="high")
    result = system.optimise(["EXC6"], **options)
    expected = cli("optimise", detuned, "--param", "exc6", "--goal", "X fwhm", "--shape", "ellipt", "--rays", 8,
                   "--diam", 5, "--div", 0.01, "--range", "narrow", "--accuracy", "high", "--json",
                   "--out", tmp_path / "out.pvsx")
    assert result["outcome"] == expected["outcome"] == "converged"
    assert result["finalValue"] == expected["finalValue"]
    assert result["parameters"][0]["value"] == expected["parameters"][0]["value"]
    assert system.element(6).excitation == result["parameters"][0]["value"]
    with pytest.raises(ValueError, match="goal"):
        system.optimise(["EXC6"], goal="brightness")
