"""Many small problems of the same size at once: orvosolver.minimize_batch
against the ways a user solves them one by one, on the same problems.

  (a) 10,000 extended Rosenbrock problems, n = 2 and n = 10, each with a box
      of its own around its own random start
  (b) a per-pixel fit: 100,000 pixels, y = a exp(-t / tau) + c by least
      squares on 32 noisy samples, the samples handed over through args
  (c) 10,000 Hock & Schittkowski 71 problems, each with its own right-hand
      side of the equality constraint

Peers, each in a child process of its own (memory limit, time-out; the
figures come back through a pipe):

  scipy loop        a Python loop of scipy.optimize.minimize (L-BFGS-B; SLSQP for (c))
  minimize loop     a Python loop of orvosolver.minimize
  solve_many        orvosolver.solve_many on its default process pool
  jaxopt vmap       jaxopt.LBFGSB under jax.jit(jax.vmap(...)) on the CPU, float64
                    (no general constraints: n/a for (c))
  minimize_batch    orvosolver.minimize_batch, one call of fun per round for the
                    rows that need an evaluation

The objectives are written once, vectorised over rows (an (r, n) array in,
values (r,) and gradients (r, n) out), in code that runs on NumPy and on
jax.numpy alike; the one-problem functions of the loops and of jaxopt call
that same code on a single row, so every peer solves the same problems.

Throughput is problems per second of wall time, the user's function time
included.  The loops run on a seeded subsample when k is large (their time
grows linearly with k) and their throughput is extrapolated: the table says
so.  Prints the tables and the targets, and writes benchmarks/results/batch.csv
and batch_time_per_problem.png.

  python benchmarks/batch.py            # k as above: about 13 minutes on 2 cores, most
                                        # of them jaxopt's, before minimize_batch's runs
  python benchmarks/batch.py --quick    # k = 1,000, loops on 200 rows: about a minute
"""

from __future__ import annotations

import os

# One BLAS thread: NumPy's small products would otherwise start OpenBLAS
# threads that compete with solve_many's workers for the cores.  Set before
# NumPy is imported.  JAX keeps its own (default) thread pool: that is what a
# user of jaxopt gets.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import csv  # noqa: E402
import dataclasses  # noqa: E402
import multiprocessing  # noqa: E402
import pathlib  # noqa: E402
import platform  # noqa: E402
import resource  # noqa: E402
import signal  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
import traceback  # noqa: E402
from importlib.metadata import PackageNotFoundError, version  # noqa: E402
from typing import Any, Callable, Dict, List, Optional, Tuple  # noqa: E402

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from large_n import peak_kib  # noqa: E402

EPS = np.finfo(float).eps
GIB = 1 << 30


@dataclasses.dataclass(frozen=True)
class Settings:
    """What every peer is asked for, in its own option names."""
    m: int = 10                 # correction pairs (SciPy's maxcor, jaxopt's history_size)
    pgtol: float = 1e-6         # largest projected-gradient entry (SciPy's gtol, jaxopt's tol)
    factr: float = 100.0        # relative reduction of f, times eps (SciPy's ftol / eps)
    maxiter: int = 1000         # L-BFGS-B iterations
    ctol: float = 1e-6          # constraint violation wanted of orvosolver on (c)
    outer: int = 50             # augmented Lagrangian outer iterations
    slsqp_ftol: float = 1e-9    # SLSQP's own stopping test on (c)
    slsqp_maxiter: int = 200


SETTINGS = Settings()


# --- the problems, vectorised over rows ----------------------------------------------------
# Each function takes X of shape (r, n) (and per-row data of r rows) and
# works with the array module xp given: NumPy for the NumPy peers,
# jax.numpy for jaxopt.  No in-place writes, so that jax.numpy can trace it.

def rosenbrock_fg(X, xp=np):
    """Extended Rosenbrock: the sum over the pairs (x_2i-1, x_2i) of
    100 (x_2i - x_2i-1^2)^2 + (1 - x_2i-1)^2."""
    odd, even = X[:, 0::2], X[:, 1::2]
    t = even - odd * odd
    s = 1.0 - odd
    f = xp.sum(100.0 * t * t + s * s, axis=1)
    g = xp.stack([-400.0 * odd * t - 2.0 * s, 200.0 * t], axis=2).reshape(X.shape)
    return f, g


T_SAMPLES = np.linspace(0.0, 10.0, 32)


