"""Demonstration: ``python -m orvosolver``.

Solves a bound-constrained problem with L-BFGS-B and a problem with general
constraints with the augmented Lagrangian method, and prints what was found
next to the known solutions.
"""

import numpy as np

from orvosolver.pyorvo import Orvo

STATUS = {
    0: "converged",
    1: "stopped without convergence",
    2: "objective unbounded below",
    3: "inconsistent bounds or no progress towards feasibility",
    4: "INF or NaN in the search direction",
    5: "INF or NaN at the start point",
    6: "stopped on request",
}


def rosenbrock(x):
    """Extended Rosenbrock function and its gradient."""
    x0, x1 = x[0::2], x[1::2]
    t1 = x1 - x0**2
    t2 = 1.0 - x0
    g = np.empty_like(x)
    g[0::2] = -400.0 * x0 * t1 - 2.0 * t2
    g[1::2] = 200.0 * t1
    return float(np.sum(100.0 * t1**2 + t2**2)), g


# Hock & Schittkowski problem 71:
#   min  x1 x4 (x1 + x2 + x3) + x3
#   s.t. x1 x2 x3 x4 >= 25,  x1^2 + x2^2 + x3^2 + x4^2 = 40,  1 <= x <= 5.
def hs71_objective(x):
    s = x[0] + x[1] + x[2]
    f = x[0] * x[3] * s + x[2]
    g = np.array([x[3] * (s + x[0]), x[0] * x[3], x[0] * x[3] + 1.0, x[0] * s])
    return f, g


def hs71_constraints(x):
    return np.array([np.prod(x), x @ x])


def hs71_jacobian_transpose(x, v):
    # Row 1 of the Jacobian is prod(x) / x_j, row 2 is 2 x_j.
    return (np.prod(x) / x) * v[0] + 2.0 * x * v[1]


def show(label, value):
    print(f"  {label:<22}{value}")


def main():
    np.set_printoptions(precision=8, suppress=True)
    orvo = Orvo()

    print("L-BFGS-B: Rosenbrock in 4 variables with x1 <= 0.5 and x3 <= 0.5")
    n = 4
    x0 = np.tile([-1.2, 1.0], n // 2)
    lb = np.full(n, -np.inf)
    ub = np.array([0.5, np.inf, 0.5, np.inf])
    x, f, pg, status, iterations, nfev = orvo.solve_unconstrained(
        rosenbrock, x0, lb, ub, 1e-8, 5, 1000, False)
    show("x", x)
    show("f", f)
    show("projected gradient", pg)
    show("status", f"{status} ({STATUS.get(status, 'unknown')})")
    show("iterations", iterations)
    show("evaluations", nfev)
    show("known solution", "x = [0.5 0.25 0.5 0.25], f = 0.5")

    print()
    print("Augmented Lagrangian: Hock & Schittkowski problem 71")
    x, y, f, pg, complementarity, status, outer, nfev, inner = orvo.solve_constrained(
        hs71_objective, np.array([1.0, 5.0, 5.0, 1.0]), np.ones(4), np.full(4, 5.0),
        np.zeros(2), hs71_constraints, hs71_jacobian_transpose,
        np.array([25.0, 40.0]), np.array([np.inf, 40.0]), 1e-8, 1e-6, 5, 100, False)
    show("x", x)
    show("multipliers y", y)
    show("f", f)
    show("constraints c(x)", hs71_constraints(x))
    show("complementarity", complementarity)
    show("status", f"{status} ({STATUS.get(status, 'unknown')})")
    show("outer iterations", outer)
    show("inner iterations", inner)
    show("evaluations", nfev)
    show("known solution", "x = [1 4.7429994 3.8211503 1.3794082], f = 17.0140173")


if __name__ == "__main__":
    main()
