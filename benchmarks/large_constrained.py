"""Set (e): large-scale problems with general constraints (COPS 3.0,
Lukšan & Vlček, a factor-model portfolio; benchmarks/problems/large_scale.py),
n = 1e3 ... 1e6, orvosolver against Ipopt, NLopt and SciPy.

Every solve runs in a fresh Python process with an address-space limit
(RLIMIT_AS) and a wall-clock time-out; a solve that runs over is recorded
as "timeout" (its process killed with its whole process group once the
time-out and the check's allowance have passed), one that dies (a
MemoryError under the limit, a crash) as "died".  The first-order check of
a result (benchmarks/kkt.py) has CHECK_SECONDS of its own after the solve,
and a check that runs past them, or dies or is killed with its process,
leaves the verdict "unchecked".  The worker builds the problem, evaluates
the functions that the solver will call twice (so that their own
temporaries are in the high-water mark), reads VmHWM as the baseline,
solves, and reads it again: "MiB" is the memory that the solve added on top
of the problem (as in large_n.py).

The solvers, each given the same f, gradient, c and Jacobian:

  orvosolver        orvosolver.minimize, the constraints as dicts with
                    'jtprod' (J^T v, never a Jacobian)
  orvosolver J      orvosolver.minimize with the option jacobian_model and
                    the constraints as one NonlinearConstraint whose jac is
                    the sparse Jacobian (CSR, as trust-constr gets it and a
                    SciPy user writes it); as "orvosolver" on a problem
                    without a pattern
  orvosolver Orvo   orvosolver.pyorvo.Orvo.solve_constrained through
                    solvers.orvo_auglag, as the smaller sets run it
  Ipopt L-BFGS      Ipopt through cyipopt: sparse Jacobian, limited-memory
                    Hessian with 10 pairs (hessian_approximation =
                    limited-memory), tol 1e-8, constr_viol_tol 1e-7 (also for
                    its "acceptable" stop)
  NLopt AUGLAG      NLopt's AUGLAG around LD_LBFGS as in solvers.py; its
                    constraints take a dense m x n Jacobian, so it is skipped
                    where m n > 2.5e7 (200 MB)
  Ipopt exact       the same with the exact Hessian of the Lagrangian
                    (p.hess_structure, p.hess_values), where the problem
                    has it
  trust-constr      SciPy's trust-constr with the sparse Jacobian.  Its
                    BFGS and SR1 keep a dense n x n matrix (and one per
                    constraint block), so here the Hessian of the Lagrangian
                    is given only as products, each a forward difference of
                    the analytic gradient and of J^T v (one extra evaluation
                    per product, counted): the setting that scales.  Skipped
                    above n = 1e5.
  trust-constr exact  the same with the exact Hessians as sparse matrices
                    (hess of f and of the constraints), where the problem
                    has them
  SLSQP             SciPy's SLSQP with the dense Jacobian; its least-squares
                    subproblem is dense in n, so it is skipped above n = 2000.

A solve counts as solved when f is within 1e-6 relative of the stored f*
and the largest violation of bounds and constraints is at most 1e-6
(solvers.solved).

  python benchmarks/run.py --set e [--quick] [--timeout S] [--memory-gib G]
  python benchmarks/large_constrained.py --worker FAMILY N SOLVER [NAME=VALUE ...]
      (one solve, one JSON line; NAME=VALUE are further options of minimize's solves,
      e.g. curvature_penalty=False)
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import csv  # noqa: E402
import gc  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import pathlib  # noqa: E402
import resource  # noqa: E402
import signal  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

import kkt  # noqa: E402
import solvers as S  # noqa: E402
from large_n import peak_kib  # noqa: E402
from problems import large_scale  # noqa: E402

OURS = "orvosolver"
OURS_ORVO = "orvosolver Orvo"
OURS_JACOBIAN = "orvosolver J"
IPOPT = "Ipopt L-BFGS"
IPOPT_EXACT = "Ipopt exact"
NLOPT = "NLopt AUGLAG"
TRUST = "trust-constr"
TRUST_EXACT = "trust-constr exact"
SLSQP = "SLSQP"
SOLVER_NAMES = (OURS, OURS_JACOBIAN, OURS_ORVO, IPOPT, IPOPT_EXACT, NLOPT, TRUST, TRUST_EXACT,
                SLSQP)
PEERS = (IPOPT, IPOPT_EXACT, NLOPT, TRUST, TRUST_EXACT, SLSQP)
# The peers that need the Hessian of the Lagrangian (skipped without it).
NEEDS_HESSIAN = (IPOPT_EXACT, TRUST_EXACT)
SHORT = {OURS: "ours", OURS_JACOBIAN: "ours J", OURS_ORVO: "ours Orvo", IPOPT: "Ipopt",
         IPOPT_EXACT: "Ipopt exact", NLOPT: "NLopt", TRUST: "trust-constr",
         TRUST_EXACT: "trust exact", SLSQP: "SLSQP"}

# Further options of orvosolver.minimize's solves (the worker's NAME=VALUE).
EXTRA_OPTIONS: dict = {}

DENSE_LIMIT = 2.5e7      # entries of a dense m x n Jacobian (NLopt, SLSQP)
SLSQP_MAX_N = 2000
TRUST_MAX_N = 100000
# Seconds a worker may spend on the first-order check after the solve, and
# on building and evaluating the problem before it.
CHECK_SECONDS = 60
SETUP_SECONDS = 30


# --- the solvers -------------------------------------------------------------------

class _Cache:
    """The last point's value of a function, for solvers that ask for f and
    its gradient (or c and J^T v) in separate calls at the same x."""

    def __init__(self, fn):
        self.fn = fn
        self.x = None
        self.value = None

    def __call__(self, x):
        if self.x is None or not np.array_equal(self.x, x):
            self.value = self.fn(x)
            self.x = np.array(x, dtype=float)
        return self.value


def _split_rows(p):
    """Row indices of the equalities, of the finite lower limits and of the
    finite upper limits of the non-equalities."""
    eq = p.cl == p.cu
    return (np.flatnonzero(eq), np.flatnonzero(~eq & np.isfinite(p.cl)),
            np.flatnonzero(~eq & np.isfinite(p.cu)))


def orvo_constraints(p):
    """p's rows as orvosolver.minimize's constraint dicts: the equalities
    c - cl = 0, the finite lower limits c - cl >= 0, the finite upper limits
    cu - c >= 0, each with 'jtprod' (J^T v from p.cjprod) and no Jacobian."""
    c = _Cache(p.c)
    eq, lower, upper = _split_rows(p)

    def block(kind, rows, sign, offset):
        def fun(x):
            return sign * (c(x)[rows] - offset)

        def jtprod(x, v):
            full = np.zeros(p.m)
            full[rows] = sign * np.asarray(v)
            return p.cjprod(x, full)
        return {"type": kind, "fun": fun, "jtprod": jtprod}

    return [block(kind, rows, sign, offset)
            for kind, rows, sign, offset in (("eq", eq, 1.0, p.cl[eq]),
                                             ("ineq", lower, 1.0, p.cl[lower]),
                                             ("ineq", upper, -1.0, p.cu[upper]))
            if rows.size]


def orvo_sparse_constraint(p):
    """p's rows as one NonlinearConstraint cl <= c(x) <= cu with the sparse
    Jacobian from p's pattern, the form a SciPy user gives."""
    from scipy.optimize import NonlinearConstraint
    return NonlinearConstraint(p.c, p.cl, p.cu, jac=p.jac_sparse)