def decay_fg(P, Y, xp=np):
    """Half the sum of squares of a exp(-t / tau) + c - y over the 32 samples
    of each pixel; P holds (a, tau, c) per row, Y the samples."""
    a, tau, c = P[:, 0:1], P[:, 1:2], P[:, 2:3]
    e = xp.exp(-T_SAMPLES / tau)
    res = a * e + c - Y
    f = 0.5 * xp.sum(res * res, axis=1)
    g = xp.stack([xp.sum(res * e, axis=1),
                  xp.sum(res * a * e * T_SAMPLES, axis=1) / (tau[:, 0] * tau[:, 0]),
                  xp.sum(res, axis=1)], axis=1)
    return f, g


def hs71_fg(X, xp=np):
    """Hock & Schittkowski 71: x1 x4 (x1 + x2 + x3) + x3."""
    x1, x2, x3, x4 = X[:, 0], X[:, 1], X[:, 2], X[:, 3]
    s = x1 + x2 + x3
    f = x1 * x4 * s + x3
    g = xp.stack([x4 * (s + x1), x1 * x4, x1 * x4 + 1.0, x1 * s], axis=1)
    return f, g


def _hs71_product_gradient(X):
    x1, x2, x3, x4 = X[:, 0], X[:, 1], X[:, 2], X[:, 3]
    return np.stack([x2 * x3 * x4, x1 * x3 * x4, x1 * x2 * x4, x1 * x2 * x3], axis=1)


def hs71_product(X):
    """x1 x2 x3 x4 - 25 >= 0, one value per row: (r, 1)."""
    return np.prod(X, axis=1, keepdims=True) - 25.0


def hs71_product_jtprod(X, V):
    return V[:, 0:1] * _hs71_product_gradient(X)


def hs71_product_jac(X):
    return _hs71_product_gradient(X)[:, None, :]


def hs71_norm(X, R):
    """sum x_i^2 - r = 0, with r per row: (r, 1)."""
    return np.sum(X * X, axis=1, keepdims=True) - R[:, None]


def hs71_norm_jtprod(X, V, R):
    return V[:, 0:1] * 2.0 * X


def hs71_norm_jac(X, R):
    return (2.0 * X)[:, None, :]


# --- one row of the same code ---------------------------------------------------------------
# The loops hand each problem a slice i:i+1 of the per-row arrays, so the
# vectorised code above sees one row and the wrappers take that row out.

def one_row_fg(fg):
    def row_fg(x, *row_args):
        f, g = fg(x[None, :], *row_args)
        return float(f[0]), g[0]
    return row_fg


def one_row(fun):
    def row(x, *row_args):
        return fun(x[None, :], *row_args)[0]
    return row


def one_row_jtprod(jtprod):
    def row(x, v, *row_args):
        return jtprod(x[None, :], np.asarray(v, dtype=float)[None, :], *row_args)[0]
    return row


# --- the workloads ---------------------------------------------------------------------------

@dataclasses.dataclass
class Constraint:
    type: str
    fun: Callable
    jtprod: Callable
    jac: Callable
    per_row_args: bool          # takes the workload's con_args (the per-row data)


@dataclasses.dataclass
class Workload:
    key: str
    title: str
    n: int
    X0: np.ndarray              # (k, n) starts
    LB: np.ndarray              # (k, n) bounds, row by row (shared ones repeated)
    UB: np.ndarray
    shared_bounds: bool         # one box for every row: minimize_batch gets it once
    args: Tuple[np.ndarray, ...]  # the objective's per-row data, first dimension k
    fg: Callable                # fg(X, *args, xp=np)
    constraints: Tuple[Constraint, ...] = ()
    con_args: Tuple[np.ndarray, ...] = ()  # the constraints' per-row data

    @property
    def k(self) -> int:
        return len(self.X0)

    def take(self, rows: np.ndarray) -> "Workload":
        return dataclasses.replace(self, X0=self.X0[rows], LB=self.LB[rows],
                                   UB=self.UB[rows],
                                   args=tuple(a[rows] for a in self.args),
                                   con_args=tuple(a[rows] for a in self.con_args))

    def row_args(self, i: int) -> Tuple[np.ndarray, ...]:
        return tuple(a[i:i + 1] for a in self.args)

    def row_con_args(self, con: Constraint, i: int) -> Tuple[np.ndarray, ...]:
        return tuple(a[i:i + 1] for a in self.con_args) if con.per_row_args else ()

    def all_con_args(self, con: Constraint) -> Tuple[np.ndarray, ...]:
        return self.con_args if con.per_row_args else ()


