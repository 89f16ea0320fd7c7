"""minimize_batch's throughput against its window (problems under way at
once) and native threads, on 10,000 bounded Rosenbrock problems at n = 2
and n = 10 (the starts and boxes of benchmarks/batch.py's workload (a)): the
figures behind the default
window of 128 problems per thread.

  python benchmarks/batch_window.py
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import pathlib  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from batch import rosenbrock_workload  # noqa: E402  (the problems of benchmarks/batch.py)

from orvosolver import minimize_batch  # noqa: E402


def main():
    k = 10_000
    threads_available = os.cpu_count() or 1
    for n in (2, 10):
        workload = rosenbrock_workload(k, n, seed=0)
        for window in (64, 256, 1024, 4096):
            for threads in sorted({1, threads_available}):
                start = time.perf_counter()
                result = minimize_batch(workload.fg, workload.X0, jac=True,
                                        bounds=(workload.LB, workload.UB),
                                        options={"window": window, "threads": threads})
                seconds = time.perf_counter() - start
                print(f"n = {n:2d}, window {window:5d}, {threads} thread(s): {seconds:6.3f} s, "
                      f"{k / seconds:8,.0f} problems/s, {result.nit.sum() / seconds / 1e3:5.0f}k "
                      "iterations/s", flush=True)


if __name__ == "__main__":
    main()