def orvo_minimize(p, s: S.Settings, jacobian: bool = False) -> S.Run:
    import orvosolver
    fg = S.Counted(p.fg)
    sparse = jacobian and p.jac_structure is not None
    cons = orvo_sparse_constraint(p) if sparse else orvo_constraints(p)
    options = dict(maxiter=s.outer, pgtol=s.al_pgtol, constraints_tol=s.ctol, maxcor=s.m)
    if jacobian:
        options["jacobian_model"] = True
    options.update(EXTRA_OPTIONS)
    out = []
    with S.captured_native_output(out):
        start = time.perf_counter()
        r = orvosolver.minimize(fg, p.x0, jac=True, bounds=(p.lb, p.ub), constraints=cons,
                                options=options)
        seconds = time.perf_counter() - start
    return S.Run(OURS_JACOBIAN if jacobian else OURS, p.name, p.n, float(r.fun), r.x, fg.calls,
                 int(r.nit_outer), seconds,
                 fg.seconds, f"{int(r.status)} {r.message}", S.violation(p, r.x), out[0])


def orvo_orvo(p, s: S.Settings) -> S.Run:
    run = S.orvo_auglag(p, s)
    run.solver = OURS_ORVO
    return run


def ipopt_problem(p, fg, options, on_iteration=None, exact=False):
    """cyipopt's problem for p with the given Ipopt options: f and g from one
    call of fg per point, c, and the sparse Jacobian on its fixed structure;
    with exact, the Hessian of the Lagrangian on its own (p.hess_structure);
    infinite bounds become Ipopt's +-1e20.  on_iteration(k), if given, sees
    each iteration count."""
    import cyipopt
    point = _Cache(fg)
    rows, cols = p.jac_structure

    class NLP:
        if exact:
            def hessianstructure(self):
                return p.hess_structure

            def hessian(self, x, lagrange, obj_factor):
                return p.hess_values(x, obj_factor, lagrange)

        def objective(self, x):
            return float(point(x)[0])

        def gradient(self, x):
            return np.asarray(point(x)[1], dtype=float)

        def constraints(self, x):
            return np.asarray(p.c(x), dtype=float)

        def jacobian(self, x):
            return p.jac_values(x)

        def jacobianstructure(self):
            return rows, cols

        def intermediate(self, alg_mod, iter_count, *rest):
            if on_iteration is not None:
                on_iteration(iter_count)
            return True

    big = 1e20  # Ipopt reads |bound| >= 1e19 as none

    def finite(a):
        return np.clip(np.where(np.isfinite(a), a, np.sign(a) * big), -big, big)

    nlp = cyipopt.Problem(n=p.n, m=p.m, problem_obj=NLP(), lb=finite(p.lb), ub=finite(p.ub),
                          cl=finite(p.cl), cu=finite(p.cu))
    for name, value in options:
        nlp.add_option(name, value)
    return nlp


