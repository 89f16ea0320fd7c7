"""
A fit per pixel with ``minimize_batch``
=======================================

A synthetic image stack: 64 x 64 pixels, each a noisy exponential decay
``a exp(-t / tau) + c`` sampled at 16 times, with an amplitude and a decay
time that vary across the image.  `orvosolver.minimize_batch` fits the 4096
small least-squares problems together: the solvers run natively until they
need evaluations, and the objective is called once per round with every
pixel that waits, as an array of rows.  Each pixel gets the iterates that
`orvosolver.minimize` would give it alone.
"""

import time

import matplotlib.pyplot as plt
import numpy as np

import orvosolver

rng = np.random.default_rng(0)
side = 64
t = np.linspace(0.0, 5.0, 16)

# The true maps: a ring of larger amplitude, a decay time that grows from
# left to right with a bump in the middle, a constant offset.
u, v = np.meshgrid(np.linspace(-1, 1, side), np.linspace(-1, 1, side))
radius = np.hypot(u, v)
amplitude = 1.0 + 0.8 * np.exp(-((radius - 0.6) / 0.15) ** 2)
tau = 0.6 + 0.9 * (u + 1.0) + 1.0 * np.exp(-(u ** 2 + v ** 2) / 0.1)
offset = 0.1
truth = np.stack([amplitude.ravel(), tau.ravel(), np.full(side * side, offset)], axis=1)
samples = (truth[:, :1] * np.exp(-t / truth[:, 1:2]) + truth[:, 2:]
           + 0.03 * rng.standard_normal((side * side, t.size)))


def residuals(P, y):
    """Half the squared residuals of the rows P = (a, tau, c) against their
    samples y, and the gradients: (r,) values and (r, 3) gradients."""
    a, tau, c = P[:, :1], P[:, 1:2], P[:, 2:]
    e = np.exp(-t / tau)
    r = a * e + c - y
    G = np.stack([(r * e).sum(1), (r * a * e * t / tau ** 2).sum(1), r.sum(1)], axis=1)
    return 0.5 * (r * r).sum(1), G


# Start each pixel from its own samples: the drop as amplitude, the last
# sample as offset, tau = 1.
P0 = np.stack([samples[:, 0] - samples[:, -1], np.ones(side * side), samples[:, -1]], axis=1)

start = time.perf_counter()
result = orvosolver.minimize_batch(residuals, P0, jac=True,
                                   bounds=[(0.0, None), (0.1, 100.0), (None, None)],
                                   args=(samples,))  # per-pixel data: one row per problem
seconds = time.perf_counter() - start
print(result)
print(f"{result.success.sum()} of {len(result)} pixels converged, "
      f"median {np.median(result.nfev):.0f} evaluations per pixel, "
      f"{seconds:.2f} s in this run")

# %%
# The decay time as it was drawn, as fitted, and their difference; the
# amplitude as fitted.

fitted = result.x.reshape(side, side, 3)
fig, axes = plt.subplots(1, 4, figsize=(13, 3.4))
panels = [(tau, "true tau", "magma", None), (fitted[..., 1], "fitted tau", "magma", None),
          (fitted[..., 1] - tau, "fitted - true tau", "RdBu_r", 0.3),
          (fitted[..., 0], "fitted amplitude a", "viridis", None)]
for ax, (image, title, cmap, limit) in zip(axes, panels):
    if limit is None:
        shown = ax.imshow(image, cmap=cmap, vmin=None if "amplitude" in title else tau.min(),
                          vmax=None if "amplitude" in title else tau.max())
    else:
        shown = ax.imshow(image, cmap=cmap, vmin=-limit, vmax=limit)
    ax.set_title(title)
    ax.set_xticks([])
    ax.set_yticks([])
    fig.colorbar(shown, ax=ax, shrink=0.8)
fig.suptitle(f"{side * side} exponential fits in one minimize_batch call")
fig.tight_layout()
plt.show()