def rosenbrock_workload(k: int, n: int, seed: int) -> Workload:
    """Starts uniform in [-2, 2]^n; each row's box is its start minus and plus
    independent U(0.5, 2) widths per variable, so the start lies strictly
    inside and lb < ub always holds (no clipping is needed).  The minimiser
    (1, ..., 1) lies inside some boxes and outside others, so some solutions
    sit on bounds."""
    rng = np.random.default_rng([seed, n])
    X0 = rng.uniform(-2.0, 2.0, size=(k, n))
    LB = X0 - rng.uniform(0.5, 2.0, size=(k, n))
    UB = X0 + rng.uniform(0.5, 2.0, size=(k, n))
    return Workload(f"a{n}", f"(a) extended Rosenbrock, n = {n}, a box per row", n,
                    X0, LB, UB, False, (), rosenbrock_fg)


def decay_workload(k: int, seed: int) -> Workload:
    """True a ~ U(0.5, 5), tau ~ U(0.5, 5), c ~ U(-0.5, 0.5) per pixel, noise
    N(0, 0.05^2) on each of the 32 samples.  The start is read off the data,
    as a user would: c0 the mean of the last 4 samples, a0 = max(y_0 - c0,
    0.01), tau0 = 2."""
    rng = np.random.default_rng([seed, 2])
    a = rng.uniform(0.5, 5.0, size=k)
    tau = rng.uniform(0.5, 5.0, size=k)
    c = rng.uniform(-0.5, 0.5, size=k)
    Y = (a[:, None] * np.exp(-T_SAMPLES / tau[:, None]) + c[:, None]
         + rng.normal(0.0, 0.05, size=(k, T_SAMPLES.size)))
    c0 = Y[:, -4:].mean(axis=1)
    X0 = np.stack([np.maximum(Y[:, 0] - c0, 0.01), np.full(k, 2.0), c0], axis=1)
    lb = np.array([0.0, 0.1, -np.inf])
    ub = np.array([np.inf, 100.0, np.inf])
    return Workload("b", "(b) per-pixel fit y = a exp(-t/tau) + c, 32 samples", 3, X0,
                    np.tile(lb, (k, 1)), np.tile(ub, (k, 1)), True, (Y,), decay_fg)


def hs71_workload(k: int, seed: int) -> Workload:
    """x0 = (1, 5, 5, 1), 1 <= x <= 5, and sum x_i^2 = r_i with r_i ~ U(38, 42)."""
    rng = np.random.default_rng([seed, 3])
    R = rng.uniform(38.0, 42.0, size=k)
    X0 = np.tile([1.0, 5.0, 5.0, 1.0], (k, 1))
    cons = (Constraint("ineq", hs71_product, hs71_product_jtprod, hs71_product_jac, False),
            Constraint("eq", hs71_norm, hs71_norm_jtprod, hs71_norm_jac, True))
    return Workload("c", "(c) Hock & Schittkowski 71, a right-hand side per row", 4, X0,
                    np.ones((k, 4)), np.full((k, 4), 5.0), True, (), hs71_fg, cons, (R,))


N_OF = {"a2": 2, "a10": 10, "b": 3, "c": 4}


def build(key: str, k: int, seed: int) -> Workload:
    if key.startswith("a"):
        return rosenbrock_workload(k, int(key[1:]), seed)
    if key == "b":
        return decay_workload(k, seed)
    if key == "c":
        return hs71_workload(k, seed)
    raise ValueError(key)


# --- the peers ------------------------------------------------------------------------------
# Each takes a workload and returns, row by row, f, success and iterations,
# plus the wall time of the solves (and jaxopt's compile time apart).

def scipy_loop(wl: Workload, s: Settings) -> Dict[str, Any]:
    from scipy.optimize import Bounds, minimize

    fun = one_row_fg(wl.fg)
    f, ok, nit = np.empty(wl.k), np.empty(wl.k, bool), np.empty(wl.k, int)
    start = time.perf_counter()
    for i in range(wl.k):
        bounds = Bounds(wl.LB[i], wl.UB[i])
        if wl.constraints:
            cons = [dict(type=c.type, fun=one_row(c.fun), jac=one_row(c.jac),
                         args=wl.row_con_args(c, i))
                    for c in wl.constraints]
            r = minimize(fun, wl.X0[i], args=wl.row_args(i), jac=True, method="SLSQP",
                         bounds=bounds, constraints=cons,
                         options=dict(ftol=s.slsqp_ftol, maxiter=s.slsqp_maxiter))
        else:
            r = minimize(fun, wl.X0[i], args=wl.row_args(i), jac=True, method="L-BFGS-B",
                         bounds=bounds,
                         options=dict(maxcor=s.m, gtol=s.pgtol, ftol=s.factr * EPS,
                                      maxiter=s.maxiter))
        f[i], ok[i], nit[i] = r.fun, r.success, r.nit
    return dict(seconds=time.perf_counter() - start, f=f, success=ok, nit=nit)