def ipopt_run(p, s: S.Settings, exact: bool) -> S.Run:
    """Ipopt with the limited-memory Hessian, or with p's exact one."""
    fg = S.Counted(p.fg)
    iterations = [0]
    hessian = (() if exact else
               (("hessian_approximation", "limited-memory"), ("limited_memory_max_history", s.m)))
    nlp = ipopt_problem(
        p, fg,
        hessian + (("tol", 1e-8), ("constr_viol_tol", 0.1 * s.ctol),
                   ("acceptable_constr_viol_tol", 0.1 * s.ctol), ("max_iter", 3000),
                   ("print_level", 0), ("sb", "yes")),
        on_iteration=lambda k: iterations.__setitem__(0, k), exact=exact)
    out = []
    with S.captured_native_output(out):
        start = time.perf_counter()
        x, info = nlp.solve(np.clip(p.x0, p.lb, p.ub))
        seconds = time.perf_counter() - start
    status = f"{info['status']} {info['status_msg'].decode() if isinstance(info['status_msg'], bytes) else info['status_msg']}"
    return S.Run(IPOPT_EXACT if exact else IPOPT, p.name, p.n, float(p.fg(x)[0]), x, fg.calls,
                 iterations[0], seconds, fg.seconds, status[:80], S.violation(p, x), out[0])


def ipopt_lbfgs(p, s: S.Settings) -> S.Run:
    return ipopt_run(p, s, exact=False)


def ipopt_exact(p, s: S.Settings) -> S.Run:
    return ipopt_run(p, s, exact=True)


def nlopt_auglag(p, s: S.Settings) -> S.Run:
    run = S.nlopt_auglag(p, s)
    run.solver = NLOPT
    return run


