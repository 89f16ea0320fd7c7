"""How close the L-BFGS-B core runs to the machine's limits, against SciPy's
L-BFGS-B, with the harness and settings of run.py:

  1. overhead per evaluation at n = 10 (wall time minus the time inside fg,
     over the evaluations; extended Rosenbrock, box quadratic and bounded
     Rosenbrock to convergence) for m = 5, 10, 20;
  2. the solver's own time per iteration at large n (default 1e6), m = 10,
     beside the bytes an iteration moves (passes over S, Y and n-vectors,
     counted phase by phase below) and the time those bytes take at the
     bandwidth measured here by a STREAM-style add;
  3. the peak memory a solve adds at that n.

SciPy runs in child processes twice, with one BLAS thread and with its
default threads, and its faster figure is the one compared.  Every
large-n solve runs in a fresh process (see large_n.py).

  python benchmarks/core_limits.py               # n = 1e6, about 4 minutes
  python benchmarks/core_limits.py --n 200000    # quicker
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import json  # noqa: E402
import pathlib  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import large_n  # noqa: E402
import run  # noqa: E402
import solvers as S  # noqa: E402
from problems import scalable  # noqa: E402

OURS = "orvosolver"
SCIPY = "scipy L-BFGS-B"
BLAS_VARS = ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")


def child_env(blas_threads):
    """The environment of a child: one BLAS thread, or the library's default."""
    env = dict(os.environ)
    for var in BLAS_VARS:
        env.pop(var, None)
        if blas_threads == 1:
            env[var] = "1"
    return env


# --- memory bandwidth -------------------------------------------------------------

def stream_add_bandwidth(n=20_000_000, repeats=5):
    """Bytes per second of a = b + c over arrays far larger than the caches,
    counted as STREAM counts them (two reads and one write per element)."""
    b = np.random.default_rng(0).random(n)
    c = np.random.default_rng(1).random(n)
    a = np.empty(n)
    np.add(b, c, out=a)  # touch every page first
    best = min(_timed(lambda: np.add(b, c, out=a)) for _ in range(repeats))
    return 3 * 8 * n / best


def _timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


# --- passes per iteration ------------------------------------------------------------
#
# Passes that one iteration of the core makes over memory, phase by phase,
# once the memory holds m pairs: "cols" counts passes over one n x 1 column
# of S or Y, "vecs" over one n-vector (a read or a write each).  They follow
# the code: the products that read the same rows of S and Y are formed per
# block of rows (LBFGSB::kRowBlock), so a block is read from memory once for
# them.  Breakpoints passed by the Cauchy step (a heap, random access) and
# the rows read for variables that change between free and fixed are left
# out: they depend on the problem and vanish once the active set settles.

def passes_per_iteration(m, constrained, evaluations_per_iteration):
    e = evaluations_per_iteration
    rows = []
    if constrained:
        # d, free set, first breakpoint: reads x, g, lb, ub, writes d,
        # freeMask; z = x + t d: reads x, d, writes z.  p = W^T d comes from
        # the update's pass (below), so no column of S or Y is read here.
        rows.append(("Cauchy point", 0, 6 + 3))
    else:
        rows.append(("Cauchy point (skipped: x serves as z)", 0, 0))
    if constrained:
        rows.append(("free-set change (copy, compare)", 0, 2 + 2))
    # W^T rg needs no pass: it follows from W^T F W, p and M c.
    # du = F (W u - g / theta - (z - x)), xbar = P(z + du), (xbar - x)^T g:
    # reads g, z (x without bounds), x, freeMask, (lb, ub); writes du, xbar
    # (W u stays in cache).
    rows.append(("subspace: step, projection, slope", 2 * m, 8 if constrained else 5))
    rows.append(("direction d = xbar - x, finiteness", 0, 3 + 1))
    # The bound on the step (constrained: reads lb, ub, d, x), g -> gNew,
    # g^T d; per trial point: xNew = P(x + t d), finiteness of gNew, gNew^T d.
    per_trial = (5 if constrained else 3) + 1 + 2
    rows.append(("line search", 0, (4 if constrained else 0) + 2 + 2 + e * per_trial))
    # s = xNew - x, y = gNew - g and the projected gradient in one pass
    # (reads xNew, x, gNew, g, lb, ub; writes s, y, pg); then |pg|.
    rows.append(("accept step", 0, 9 + 1))
    # s^T y, y^T y; the block pass stores s, y into S, Y (reads s, y,
    # freeMask, writes two columns), forms the next Cauchy direction (reads
    # g, and x, lb, ub with bounds) and reads S and Y for the new products
    # and p = W^T d.
    rows.append(("update", 2 * m, 3 + 5 + (4 if constrained else 1)))
    return rows