def _orvo_options(wl: Workload, s: Settings) -> Dict[str, Any]:
    if wl.constraints:
        return dict(pgtol=s.pgtol, factr=s.factr, ctol=s.ctol, maxiter=s.outer, maxcor=s.m)
    return dict(pgtol=s.pgtol, factr=s.factr, maxiter=s.maxiter, maxcor=s.m)


def _orvo_row_problem(wl: Workload, i: int) -> Dict[str, Any]:
    """minimize's arguments for row i, through the one-row wrappers."""
    problem: Dict[str, Any] = dict(x0=wl.X0[i], bounds=(wl.LB[i], wl.UB[i]),
                                   args=wl.row_args(i))
    if wl.constraints:
        problem["constraints"] = [
            dict(type=c.type, fun=one_row(c.fun), jtprod=one_row_jtprod(c.jtprod),
                 args=wl.row_con_args(c, i))
            for c in wl.constraints]
    return problem


def orvo_loop(wl: Workload, s: Settings) -> Dict[str, Any]:
    from orvosolver import minimize

    fun = one_row_fg(wl.fg)
    options = _orvo_options(wl, s)
    f, ok, nit = np.empty(wl.k), np.empty(wl.k, bool), np.empty(wl.k, int)
    start = time.perf_counter()
    for i in range(wl.k):
        r = minimize(fun, jac=True, options=options, **_orvo_row_problem(wl, i))
        f[i], ok[i], nit[i] = r.fun, r.success, r.nit
    return dict(seconds=time.perf_counter() - start, f=f, success=ok, nit=nit)


def orvo_solve_many(wl: Workload, s: Settings) -> Dict[str, Any]:
    from orvosolver import solve_many

    fun = one_row_fg(wl.fg)
    start = time.perf_counter()
    # Building the per-row arguments is part of what the user pays.
    problems = [_orvo_row_problem(wl, i) for i in range(wl.k)]
    results = solve_many(problems, fun, jac=True, options=_orvo_options(wl, s))
    seconds = time.perf_counter() - start
    return dict(seconds=seconds, f=np.array([r.fun for r in results], float),
                success=np.array([bool(r.success) for r in results]),
                nit=np.array([r.nit for r in results], int),
                workers_peak_mib=resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024)


def jaxopt_vmap(wl: Workload, s: Settings) -> Dict[str, Any]:
    if wl.constraints:
        return dict(na="jaxopt has no general constraints")
    import jax

    jax.config.update("jax_enable_x64", True)
    import jax.numpy as jnp
    import jaxopt

    def fg(x, *row_args):
        f, g = wl.fg(x[None, :], *(a[None] for a in row_args), xp=jnp)
        return f[0], g[0]

    solver = jaxopt.LBFGSB(fun=fg, value_and_grad=True, tol=s.pgtol, maxiter=s.maxiter,
                           history_size=s.m, stop_if_linesearch_fails=True)

    def one(x0, lb, ub, *row_args):
        params, state = solver.run(x0, (lb, ub), *row_args)
        return state.value, state.error, state.iter_num

    batched = jax.jit(jax.vmap(one))
    start = time.perf_counter()
    operands = (wl.X0, wl.LB, wl.UB) + wl.args
    compiled = batched.lower(*operands).compile()
    compile_seconds = time.perf_counter() - start
    start = time.perf_counter()
    value, error, nit = jax.block_until_ready(compiled(*operands))
    seconds = time.perf_counter() - start
    return dict(seconds=seconds, compile_seconds=compile_seconds, f=np.asarray(value),
                success=np.asarray(error) <= s.pgtol, nit=np.asarray(nit))


def orvo_batch(wl: Workload, s: Settings) -> Dict[str, Any]:
    import orvosolver

    if not hasattr(orvosolver, "minimize_batch"):
        return dict(na="minimize_batch: not available")
    bounds = ((wl.LB[0], wl.UB[0]) if wl.shared_bounds else (wl.LB, wl.UB))
    constraints = [dict(type=c.type, fun=c.fun, jtprod=c.jtprod,
                        args=wl.all_con_args(c))
                   for c in wl.constraints]
    start = time.perf_counter()
    r = orvosolver.minimize_batch(wl.fg, wl.X0, args=wl.args, jac=True, bounds=bounds,
                                  constraints=constraints, options=_orvo_options(wl, s))
    seconds = time.perf_counter() - start
    return dict(seconds=seconds, f=np.asarray(r.fun, float),
                success=np.asarray(r.success, bool), nit=np.asarray(r.nit))


SCIPY, LOOP, MANY, JAX, BATCH = ("scipy loop", "minimize loop", "solve_many",
                                 "jaxopt vmap", "minimize_batch")