def trust_constr(p, s: S.Settings, exact=False) -> S.Run:
    import warnings

    from scipy.optimize import Bounds, NonlinearConstraint, minimize
    from scipy.sparse.linalg import LinearOperator
    fg = S.Counted(p.fg)
    point = _Cache(fg)
    c = _Cache(p.c)
    n = p.n
    sqrt_eps = math.sqrt(np.finfo(float).eps)

    def step(x, d):
        norm = float(np.linalg.norm(d))
        return sqrt_eps * (1.0 + float(np.linalg.norm(x))) / norm if norm > 0 else 0.0

    def hessp(x, d):
        h = step(x, d)
        if h == 0.0:
            return np.zeros(n)
        g0 = np.asarray(point(x)[1])
        return (np.asarray(fg(x + h * d)[1]) - g0) / h

    constraints = []
    eq = p.cl == p.cu
    for rows in (np.flatnonzero(eq), np.flatnonzero(~eq)):
        if not rows.size:
            continue

        def exact_hess(x, v, rows=rows):
            full = np.zeros(p.m)
            full[rows] = v
            return p.hess_sparse(x, 0.0, full)

        def hess(x, v, rows=rows):
            full = np.zeros(p.m)
            full[rows] = v
            base = p.cjprod(x, full)

            def matvec(d):
                d = np.ravel(d)
                h = step(x, d)
                return np.zeros(n) if h == 0.0 else (p.cjprod(x + h * d, full) - base) / h
            return LinearOperator((n, n), matvec=matvec, dtype=float)

        constraints.append(NonlinearConstraint(
            lambda x, rows=rows: c(x)[rows], p.cl[rows], p.cu[rows],
            jac=lambda x, rows=rows: p.jac_sparse(x)[rows], hess=exact_hess if exact else hess))
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = minimize(lambda x: point(x), np.clip(p.x0, p.lb, p.ub), jac=True,
                     # The exact Hessian once per point, not once per product.
                     hess=(lambda x: p.hess_sparse(x, 1.0, np.zeros(p.m))) if exact else None,
                     hessp=None if exact else hessp,
                     method="trust-constr", bounds=Bounds(p.lb, p.ub) if p.bounded else None,
                     constraints=constraints,
                     options=dict(gtol=s.pgtol, xtol=1e-12, maxiter=s.maxiter, sparse_jacobian=True))
    seconds = time.perf_counter() - start
    return S.Run(TRUST_EXACT if exact else TRUST, p.name, n, float(r.fun), r.x, fg.calls,
                 int(r.nit), seconds, fg.seconds, f"{r.status} {r.message}"[:80],
                 S.violation(p, r.x))


def trust_constr_exact(p, s: S.Settings) -> S.Run:
    return trust_constr(p, s, exact=True)


def slsqp(p, s: S.Settings) -> S.Run:
    run = S.scipy_slsqp(p, s)
    run.solver = SLSQP
    return run


def orvo_jacobian(p, s: S.Settings) -> S.Run:
    return orvo_minimize(p, s, jacobian=True)


SOLVERS = {OURS: orvo_minimize, OURS_JACOBIAN: orvo_jacobian, OURS_ORVO: orvo_orvo,
           IPOPT: ipopt_lbfgs, IPOPT_EXACT: ipopt_exact, NLOPT: nlopt_auglag,
           TRUST: trust_constr, TRUST_EXACT: trust_constr_exact, SLSQP: slsqp}


def skip_reason(solver, n, m, has_hessian=True):
    """Why a solver is not run on a problem of this size, or None."""
    if solver in NEEDS_HESSIAN and not has_hessian:
        return "no Hessian of the Lagrangian"
    if solver in (NLOPT, SLSQP) and m * n > DENSE_LIMIT:
        return f"dense {m} x {n} Jacobian"
    if solver == SLSQP and n > SLSQP_MAX_N:
        return f"n > {SLSQP_MAX_N} (dense subproblem)"
    if solver in (TRUST, TRUST_EXACT) and n > TRUST_MAX_N:
        return f"n > {TRUST_MAX_N}"
    if solver in (IPOPT, IPOPT_EXACT):
        try:
            import cyipopt  # noqa: F401
        except ImportError:
            return "cyipopt not installed (tools/install-bench.sh)"
    return None


