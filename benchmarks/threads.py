"""Solves in threads: does a solve let other Python threads run?

The solvers release the interpreter lock for their own work and take it
back for each call of the user's functions, so

* two threads, each running a large solve whose objective is NumPy-heavy
  (NumPy releases the lock in its large operations too), should finish in
  clearly less than twice the time of one solve, and
* a pure-Python thread should keep running while a solve computes.

  python benchmarks/threads.py            # n = 2e6, 30 iterations
  python benchmarks/threads.py --n 200000
"""

from __future__ import annotations

import os

# One BLAS thread: the two solves' threads are what is measured.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import pathlib  # noqa: E402
import sys  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from problems.scalable import extended_rosenbrock  # noqa: E402

from orvosolver import minimize  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=2_000_000)
    parser.add_argument("--iterations", type=int, default=30)
    args = parser.parse_args(argv)
    problem = extended_rosenbrock(args.n)

    def solve():
        return minimize(problem.fg, problem.x0, jac=True, options={"maxiter": args.iterations})

    start = time.perf_counter()
    solve()
    one = time.perf_counter() - start

    workers = [threading.Thread(target=solve) for _ in range(2)]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    two = time.perf_counter() - start
    print(f"n = {args.n}, {args.iterations} iterations: one solve {one:.2f} s, two solves in "
          f"two threads {two:.2f} s, ratio {two / one:.2f} (2.00 would mean no overlap)")

    ticks = 0
    stop = False

    def count():
        nonlocal ticks
        while not stop:
            ticks += 1

    counter = threading.Thread(target=count)
    counter.start()
    start = time.perf_counter()
    solve()
    during = time.perf_counter() - start
    stop = True
    counter.join()
    print(f"a pure-Python thread counted to {ticks:,} during a {during:.2f} s solve")


if __name__ == "__main__":
    main()