PEERS: Dict[str, Callable[[Workload, Settings], Dict[str, Any]]] = {
    SCIPY: scipy_loop, LOOP: orvo_loop, MANY: orvo_solve_many, JAX: jaxopt_vmap,
    BATCH: orvo_batch}


# --- a peer in a child process -----------------------------------------------------------

@dataclasses.dataclass
class Job:
    peer: str
    key: str
    k: int                      # the workload's full size
    seed: int
    rows: Optional[np.ndarray]  # the rows solved (None: all k)
    shared: np.ndarray          # the rows whose f is compared across peers


def _child(conn, job: Job, memory_limit: int) -> None:
    # A process group of its own, so that a time-out ends solve_many's
    # workers with it.
    os.setpgid(0, 0)
    resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
    np.seterr(all="ignore")  # trial points of the peers may overflow: their business
    try:
        wl = build(job.key, job.k, job.seed)
        rows = np.arange(job.k) if job.rows is None else job.rows
        if job.rows is not None:
            wl = wl.take(rows)
        # What the solve adds to the resident size: the problem data and the
        # imports are in before it, and the peak is reset to them.
        if job.peer == BATCH:
            import orvosolver  # noqa: F401
        before = _resident_kib()
        peak_reset = _reset_peak()
        out = PEERS[job.peer](wl, SETTINGS)
        if peak_reset:
            out["added_mib"] = (peak_kib() - before) / 1024
        if "na" not in out:
            where = np.searchsorted(rows, job.shared)
            out["f_shared"] = np.asarray(out["f"], float)[where]
            out["solved"] = len(rows)
            out["success_rate"] = float(np.mean(out["success"]))
            out["median_nit"] = float(np.median(out["nit"]))
            out["max_nit"] = float(np.max(out["nit"]))
            for name in ("f", "success", "nit"):
                del out[name]
        out["peak_mib"] = peak_kib() / 1024
        conn.send(out)
    except BaseException as error:  # noqa: BLE001 - reported in the table
        conn.send(dict(error=f"{type(error).__name__}: {error}",
                       trace=traceback.format_exc(limit=3)))
    finally:
        conn.close()


def _resident_kib() -> int:
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def _reset_peak() -> bool:
    # Linux resets the peak resident size (VmHWM) to the current one on "5".
    try:
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")
        return True
    except OSError:
        return False


def run_job(job: Job, memory_limit: int, timeout: float) -> Dict[str, Any]:
    # fork: the parent holds no problem data and has not imported JAX, and the
    # child's own pool (solve_many) forks again from it.
    ctx = multiprocessing.get_context("fork")
    receive, send = ctx.Pipe(duplex=False)
    process = ctx.Process(target=_child, args=(send, job, memory_limit))
    start = time.perf_counter()
    process.start()
    send.close()
    group = process.pid  # the child makes its process group under its own id
    assert group is not None
    out: Optional[Dict[str, Any]] = None
    try:
        if receive.poll(timeout):
            out = receive.recv()
        else:
            out = dict(error=f"time-out after {timeout:.0f} s")
    except EOFError:
        out = None
    finally:
        if process.is_alive() or "error" in (out or {}):
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:  # ended before it made its group
                process.kill()
        process.join()
        receive.close()
    if out is None:
        out = dict(error=f"child died (exit code {process.exitcode})")
    out["wall_seconds"] = time.perf_counter() - start
    return out


# --- measuring and printing ---------------------------------------------------------------

def sample_rows(k: int, size: int, seed: int) -> np.ndarray:
    """The first `size` rows of one seeded permutation, sorted: the smaller
    samples are nested in the larger ones, so every peer's rows hold the
    shared (smallest) sample."""
    perm = np.random.default_rng([seed, 99]).permutation(k)
    return np.sort(perm[:min(size, k)])


def run_workload(key: str, k: int, seed: int, sizes: Dict[str, int], memory_limit: int,
                 timeout: float) -> Dict[str, Dict[str, Any]]:
    """Every peer on one workload; `sizes` holds how many rows each peer
    solves (k when absent)."""
    shared = sample_rows(k, min(sizes.get(p, k) for p in PEERS), seed)
    outs = {}
    for peer in PEERS:
        size = min(sizes.get(peer, k), k)
        rows = None if size >= k else sample_rows(k, size, seed)
        out = run_job(Job(peer, key, k, seed, rows, shared), memory_limit, timeout)
        out["k"] = k
        out["shared_size"] = len(shared)
        outs[peer] = out
        print(f"  {key:<3} {peer:<15} {_progress_line(out)}", flush=True)
        if "trace" in out:
            print(out.pop("trace"), file=sys.stderr, flush=True)
    return outs