# --- one solve in a child process ---------------------------------------------------

def _worker(family, n, solver, announce=lambda record: None):
    p = large_scale.problem(family, n)
    fn = SOLVERS[solver]
    # What the solver imports belongs to the baseline, like the problem.
    if solver in (OURS, OURS_JACOBIAN, OURS_ORVO):
        import orvosolver.pyorvo  # noqa: F401
    elif solver in (IPOPT, IPOPT_EXACT):
        import cyipopt  # noqa: F401
    elif solver == NLOPT:
        import nlopt  # noqa: F401
    import scipy.optimize  # noqa: F401
    import scipy.sparse  # noqa: F401
    uses_matrix = solver not in (OURS, OURS_ORVO) and p.jac_structure is not None
    for _ in range(2):
        p.fg(p.x0)
        p.c(p.x0)
        p.cjprod(p.x0, np.ones(p.m))
        if uses_matrix:
            p.jac_sparse(p.x0)
        if solver in NEEDS_HESSIAN and p.hess_structure is not None:
            p.hess_sparse(p.x0, 1.0, np.ones(p.m))
    gc.collect()
    baseline = peak_kib()
    run = fn(p, S.Settings())
    peak = peak_kib()
    record = dict(family=family, problem=p.name, n=p.n, m=p.m, solver=solver, f=run.f,
                  f_star=p.f_star, violation=run.violation, solved=bool(S.solved(p, run)),
                  verdict="unchecked (the check did not finish)",
                  nfev=run.nfev, nit=run.nit, seconds=run.seconds, fg_seconds=run.fg_seconds,
                  status=run.status, baseline_mib=baseline / 1024.0, peak_mib=peak / 1024.0,
                  memory_mib=(peak - baseline) / 1024.0)
    # The solve's record stands even if the check below never returns (the
    # alarm cannot interrupt a factorisation in C; the parent kills the
    # process then).
    announce(record)
    if not math.isfinite(p.f_star):
        return dict(record, verdict="failed")
    # The first-order check of a point above f* solves for its multipliers,
    # which can take minutes on a stiff grid's Jacobian: it gets
    # CHECK_SECONDS of its own, beyond the solve's time-out.
    def expire(signum, frame):
        raise TimeoutError
    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(CHECK_SECONDS)
    try:
        judged = kkt.verdict(p, run.f, run.x)
    except MemoryError:
        judged = "unchecked (memory limit)"
    except TimeoutError:
        judged = f"unchecked (the check ran past {CHECK_SECONDS} s)"
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
    return dict(record, verdict=judged)


def _option(item):
    """NAME=VALUE of the worker's command line: True, False, a number, or a
    string."""
    name, sep, value = item.partition("=")
    if not sep or not name:
        raise SystemExit(f"options are NAME=VALUE, got {item!r}")
    if value in ("True", "False"):
        return name, value == "True"
    try:
        return name, float(value)
    except ValueError:
        return name, value