def traffic(n, m, constrained, evaluations_per_iteration):
    rows = passes_per_iteration(m, constrained, evaluations_per_iteration)
    cols = sum(r[1] for r in rows)
    vecs = sum(r[2] for r in rows)
    return rows, cols, vecs, 8.0 * n * (cols + vecs)


# --- overhead at n = 10 --------------------------------------------------------------

def overhead_in_child(solver, blas_threads, ms, repeats):
    out = subprocess.run([sys.executable, __file__, "--overhead-worker", solver,
                          ",".join(map(str, ms)), str(repeats)],
                         env=child_env(blas_threads), capture_output=True, text=True,
                         check=True)
    rows = json.loads(out.stdout.strip().splitlines()[-1])
    for r in rows:
        r["blas"] = "1 thread" if blas_threads == 1 else "default"
    return rows


# --- large n ---------------------------------------------------------------------------

def measure_large(solver, index, n, m, blas_threads):
    out = subprocess.run([sys.executable, str(HERE / "large_n.py"), solver, str(index), str(n),
                          str(m), "10000"], env=child_env(blas_threads), capture_output=True,
                         text=True, check=True, timeout=3600)
    rec = json.loads(out.stdout.strip().splitlines()[-1])
    rec["blas"] = "1 thread" if blas_threads == 1 else "default"
    rec["own_ms_per_iter"] = (rec["seconds"] - rec["fg_seconds"]) / max(rec["nit"], 1) * 1e3
    return rec


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=float, default=1e6, help="size of the large-n solves")
    ap.add_argument("--m", type=int, default=10)
    ap.add_argument("--repeats", type=int, default=20, help="solves per overhead figure")
    ap.add_argument("--overhead-worker", nargs=3, metavar=("SOLVER", "MS", "REPEATS"),
                    help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.overhead_worker:
        solver, ms, repeats = args.overhead_worker
        rows = run.overhead_small(int(repeats), [int(v) for v in ms.split(",")], (solver,))
        print(json.dumps(rows))
        return
    n, m = int(args.n), args.m
    np.seterr(all="ignore")
    import scipy

    import orvosolver
    print(f"numpy {np.__version__}, scipy {scipy.__version__}, orvosolver "
          f"{orvosolver.__version__}; {os.cpu_count()} cpus")

    bandwidth = stream_add_bandwidth()
    print(f"\nmeasured bandwidth (a = b + c, 2e7 doubles, best of 5): "
          f"{bandwidth / 1e9:.1f} GB/s")

    # 1. overhead at n = 10.
    ms = (5, 10, 20)
    ours = overhead_in_child(OURS, 1, ms, args.repeats)
    scipy_1 = overhead_in_child(SCIPY, 1, ms, args.repeats)
    scipy_d = overhead_in_child(SCIPY, None, ms, args.repeats)
    print("\n== Overhead per evaluation at n = 10 (us): (wall - time in fg) / nfev ==")
    print(f"{'problem':<28}{'m':>3}{'nfev':>6}{'ours':>9}{'SciPy 1t':>10}{'SciPy def':>11}")
    for a, b, c in zip(ours, scipy_1, scipy_d):
        print(f"{a['problem']:<28}{a['m']:>3}{a['nfev']:>6}{a['overhead_us_per_eval']:>9.2f}"
              f"{b['overhead_us_per_eval']:>10.2f}{c['overhead_us_per_eval']:>11.2f}")
    print("pooled over the three problems (total overhead / total evaluations):")
    overhead_ratio = {}
    for mm in ms:
        o, s1, sd = (run.pooled_overhead(rows, name, mm)
                     for rows, name in ((ours, OURS), (scipy_1, SCIPY), (scipy_d, SCIPY)))
        best = min(s1, sd)
        overhead_ratio[mm] = o / best
        target = " (target <= 0.2x)" if mm == 10 else ""
        print(f"  m = {mm:>2}: ours {o:6.2f} us, SciPy {s1:6.2f} (1 thread) / {sd:6.2f} "
              f"(default): {o / best:.3f}x{target}")

    # 2. and 3. large n.
    print(f"\n== n = {n:g}, m = {m}: own time per iteration, memory traffic, peak memory ==")
    results = []
    for index, prob in enumerate(scalable.problems(10)):
        name = prob.name.split(" n=")[0]
        constrained = bool(np.isfinite(prob.lb).any() or np.isfinite(prob.ub).any())
        ours_r = measure_large(OURS, index, n, m, 1)
        s1 = measure_large(SCIPY, index, n, m, 1)
        sd = measure_large(SCIPY, index, n, m, None)
        scipy_best = min((s1, sd), key=lambda r: r["own_ms_per_iter"])
        evals = ours_r["nfev"] / max(ours_r["nit"], 1)
        rows, cols, vecs, nbytes = traffic(n, m, constrained, evals)
        limit_ms = nbytes / bandwidth * 1e3
        print(f"\n{name} ({'bounds' if constrained else 'no bounds'}): ours nit {ours_r['nit']}, "
              f"nfev {ours_r['nfev']}; SciPy nit {s1['nit']}, nfev {s1['nfev']}")
        for label, c, v in rows:
            print(f"    {label:<42} {c:>4} columns {v:>6.1f} vectors")
        print(f"    per iteration: {cols} column passes + {vecs:.1f} vector passes = "
              f"{nbytes / 1e9:.2f} GB -> {limit_ms:.1f} ms at {bandwidth / 1e9:.1f} GB/s")
        t_ratio = ours_r["own_ms_per_iter"] / scipy_best["own_ms_per_iter"]
        print(f"    own ms/iter: ours {ours_r['own_ms_per_iter']:.1f}, SciPy "
              f"{s1['own_ms_per_iter']:.1f} (1 thread) / {sd['own_ms_per_iter']:.1f} (default)"
              f" -> {t_ratio:.2f}x (target <= 0.5x); ours / traffic time "
              f"{ours_r['own_ms_per_iter'] / limit_ms:.2f} (target <= 2)")
        mem_best = min(s1["memory_mib"], sd["memory_mib"])
        bound = (2 * m + 20) * n * 8 / 2**20
        print(f"    peak memory added: ours {ours_r['memory_mib']:.1f} MiB, SciPy "
              f"{s1['memory_mib']:.1f} / {sd['memory_mib']:.1f} MiB -> "
              f"{ours_r['memory_mib'] / mem_best:.2f}x (target <= 1.0x); (2m + 20) n doubles = "
              f"{bound:.1f} MiB")
        results.append((name, t_ratio, ours_r["own_ms_per_iter"] / limit_ms,
                        ours_r["memory_mib"] / mem_best, ours_r["memory_mib"] <= bound))

    print("\n== Targets ==")
    r10 = overhead_ratio[10]
    print(f"overhead per evaluation, n = 10, m = 10: {r10:.3f}x SciPy "
          f"({'met' if r10 <= 0.2 else 'MISSED'}; m = 5: {overhead_ratio[5]:.3f}x, "
          f"m = 20: {overhead_ratio[20]:.3f}x)")
    for name, t, lim, mem, within in results:
        print(f"{name}: time/iter {t:.2f}x SciPy ({'met' if t <= 0.5 else 'MISSED'}), "
              f"{lim:.2f}x the traffic time ({'met' if lim <= 2 else 'MISSED'}), memory "
              f"{mem:.2f}x SciPy ({'met' if mem <= 1.0 else 'MISSED'}), within (2m + 20) n: "
              f"{'met' if within else 'MISSED'}")
    print("threads: python benchmarks/threads.py")


if __name__ == "__main__":
    main()