def _progress_line(out: Dict[str, Any]) -> str:
    if "error" in out:
        return f"error: {out['error']}"
    if "na" in out:
        return out["na"]
    return (f"{out['solved']} problems in {out['seconds']:.2f} s "
            f"(child {out['wall_seconds']:.1f} s)")


def throughput(out: Dict[str, Any]) -> float:
    if "seconds" not in out:
        return float("nan")
    return out["solved"] / out["seconds"]


def agreement(out: Dict[str, Any], ref: Dict[str, Any]) -> Tuple[float, float, float]:
    """|f - f_scipy| / max(|f_scipy|, 1e-6) on the shared rows: median, max,
    and the fraction of rows within 1e-6."""
    if "f_shared" not in out or "f_shared" not in ref:
        return (float("nan"),) * 3
    f, r = out["f_shared"], ref["f_shared"]
    d = np.abs(f - r) / np.maximum(np.abs(r), 1e-6)
    d = np.where(np.isnan(d), np.inf, d)
    return float(np.median(d)), float(np.max(d)), float(np.mean(d <= 1e-6))


def table_rows(key: str, title: str, outs: Dict[str, Dict[str, Any]]) -> List[Dict[str, Any]]:
    ref = outs[SCIPY]
    rows = []
    for peer, out in outs.items():
        med, worst, within = agreement(out, ref)
        rows.append(dict(
            workload=key, title=title, peer=peer, k=out["k"], solved=out.get("solved", 0),
            seconds=out.get("seconds", float("nan")),
            compile_seconds=out.get("compile_seconds", float("nan")),
            throughput=throughput(out), success=out.get("success_rate", float("nan")),
            median_nit=out.get("median_nit", float("nan")),
            max_nit=out.get("max_nit", float("nan")),
            rel_df_median=med, rel_df_max=worst, within_1e6=within,
            shared=out["shared_size"], peak_mib=out.get("peak_mib", float("nan")),
            added_mib=out.get("added_mib", float("nan")),
            workers_peak_mib=out.get("workers_peak_mib", float("nan")),
            note=out.get("na") or out.get("error") or ""))
    return rows


def _g(x: float, fmt: str) -> str:
    return "-" if not np.isfinite(x) else format(x, fmt)


def print_table(title: str, rows: List[Dict[str, Any]], scipy_name: str) -> None:
    print(f"\n== {title} ==")
    print(f"{'peer':<15}{'solved':>16}{'s':>9}{'s for all k':>12}{'problems/s':>12}"
          f"{'x scipy':>8}{'success':>8}{'nit med/max':>12}{'|df| med':>10}{'|df| max':>10}"
          f"{'<=1e-6':>7}{'peak MiB':>9}  note")
    scipy_rate = next(r["throughput"] for r in rows if r["peer"] == SCIPY)
    for r in rows:
        if r["note"] and not np.isfinite(r["throughput"]):
            print(f"{r['peer']:<15}{'':>16}  {r['note']}")
            continue
        sample = (f"{r['solved']:,}" if r["solved"] >= r["k"]
                  else f"{r['solved']:,} of {r['k']:,}*")
        notes = []
        if np.isfinite(r["compile_seconds"]):
            notes.append(f"+ {r['compile_seconds']:.1f} s compile")
        if np.isfinite(r["workers_peak_mib"]):
            notes.append(f"workers <= {r['workers_peak_mib']:.0f} MiB")
        print(f"{r['peer']:<15}{sample:>16}{r['seconds']:>9.2f}"
              f"{r['k'] / r['throughput']:>12.1f}{r['throughput']:>12,.0f}"
              f"{r['throughput'] / scipy_rate:>8.1f}{r['success']:>8.1%}"
              f"{_g(r['median_nit'], '.0f') + '/' + _g(r['max_nit'], '.0f'):>12}"
              f"{_g(r['rel_df_median'], '.1e'):>10}{_g(r['rel_df_max'], '.1e'):>10}"
              f"{_g(r['within_1e6'], '.1%'):>7}{r['peak_mib']:>9.0f}  {'; '.join(notes)}")
    shared = rows[0]["shared"]
    print(f"* a seeded subsample: 's for all k' extrapolates its throughput.  x scipy: "
          f"throughput over the {scipy_name}'s.  success: the peer's own success flag.  "
          f"nit: iterations (inner ones summed, with constraints).  "
          f"|df|: |f - f_scipy| / max(|f_scipy|, 1e-6) on the {shared:,} rows every peer "
          f"solved; <=1e-6: the share of them within 1e-6.  peak MiB: the child's peak "
          f"resident size (problem data included).")