def _limit_memory(gib):
    def apply():
        limit = int(gib * 2**30)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def measure(family, n, solver, timeout, memory_gib):
    """One solve in a fresh process under the limits; its record, or one
    saying why there is none."""
    p_n, p_m, name, has_hessian = _shape(family, n)
    base = dict(family=family, problem=name, n=p_n, m=p_m, solver=solver, f=math.nan,
                f_star=math.nan, violation=math.nan, solved=False, verdict="failed", nfev=0, nit=0,
                seconds=math.nan, fg_seconds=math.nan, baseline_mib=math.nan,
                peak_mib=math.nan, memory_mib=math.nan)
    reason = skip_reason(solver, p_n, p_m, has_hessian)
    if reason:
        return dict(base, status="skipped: " + reason)
    cmd = [sys.executable, str(pathlib.Path(__file__).resolve()), "--worker", family, str(n),
           solver]
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True, preexec_fn=_limit_memory(memory_gib))
    try:
        # The child's time-out covers the problem's set-up, the solve and
        # its check; the solve alone is held to `timeout` below.
        out, err = proc.communicate(timeout=timeout + CHECK_SECONDS + SETUP_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        record = _last_record(out)
        if record is None or record["seconds"] > timeout:
            return dict(base, status=f"timeout {timeout:g} s",
                        seconds=time.perf_counter() - start)
        return record  # the solve finished in time; its check did not
    # A record with a nonzero return code: the solve finished, its check
    # crashed (the record says "unchecked").
    record = _last_record(out)
    if record is None:
        last = (err.strip().splitlines() or ["no output"])[-1]
        what = "memory limit" if "MemoryError" in err or "bad_alloc" in err else last[:60]
        return dict(base, status=f"died ({proc.returncode}): {what}",
                    seconds=time.perf_counter() - start)
    if record["seconds"] > timeout:
        return dict(base, status=f"timeout {timeout:g} s", seconds=record["seconds"])
    return record


def _last_record(out):
    """The worker's last record on its standard output (a solver may print
    there too), or None."""
    for line in reversed((out or "").splitlines()):
        if line.startswith("{"):
            try:
                return json.loads(line)
            except json.JSONDecodeError:
                continue
    return None


_SHAPES = {}


def _shape(family, n):
    """(n, m, name, whether it has the Lagrangian's Hessian) of an instance,
    without building its data where that is dear (the rows of polygon's
    pairs, the portfolio's factors)."""
    key = (family, n)
    if key not in _SHAPES:
        s = large_scale.size_for(family, n)
        if family == "polygon":
            shape = (2 * s, s * (s - 1) // 2 + s + 1, f"COPS polygon nv={s}", False)
        else:
            p = large_scale.problem(family, n)
            shape = (p.n, p.m, p.name, p.hess_structure is not None)
        _SHAPES[key] = shape
    return _SHAPES[key]


# --- the set -------------------------------------------------------------------------

def run(sizes, timeout, memory_gib, solvers=SOLVER_NAMES, families=None):
    rows = []
    for family in families or list(large_scale.FAMILIES):
        for n in sizes[family]:
            for solver in solvers:
                rec = measure(family, n, solver, timeout, memory_gib)
                rows.append(rec)
                if rec["status"].startswith("skipped"):
                    continue
                print(f"  {rec['problem'][:38]:<38} n={rec['n']:>8} {SHORT[solver]:<13} "
                      f"{rec['seconds']:>8.2f} s  nfev {rec['nfev']:>6}  "
                      f"+{rec['memory_mib']:>7.1f} MiB  {'ok' if rec['solved'] else '--'}  "
                      f"{rec['status'][:40]}", flush=True)
    return rows


def _cell(r):
    if r["status"].startswith("skipped"):
        return f"{'skip':>24}"
    if r["status"].startswith("timeout"):
        return f"{'time-out':>24}"
    if r["status"].startswith("died"):
        return f"{'died':>24}"
    mark = "ok" if r["solved"] else "--" if math.isfinite(r["f_star"]) else "?"
    return f"{r['seconds']:>8.2f} {r['nfev']:>6} {r['memory_mib']:>6.0f} {mark:>2}"


def print_table(rows, solvers=SOLVER_NAMES):
    print("\n== (e) large-scale constrained: seconds, evaluations of fg, MiB added by the "
          "solve, solved ==")
    head = f"{'problem':<40}{'n':>8}{'m':>8}"
    for s in solvers:
        head += f" | {SHORT[s]:>24}"
    print(head)
    keys = list(dict.fromkeys((r["problem"], r["n"]) for r in rows))
    table = {(r["problem"], r["n"], r["solver"]): r for r in rows}
    for name, n in keys:
        first = next(r for r in rows if r["problem"] == name and r["n"] == n)
        line = f"{name[:40]:<40}{n:>8}{first['m']:>8}"
        for s in solvers:
            r = table.get((name, n, s))
            line += " | " + (_cell(r) if r else f"{'':>24}")
        print(line)
    print("ok = f within 1e-6 relative of f* and bounds and constraints violated by at most "
          "1e-6; ? = no reference f* stored for this size (counted as not solved); skip = not "
          "run at this size (see large_constrained.py)")


def verdict_counts(rows, solvers=SOLVER_NAMES):
    """Per size and solver: solved, solved (local) and failed by the
    first-order check of benchmarks/kkt.py (time-outs, deaths and results
    left unchecked count as failed; runs skipped at a size are left out)."""
    lines = []
    for n in sorted({r["n"] for r in rows}, key=float):
        for s in solvers:
            ran = [r for r in rows if r["n"] == n and r["solver"] == s
                   and not r["status"].startswith("skipped")]
            if not ran:
                continue
            count = {v: sum(r.get("verdict") == v for r in ran)
                     for v in ("solved", "solved (local)")}
            lines.append(f"n = {n:>8}  {SHORT[s]:<13} solved {count['solved']:>2}  "
                         f"solved (local) {count['solved (local)']:>2}  failed "
                         f"{len(ran) - sum(count.values()):>2}  (of {len(ran)})")
    return lines


def unsolved_notes(rows):
    """What each unsolved, run solve ended with (status, f against f*,
    violation)."""
    lines = []
    for r in rows:
        if r["solved"] or r["status"].startswith("skipped"):
            continue
        if r["status"].startswith(("timeout", "died")):
            lines.append(f"{r['problem']} {SHORT[r['solver']]}: {r['status']}")
            continue
        star = (f"f* = {r['f_star']:.10g}" if math.isfinite(r["f_star"])
                else "no reference f* for this size")
        lines.append(f"{r['problem']} {SHORT[r['solver']]}: f = {r['f']:.10g} ({star}), "
                     f"violation {r['violation']:.2g}, status {r['status'][:60]}")
    return lines


def write_csv(path, rows):
    if not rows:
        return
    keys = list(rows[0])
    with open(path, "w", newline="") as fh:
        w = csv.DictWriter(fh, fieldnames=keys, extrasaction="ignore")
        w.writeheader()
        w.writerows(rows)


def figures(rows, out, solvers=SOLVER_NAMES):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    import profiles

    keys = list(dict.fromkeys((r["problem"], r["n"]) for r in rows))
    table = {(r["problem"], r["n"], r["solver"]): r for r in rows}
    for key, what in (("seconds", "wall time"), ("nfev", "evaluations")):
        t = np.array([[table[k + (s,)][key] if table[k + (s,)]["solved"] else np.inf
                       for s in solvers] for k in keys], dtype=float)
        profiles.plot(t, [SHORT[s] for s in solvers], f"Set (e) large constrained: {what}",
                      out / f"profile_e_{key}.png", total_problems=len(keys))
    families = list(dict.fromkeys(r["family"] for r in rows))
    cols = min(3, len(families))
    nrows = math.ceil(len(families) / cols)
    fig, axes = plt.subplots(nrows, cols, figsize=(4.6 * cols, 3.6 * nrows), squeeze=False)
    for ax, family in zip(axes.flat, families):
        for i, s in enumerate(solvers):
            sel = [r for r in rows if r["family"] == family and r["solver"] == s
                   and np.isfinite(r["seconds"]) and not r["status"].startswith("skipped")]
            if not sel:
                continue
            color = f"C{i}"
            ax.loglog([r["n"] for r in sel], [r["seconds"] for r in sel], "-", color=color,
                      label=SHORT[s])
            ok = [r for r in sel if r["solved"]]
            bad = [r for r in sel if not r["solved"]]
            ax.loglog([r["n"] for r in ok], [r["seconds"] for r in ok], "o", color=color)
            ax.loglog([r["n"] for r in bad], [r["seconds"] for r in bad], "x", color=color)
        ax.set_title(family)
        ax.set_xlabel("n")
        ax.set_ylabel("seconds (x = not solved)")
        ax.grid(True, which="both", alpha=0.3)
    for ax in list(axes.flat)[len(families):]:
        ax.axis("off")
    axes[0][0].legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(out / "large_constrained_time_vs_n.png", dpi=110)
    plt.close(fig)


def print_targets(rows):
    print("\n== Targets for set (e) (measured in this run) ==")
    keys = list(dict.fromkeys((r["family"], r["problem"], r["n"]) for r in rows))
    table = {(r["problem"], r["n"], r["solver"]): r for r in rows}
    ran = {r["solver"] for r in rows}
    mine = [s for s in (OURS, OURS_JACOBIAN) if s in ran]
    print("1. n >= 1e4: orvosolver's time <= 0.5x the fastest peer that solves the problem")
    for solver in mine:
        met = missed = 0
        for family, name, n in keys:
            if n < 10**4 or (name, n, solver) not in table:
                continue
            ours = table[(name, n, solver)]
            solved_peers = [table[(name, n, s)] for s in PEERS
                            if (name, n, s) in table and table[(name, n, s)]["solved"]]
            if not solved_peers:
                print(f"   {SHORT[solver]:<7}{name}: no peer solves it"
                      + (" (ours does)" if ours["solved"] else ""))
                continue
            best = min(solved_peers, key=lambda r: r["seconds"])
            ok = ours["solved"] and ours["seconds"] <= 0.5 * best["seconds"]
            met, missed = met + ok, missed + (not ok)
            took = f"{ours['seconds']:.2f} s" if ours["solved"] else "not solved"
            print(f"   {SHORT[solver]:<7}{name}: {took} vs {SHORT[best['solver']]} "
                  f"{best['seconds']:.2f} s: {'met' if ok else 'MISSED'}")
        print(f"   {SHORT[solver]:<7}met on {met} of {met + missed}")
    print("2. peak memory added at the largest size that both solved (else both finished): "
          "orvosolver <= 0.5x Ipopt")
    for solver in mine:
        for ipopt in (s for s in (IPOPT, IPOPT_EXACT) if s in ran):
            for family in dict.fromkeys(k[0] for k in keys):
                both = [(r, table.get((r["problem"], r["n"], ipopt))) for r in rows
                        if r["family"] == family and r["solver"] == solver]
                both = [(a, b) for a, b in both if b is not None
                        and np.isfinite(a["memory_mib"]) and np.isfinite(b["memory_mib"])]
                solved = [(a, b) for a, b in both if a["solved"] and b["solved"]]
                if not both:
                    continue
                a, b = max(solved or both, key=lambda ab: ab[0]["n"])
                ratio = a["memory_mib"] / max(b["memory_mib"], 1e-9)
                print(f"   {SHORT[solver]:<7}{family} n = {a['n']} "
                      f"({'both solved' if solved else 'both finished'}): "
                      f"+{a['memory_mib']:.1f} MiB vs {SHORT[ipopt]} +{b['memory_mib']:.1f} MiB "
                      f"= {ratio:.2f}x: {'met' if ratio <= 0.5 else 'MISSED'}")
    print("3. every problem solved by orvosolver up to n = 1e5 (1e6 for Lukšan-Vlček and "
          "the portfolio)")
    if OURS not in ran:
        return
    unsolved = [table[(name, n, OURS)] for family, name, n in keys
                if n <= large_scale.TARGET_LIMIT[large_scale.kind(family)]
                and not table[(name, n, OURS)]["solved"]]
    total = sum(1 for family, name, n in keys
                if n <= large_scale.TARGET_LIMIT[large_scale.kind(family)])
    print(f"   solved {total - len(unsolved)} of {total}: "
          f"{'met' if not unsolved else 'MISSED'}")
    for r in unsolved:
        print(f"   not solved: {r['problem']} ({r['status'][:60]})")


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "--worker":
        np.seterr(all="ignore")
        for item in sys.argv[5:]:
            EXTRA_OPTIONS.update([_option(item)])
        def announce(record):
            print(json.dumps(dict(record, options=EXTRA_OPTIONS)), flush=True)
        announce(_worker(sys.argv[2], int(sys.argv[3]), sys.argv[4], announce))
    else:
        print(__doc__)
