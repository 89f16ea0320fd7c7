"""
Constraints and their multipliers
=================================

Minimise the squared distance to the point (2, 1) over the disc
``x0**2 + x1**2 <= r`` and the half-plane ``x0 + 2 x1 >= 1``.  With
constraints, `orvosolver.minimize` runs the augmented Lagrangian method
(Conn, Gould & Toint 1991), and the result carries one Lagrange multiplier
per constraint: the gradient of ``f + y.c`` vanishes at the solution, so
``y > 0`` at an active upper limit, ``y < 0`` at an active lower one, and
``y = 0`` for a constraint that does not touch the solution.

A multiplier is also a price: it says how fast the optimal value changes
with the constraint's limit, ``df*/dr = -y`` for the upper limit ``r``.
The second plot checks that over a sweep of ``r``, each solve starting from
the previous one's point and multipliers.
"""

import matplotlib.pyplot as plt
import numpy as np
from scipy.optimize import LinearConstraint, NonlinearConstraint

import orvosolver

target = np.array([2.0, 1.0])


def distance(x):
    d = x - target
    return d @ d, 2.0 * d


def constraints(r):
    disc = NonlinearConstraint(lambda x: x @ x, -np.inf, r, jac=lambda x: 2.0 * x)
    half_plane = LinearConstraint([[1.0, 2.0]], 1.0, np.inf)
    return [disc, half_plane]


result = orvosolver.minimize(distance, [0.0, 0.0], jac=True, constraints=constraints(2.0))
print(result.message)
print(f"x = {result.x}, f = {result.fun:.6f}")
print(f"multipliers: disc {result.multipliers[0]:.6f}, half-plane {result.multipliers[1]:.2g}")
print(f"largest violation {result.maxcv:.1e}, {result.nit_outer} outer iterations")

# %%
# At the solution ``-grad f`` equals ``y grad c`` of the active disc, and the
# half-plane, which the solution does not touch, has multiplier 0.

x = result.x
grad_f = distance(x)[1]
y_disc = result.multipliers[0]
grad_c = 2.0 * x

X, Y = np.meshgrid(np.linspace(-1.8, 2.6, 300), np.linspace(-1.8, 2.0, 300))
fig, ax = plt.subplots(figsize=(6.4, 5.2))
ax.contour(X, Y, (X - 2.0) ** 2 + (Y - 1.0) ** 2, levels=12, cmap="viridis",
           linewidths=0.8)
feasible = (X ** 2 + Y ** 2 <= 2.0) & (X + 2.0 * Y >= 1.0)
ax.contourf(X, Y, feasible, levels=[0.5, 1.5], colors=["C0"], alpha=0.15)
ax.contour(X, Y, X ** 2 + Y ** 2, levels=[2.0], colors="C0")
ax.plot([-1.8, 2.6], [(1.0 + 1.8) / 2.0, (1.0 - 2.6) / 2.0], color="C2")
ax.plot(*target, "x", color="k", ms=8, label="target (2, 1)")
ax.plot(*x, "*", color="C1", ms=14, label="solution")
ax.quiver(*x, *(-grad_f), angles="xy", scale_units="xy", scale=1.5, color="C3",
          alpha=0.5, width=0.02, label="-grad f")
ax.quiver(*x, *(y_disc * grad_c), angles="xy", scale_units="xy", scale=1.5, color="k",
          width=0.006, label=f"y grad c of the disc, y = {y_disc:.3f}")
ax.set_aspect("equal")
ax.set_xlim(-1.8, 2.6)
ax.set_ylim(-1.8, 2.0)
ax.set_title("disc (blue, active) and half-plane (green, y = 0)")
ax.legend(loc="lower left", fontsize=8)
fig.tight_layout()
plt.show()

# %%
# The sweep: ``r`` from 0.25 to 6, each solve warm-started with the previous
# point and multipliers.  Beyond ``r = 5`` the target itself lies in the disc,
# the constraint is inactive and its multiplier 0.

radii = np.linspace(0.25, 6.0, 24)
values, prices = [], []
previous = result
for r in radii:
    previous = orvosolver.minimize(distance, previous.x, jac=True, constraints=constraints(r),
                                   options={"multipliers": previous.multipliers})
    values.append(previous.fun)
    prices.append(previous.multipliers[0])
slope = -np.gradient(np.array(values), radii)  # -df*/dr by differences

fig, bx = plt.subplots(figsize=(6.4, 4.2))
bx.plot(radii, prices, "o", color="C3", label="multiplier y of the disc")
bx.plot(radii, slope, "-", color="k", lw=1, label="-df*/dr (differences of f*)")
bx.set_xlabel("r, the disc's upper limit")
bx.set_title("a multiplier is the price of its limit")
bx.legend()
fig.tight_layout()
plt.show()