def target_lines(rows: List[Dict[str, Any]]) -> List[str]:
    by = {(r["workload"], r["peer"]): r for r in rows}
    lines = []

    def ratio_line(key, peer, want, label):
        ours, peer_r = by.get((key, BATCH)), by.get((key, peer))
        if ours is None or peer_r is None:
            return
        if not np.isfinite(ours["throughput"]):
            lines.append(f"{key}: minimize_batch >= {want:g}x {label}: n/a "
                         f"({ours['note'] or 'no figure'})")
            return
        if not np.isfinite(peer_r["throughput"]):
            lines.append(f"{key}: minimize_batch >= {want:g}x {label}: n/a "
                         f"({label}: {peer_r['note'] or 'no figure'})")
            return
        x = ours["throughput"] / peer_r["throughput"]
        lines.append(f"{key}: minimize_batch {ours['throughput']:,.0f}/s vs {label} "
                     f"{peer_r['throughput']:,.0f}/s = {x:.1f}x (target >= {want:g}x): "
                     f"{'met' if x >= want else 'missed'}")

    def memory_line(key):
        ours = by.get((key, BATCH))
        if ours is None or not np.isfinite(ours["added_mib"]):
            return
        n, m, k = N_OF[key], SETTINGS.m, ours["k"]
        bound = 1.5 * k * (2 * m * n + 10 * n) * 8 / 2**20
        lines.append(f"{key}: minimize_batch adds {ours['added_mib']:.1f} MiB to the data "
                     f"(1.5 k (2 m n + 10 n) doubles = {bound:.1f} MiB): "
                     f"{'met' if ours['added_mib'] <= bound else 'missed'}")

    for key in dict.fromkeys(r["workload"] for r in rows):
        memory_line(key)
        if key == "c":
            ratio_line(key, SCIPY, 10, "SLSQP loop")
            continue
        ratio_line(key, SCIPY, 30, "scipy loop")
        ratio_line(key, MANY, 10, "solve_many")
        ratio_line(key, JAX, 1, "jaxopt vmap (solve time, compile apart)")
    return lines


# --- (b) at growing k -------------------------------------------------------------------

def scaling(ks: List[int], seed: int, memory_limit: int, timeout: float) -> List[Dict[str, Any]]:
    rows = []
    for k in ks:
        shared = np.arange(min(k, 10))
        out = run_job(Job(BATCH, "b", k, seed, None, shared), memory_limit, timeout)
        if "na" in out:
            print(f"  {out['na']}: no scaling figures")
            return []
        if "error" in out:
            print(f"  k = {k:,}: error: {out['error']}")
            continue
        bound = 1.5 * k * (2 * SETTINGS.m * 3 + 10 * 3) * 8 / 2**20
        rows.append(dict(k=k, seconds=out["seconds"], us_per_problem=out["seconds"] / k * 1e6,
                         success=out["success_rate"], peak_mib=out["peak_mib"],
                         added_mib=out.get("added_mib", float("nan")), bound_mib=bound))
        print(f"  k = {k:>9,}: {out['seconds']:8.2f} s, {rows[-1]['us_per_problem']:8.1f} us "
              f"per problem, success {out['success_rate']:.1%}, peak {out['peak_mib']:.0f} MiB, "
              f"added by the solve {rows[-1]['added_mib']:.1f} MiB (1.5 k (2 m n + 10 n) "
              f"doubles: {bound:.1f} MiB)", flush=True)
    return rows


def scaling_figure(rows: List[Dict[str, Any]], path: pathlib.Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(5, 3.6))
    ax.loglog([r["k"] for r in rows], [r["us_per_problem"] for r in rows], "o-",
              label="minimize_batch")
    # At least a decade either side, so that a flat line looks flat.
    per = [r["us_per_problem"] for r in rows]
    ax.set_ylim(min(per) / 3.0, max(per) * 3.0)
    ax.set_xlabel("pixels k")
    ax.set_ylabel("wall time per pixel (us)")
    ax.set_title("(b) per-pixel fit: time per problem")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


# --- main ---------------------------------------------------------------------------------

def _version(name: str) -> str:
    try:
        return version(name)
    except PackageNotFoundError:
        return "absent"


