"""The installed package's types: mypy --strict accepts a typed program that
uses the public API, and finds the mistakes in one that misuses it (so the
types it saw were real, not Any)."""

import pathlib
import re
import subprocess
import sys

import pytest

pytest.importorskip("mypy")

HERE = pathlib.Path(__file__).resolve().parent

MISUSE = '''\
import numpy as np
from numpy.typing import NDArray
from orvosolver import minimize
from orvosolver.pyorvo import Orvo
from orvosolver._core import solve_bounded

def fg(x: NDArray[np.float64]) -> tuple[float, NDArray[np.float64]]:
    return float(x @ x), 2.0 * x

def c(x: NDArray[np.float64]) -> NDArray[np.float64]:
    return x

def p(x: NDArray[np.float64], v: NDArray[np.float64]) -> NDArray[np.float64]:
    return v

z = np.zeros(1)
message: int = minimize(fg, [1.0]).message  # wrong: a str
Orvo().solve_unconstrained(fg, z, z, z, 1e-8, 5, 100)  # wrong: verbose missing
x, f = Orvo().solve_constrained(fg, z, z, z, z, c, p, z, z, 1e-8, 1e-6, 5, 50, False)  # wrong
Orvo().solve_constrained(fg, z, z, z, z, p, c, z, z, 1e-8, 1e-6, 5, 50, False)  # wrong: swapped
solve_bounded(fg, z, z, z, 5, {"pgtol": 1e-8})  # wrong: options are (preset, [(row, value)])
'''


def test_mypy_accepts_the_typed_example_and_catches_misuse(tmp_path):
    misuse = tmp_path / "misuse.py"
    misuse.write_text(MISUSE)
    # mypy reads the installed package, with its stubs and py.typed.
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         "--no-error-summary", str(HERE / "typed_example.py"), str(misuse)],
        capture_output=True, text=True, timeout=300)
    errors = [line for line in run.stdout.splitlines() if ": error:" in line]
    assert not [e for e in errors if "typed_example.py" in e], run.stdout
    found = {int(re.search(r"misuse\.py:(\d+):", e).group(1)) for e in errors}
    wrong = {number for number, line in enumerate(MISUSE.splitlines(), 1) if "# wrong" in line}
    assert found == wrong, run.stdout
