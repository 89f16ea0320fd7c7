"""Demonstration: ``python -m orvosolver``.

Two solves with ``orvosolver.minimize``, the interface to start with: a
bound-constrained problem (L-BFGS-B) and a problem with general constraints
(the augmented Lagrangian method).  Each prints the call, the result and the
known solution.
"""

import textwrap

import numpy as np

from orvosolver import minimize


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
def hs71(x):
    s = x[0] + x[1] + x[2]
    f = x[0] * x[3] * s + x[2]
    g = np.array([x[3] * (s + x[0]), x[0] * x[3], x[0] * x[3] + 1.0, x[0] * s])
    return float(f), g


HS71_CONSTRAINTS = [
    # "ineq" means fun(x) >= 0, "eq" means fun(x) = 0; jac is the gradient.
    {"type": "ineq", "fun": lambda x: np.prod(x) - 25.0, "jac": lambda x: np.prod(x) / x},
    {"type": "eq", "fun": lambda x: x @ x - 40.0, "jac": lambda x: 2.0 * x},
]


def show(title, call, result, known):
    print(title)
    print(textwrap.indent(call, "  >>> "))
    print(textwrap.indent(repr(result), "  "))
    print(f"  known solution: {known}")
    print()


def main():
    np.set_printoptions(precision=8, suppress=True)
    results = []

    result = minimize(rosenbrock, [-1.2, 1.0, -1.2, 1.0], jac=True,
                      bounds=[(None, 0.5), (None, None), (None, 0.5), (None, None)])
    show("L-BFGS-B: Rosenbrock in 4 variables with x1 <= 0.5 and x3 <= 0.5",
         "minimize(rosenbrock, [-1.2, 1.0, -1.2, 1.0], jac=True,\n"
         "         bounds=[(None, 0.5), (None, None), (None, 0.5), (None, None)])",
         result, "x = [0.5 0.25 0.5 0.25], f = 0.5")
    results.append(result)

    result = minimize(hs71, [1.0, 5.0, 5.0, 1.0], jac=True, bounds=[(1.0, 5.0)] * 4,
                      constraints=HS71_CONSTRAINTS)
    show("Augmented Lagrangian: Hock & Schittkowski problem 71",
         "minimize(hs71, [1.0, 5.0, 5.0, 1.0], jac=True, bounds=[(1.0, 5.0)] * 4,\n"
         "         constraints=HS71_CONSTRAINTS)",
         result, "x = [1 4.7429994 3.8211503 1.3794082], f = 17.0140173")
    results.append(result)

    converged = sum(r.success for r in results)
    print(f"{converged} of {len(results)} solves converged.")
    return 0 if converged == len(results) else 1


if __name__ == "__main__":
    raise SystemExit(main())