def write_csv(path: pathlib.Path, rows: List[Dict[str, Any]]) -> None:
    if not rows:
        return
    with open(path, "w", newline="") as fh:
        w = csv.DictWriter(fh, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true",
                    help="k = 1,000 everywhere, loops on 200 rows, no k = 1e6")
    ap.add_argument("--only", default="a2,a10,b,c",
                    help="comma-separated workloads of a2, a10, b, c (default all)")
    ap.add_argument("--k", type=int, default=None,
                    help="one k for every workload (default 10,000; 100,000 for (b); "
                         "--quick 1,000)")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--loop-sample", type=int, default=None,
                    help="rows solved by the two Python loops (default 2,000; --quick 200)")
    ap.add_argument("--pool-sample", type=int, default=None,
                    help="rows solved by solve_many (default 10,000; --quick 1,000)")
    ap.add_argument("--memory-gib", type=float, default=8.0,
                    help="address-space limit of each peer's process")
    ap.add_argument("--timeout", type=float, default=None,
                    help="seconds allowed to each peer (default 1800; --quick 120)")
    ap.add_argument("--out", default=str(HERE / "results"))
    args = ap.parse_args(argv)
    quick = args.quick
    loop_sample = args.loop_sample or (200 if quick else 2000)
    pool_sample = args.pool_sample or (1000 if quick else 10000)
    timeout = args.timeout or (120.0 if quick else 1800.0)
    memory_limit = int(args.memory_gib * GIB)
    sizes_k = {"a2": 1000 if quick else 10000, "a10": 1000 if quick else 10000,
               "b": 1000 if quick else 100000, "c": 1000 if quick else 10000}
    if args.k:
        sizes_k = dict.fromkeys(sizes_k, args.k)
    sample = {SCIPY: loop_sample, LOOP: loop_sample, MANY: pool_sample}
    scaling_ks = [1000, 10000, 100000] + ([] if quick else [1000000])
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    import orvosolver

    print(f"python {platform.python_version()}, numpy {np.__version__}, scipy "
          f"{_version('scipy')}, jax {_version('jax')}, jaxlib {_version('jaxlib')}, "
          f"jaxopt {_version('jaxopt')}, orvosolver {orvosolver.__version__}; "
          f"{platform.machine()}, {os.cpu_count()} cpus")
    s = SETTINGS
    print(f"settings: m = {s.m}, pgtol = {s.pgtol:g}, factr = {s.factr:g} (SciPy ftol = "
          f"{s.factr * EPS:.3g}; jaxopt has no f test), maxiter = {s.maxiter}; (c): orvosolver "
          f"ctol {s.ctol:g}, outer maxiter {s.outer}; SLSQP ftol {s.slsqp_ftol:g}, maxiter "
          f"{s.slsqp_maxiter}.  Each peer in a child process limited to {args.memory_gib:g} "
          f"GiB of address space and {timeout:.0f} s; one BLAS thread; solve_many on "
          f"{os.cpu_count()} workers; JAX with its default threads.")
    started = time.perf_counter()

    rows: List[Dict[str, Any]] = []
    titles = {"a2": "(a) extended Rosenbrock, n = 2, a box per row",
              "a10": "(a) extended Rosenbrock, n = 10, a box per row",
              "b": "(b) per-pixel fit y = a exp(-t/tau) + c, 32 samples, n = 3",
              "c": "(c) Hock & Schittkowski 71, r_i ~ U(38, 42), n = 4"}
    for key in args.only.split(","):
        k = sizes_k[key]
        print(f"\n{titles[key]}: k = {k:,}", flush=True)
        outs = run_workload(key, k, args.seed, sample, memory_limit, timeout)
        rows += table_rows(key, titles[key], outs)

    for key in dict.fromkeys(r["workload"] for r in rows):
        sel = [r for r in rows if r["workload"] == key]
        print_table(f"{sel[0]['title']}: k = {sel[0]['k']:,}", sel,
                    "SLSQP loop" if key == "c" else "SciPy L-BFGS-B loop")

    scale_rows: List[Dict[str, Any]] = []
    if "b" in args.only.split(","):
        print(f"\n== (b) minimize_batch time per pixel at k = "
              f"{', '.join(f'{k:,}' for k in scaling_ks)} ==", flush=True)
        scale_rows = scaling(scaling_ks, args.seed, memory_limit, timeout)
        if scale_rows:
            per = [r["us_per_problem"] for r in scale_rows]
            print(f"  largest / smallest time per pixel: {max(per) / min(per):.2f}")
            scaling_figure(scale_rows, out / "batch_time_per_problem.png")

    print("\n== Targets (throughput ratios measured in this run) ==")
    for line in target_lines(rows):
        print(line)

    write_csv(out / "batch.csv", rows)
    write_csv(out / "batch_scaling.csv", scale_rows)
    print(f"\nwrote {out}/batch.csv" + (", batch_scaling.csv and batch_time_per_problem.png"
                                       if scale_rows else "")
          + f"; {time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
