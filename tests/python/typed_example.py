"""The public API as a typed program would use it; test_typing checks it with
mypy --strict against the installed package."""

from typing import List, Optional, Tuple

import numpy as np
from numpy.typing import NDArray

import orvosolver
from orvosolver import OptimizeResult, minimize, solve_many
from orvosolver.pyorvo import Orvo

Vector = NDArray[np.float64]


def rosenbrock(x: Vector) -> Tuple[float, Vector]:
    t = x[1] - x[0] ** 2
    g = np.array([-400.0 * x[0] * t - 2.0 * (1.0 - x[0]), 200.0 * t])
    return float(100.0 * t**2 + (1.0 - x[0]) ** 2), g


def circle(x: Vector) -> Vector:
    return np.array([x @ x - 1.0])


def circle_jac(x: Vector) -> Vector:
    return 2.0 * x.reshape(1, -1)


def report(intermediate_result: OptimizeResult) -> None:
    if intermediate_result.nit > 100:
        raise StopIteration


def solve() -> List[float]:
    result: OptimizeResult = minimize(
        rosenbrock, [-1.2, 1.0], jac=True, bounds=[(None, 0.5), (None, None)],
        constraints=[{"type": "ineq", "fun": circle, "jac": circle_jac}],
        tol=1e-8, options={"maxcor": 5, "maxiter": 100, "ctol": 1e-6}, callback=report)
    x: Vector = result.x
    f: float = result.fun
    iterations: int = result.nit + result.nit_outer
    message: str = result.message
    multipliers: Vector = result.multipliers
    ok: bool = result.success and result.status == 0 and result.maxcv < 1e-6

    many: List[OptimizeResult] = solve_many([np.zeros(2), np.ones(2)], rosenbrock,
                                              jac=True)
    values = [r.fun for r in many]

    low, high = np.full(2, -np.inf), np.array([0.5, np.inf])
    xo, fo, pg, status, nit, nfev = Orvo().solve_unconstrained(
        rosenbrock, np.array([-1.2, 1.0]), low, high, 1e-8, 5, 1000, False)
    constrained = Orvo().solve_constrained(
        rosenbrock, np.array([-1.2, 1.0]), low, high, np.zeros(1), circle,
        lambda x, v: circle_jac(x).T @ v, np.full(1, -np.inf), np.zeros(1), 1e-8, 1e-6, 5, 50,
        False)
    y: Vector = constrained[1]
    outer: int = constrained[6]
    version: Optional[str] = orvosolver.__version__
    return [f, float(x.sum()), float(iterations), float(len(message)), float(multipliers[0]),
            float(ok), *values, fo, float(pg[0] + xo[0] + status + nit + nfev), float(y[0]),
            float(outer), float(version is None)]


if __name__ == "__main__":
    print(solve())
