"""minimize_batch's throughput against its window (problems under way at
once) and native threads, on 10,000 bounded Rosenbrock problems at n = 2
and n = 10 (random starts, a box per row): the figures behind the default
window of 128 problems per thread.

  python benchmarks/batch_window.py
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import time  # noqa: E402

import numpy as np  # noqa: E402

from orvosolver import minimize_batch  # noqa: E402


def rosenbrock_rows(X):
    x0, x1 = X[:, 0::2], X[:, 1::2]
    t = x1 - x0**2
    u = 1.0 - x0
    G = np.empty_like(X)
    G[:, 0::2] = -400.0 * x0 * t - 2.0 * u
    G[:, 1::2] = 200.0 * t
    return np.sum(100.0 * t**2 + u**2, axis=1), G


def main():
    rng = np.random.default_rng(0)
    k = 10_000
    threads_available = os.cpu_count() or 1
    for n in (2, 10):
        X0 = rng.uniform(-2.0, 2.0, (k, n))
        lb = X0 - rng.uniform(0.5, 2.0, (k, n))
        ub = X0 + rng.uniform(0.5, 2.0, (k, n))
        for window in (64, 256, 1024, 4096):
            for threads in sorted({1, threads_available}):
                start = time.perf_counter()
                result = minimize_batch(rosenbrock_rows, X0, bounds=(lb, ub),
                                        options={"window": window, "threads": threads})
                seconds = time.perf_counter() - start
                print(f"n = {n:2d}, window {window:5d}, {threads} thread(s): {seconds:6.3f} s, "
                      f"{k / seconds:8,.0f} problems/s, {result.nit.sum() / seconds / 1e3:5.0f}k "
                      "iterations/s", flush=True)


if __name__ == "__main__":
    main()
