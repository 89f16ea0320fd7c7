"""
The path of L-BFGS-B under a bound
==================================

Rosenbrock's function from the standard start (-1.2, 1), with the bound
``x0 <= 0.5`` cutting off its minimiser (1, 1).  A callback collects the
iterates; the plot shows them over the contours of f.  L-BFGS-B (Byrd, Lu,
Nocedal & Zhu 1995) reaches the bound, holds x0 there and finishes the
descent along it, at (0.5, 0.25).
"""

import matplotlib.pyplot as plt
import numpy as np

import orvosolver


def rosenbrock(x):
    """f and its gradient (jac=True below)."""
    f = 100.0 * (x[1] - x[0] ** 2) ** 2 + (1.0 - x[0]) ** 2
    g = np.array([-400.0 * x[0] * (x[1] - x[0] ** 2) - 2.0 * (1.0 - x[0]),
                  200.0 * (x[1] - x[0] ** 2)])
    return f, g


x0 = np.array([-1.2, 1.0])
path = [x0]


def record(intermediate_result):
    # Called after each iteration with the iterate and f there.
    path.append(intermediate_result.x)


result = orvosolver.minimize(rosenbrock, x0, jac=True, bounds=[(None, 0.5), (None, None)],
                             callback=record)
print(result.message)
print(f"x = {result.x}, f = {result.fun:.3g}, {result.nit} iterations, "
      f"{result.nfev} evaluations")

# %%
# The iterates over the contours of f; the shaded half-plane lies beyond the
# bound.

path = np.array(path)
X, Y = np.meshgrid(np.linspace(-1.6, 1.3, 300), np.linspace(-0.6, 1.8, 300))
F = 100.0 * (Y - X ** 2) ** 2 + (1.0 - X) ** 2

fig, ax = plt.subplots(figsize=(6.4, 4.8))
ax.contour(X, Y, F, levels=np.geomspace(0.05, 800, 16), cmap="viridis", linewidths=0.8)
ax.axvspan(0.5, 1.3, color="0.85", zorder=0)
ax.axvline(0.5, color="0.4", lw=1)
ax.plot(path[:, 0], path[:, 1], "o-", color="C3", ms=3.5, lw=1.2, label="iterates")
ax.plot(*x0, "s", color="k", label="start (-1.2, 1)")
ax.plot(*result.x, "*", color="C1", ms=14, label="solution (0.5, 0.25)")
ax.plot(1.0, 1.0, "x", color="k", ms=8, label="unconstrained minimiser (1, 1)")
ax.text(0.53, -0.45, "x0 > 0.5", color="0.3")
ax.set_xlabel("x0")
ax.set_ylabel("x1")
ax.set_title(f"L-BFGS-B on Rosenbrock with x0 <= 0.5: {result.nit} iterations")
ax.legend(loc="upper left", fontsize=8)
fig.tight_layout()
plt.show()
