"""The solver adapters of benchmark set (e) (benchmarks/large_constrained.py):
each one must hand its solver the problem as stated, bounds, one-sided and
two-sided rows and the sparse Jacobian's pattern included.

orvosolver's adapter is checked row by row (its constraint dicts against
the problem's c and J^T v, its sparse constraint against c and the sparse
Jacobian, whose nonzeros reach the solver): whether the augmented Lagrangian then solves a
problem is what the benchmark measures, not what a test may assume.  The
peers' adapters are checked by solving small instances of every kind of row
and comparing with trust-constr: equalities and bounds (rocket),
inequalities with infinite lower limits and equalities (polygon), a dense
equality row among banded ones (chain), and one equality and one
lower-limited row with bounds (portfolio); the exact-Hessian adapters on
the two of them that have the Lagrangian's Hessian (rocket, chain).  The
Ipopt adapters run where cyipopt is installed (tools/install-bench.sh) and
are skipped otherwise.
"""

import importlib.util
import sys
import pathlib

import numpy as np
import pytest

_BENCHMARKS = str(pathlib.Path(__file__).resolve().parents[2] / "benchmarks")
sys.path.insert(0, _BENCHMARKS)
# A test module imported before this one may hold this folder's problems.py
# under the same name: put it aside while the benchmarks' package loads.
_OWN_PROBLEMS = sys.modules.pop("problems", None)

import al_exact_newton as A  # noqa: E402
import kkt  # noqa: E402
import large_constrained as E  # noqa: E402
import large_scale_reference as R  # noqa: E402
import solvers as S  # noqa: E402
from problems import large_scale  # noqa: E402

# The benchmark scripts import their problem sets as the top-level package
# `problems`, which would hide this folder's problems.py from the test
# modules imported after this one: hand the name and the path back (the
# modules above are fully imported and keep their references).
sys.path.remove(_BENCHMARKS)
for _name in [k for k in sys.modules if k == "problems" or k.startswith("problems.")]:
    del sys.modules[_name]
if _OWN_PROBLEMS is not None:
    sys.modules["problems"] = _OWN_PROBLEMS

# family, n: small enough for every solver, one instance per kind of row.
CASES = [("rocket", 105), ("polygon", 16), ("chain", 60),
         ("portfolio", 60)]


def _have(module):
    return importlib.util.find_spec(module) is not None


_NO_IPOPT = pytest.mark.skipif(not _have("cyipopt"),
                               reason="cyipopt not installed (tools/install-bench.sh)")
ADAPTERS = [
    pytest.param(E.IPOPT, id="ipopt", marks=_NO_IPOPT),
    pytest.param(E.IPOPT_EXACT, id="ipopt-exact", marks=_NO_IPOPT),
    pytest.param(E.TRUST_EXACT, id="trust-exact"),
    pytest.param(E.SLSQP, id="slsqp"),
]

_REFERENCE = {}


def reference(family, n):
    """trust-constr at a tight tolerance: (problem, f, violation)."""
    if (family, n) not in _REFERENCE:
        p = large_scale.problem(family, n)
        run = E.trust_constr(p, S.Settings(pgtol=1e-10))
        _REFERENCE[(family, n)] = (p, run.f, run.violation)
    return _REFERENCE[(family, n)]


@pytest.mark.parametrize("family, n", CASES + [("elec", 30), ("lv-rosenbrock-ineq", 30),
                                               ("lv-powell-eq", 30)])
def test_orvosolver_constraints_are_the_problems_rows(family, n):
    """Each dict's fun(x) >= 0 (or = 0) holds exactly where cl <= c(x) <= cu
    does, and its jtprod is the transposed Jacobian of that fun."""
    p = large_scale.problem(family, n)
    cons = E.orvo_constraints(p)
    rng = np.random.default_rng(5)
    x = np.clip(p.x0 + 0.1 * rng.standard_normal(p.n), p.lb, p.ub)
    c = p.c(x)
    J = p.jac_sparse(x).toarray()
    rows_eq, rows_lo, rows_up = E._split_rows(p)
    expected = []
    if rows_eq.size:
        expected.append(("eq", c[rows_eq] - p.cl[rows_eq], J[rows_eq]))
    if rows_lo.size:
        expected.append(("ineq", c[rows_lo] - p.cl[rows_lo], J[rows_lo]))
    if rows_up.size:
        expected.append(("ineq", p.cu[rows_up] - c[rows_up], -J[rows_up]))
    assert len(cons) == len(expected)
    for con, (kind, values, jac) in zip(cons, expected):
        assert con["type"] == kind
        np.testing.assert_allclose(con["fun"](x), values, rtol=1e-14, atol=1e-14)
        v = rng.standard_normal(values.size)
        np.testing.assert_allclose(con["jtprod"](x, v), jac.T @ v, rtol=1e-12, atol=1e-12)
    # Every row of the problem is in exactly one dict.
    assert sum(len(e[1]) for e in expected) == p.m


@pytest.mark.parametrize("family, n", CASES + [("elec", 30), ("lv-rosenbrock-ineq", 30)])
def test_orvosolver_gets_the_problems_sparse_jacobian(family, n):
    """Where the problem has a pattern, minimize gets one constraint of the
    problem's rows whose jac is the sparse Jacobian, and hands the solver
    that matrix's nonzeros."""
    from scipy import sparse

    from orvosolver._constraints import Constraints, Problem, blocks_of
    p = large_scale.problem(family, n)
    con = E.orvo_sparse_constraint(p)
    rng = np.random.default_rng(7)
    x = np.clip(p.x0 + 0.1 * rng.standard_normal(p.n), p.lb, p.ub)
    np.testing.assert_array_equal(con.fun(x), p.c(x))
    np.testing.assert_array_equal(con.lb, p.cl)
    np.testing.assert_array_equal(con.ub, p.cu)
    J = con.jac(x)
    assert sparse.issparse(J)
    np.testing.assert_array_equal(J.toarray(), p.jac_sparse(x).toarray())
    cons = Constraints(blocks_of(con, Problem(p.x0, p.lb, p.ub, False)))
    rows, cols = cons.jacobian_structure()
    assert rows.size == J.nnz
    given = sparse.coo_matrix((cons.jacobian_values(x), (rows, cols)), shape=J.shape)
    np.testing.assert_array_equal(given.toarray(), J.toarray())


@pytest.mark.parametrize("solver", ADAPTERS)
@pytest.mark.parametrize("family, n", CASES)
def test_adapter_agrees_with_trust_constr(solver, family, n):
    np.seterr(all="ignore")
    p, f_ref, v_ref = reference(family, n)
    assert v_ref <= 1e-8, f"trust-constr did not reach a feasible point on {p.name}"
    if solver in E.NEEDS_HESSIAN and p.hess_structure is None:
        pytest.skip(f"{p.name} has no Hessian of the Lagrangian")
    run = E.SOLVERS[solver](p, S.Settings())
    assert run.nfev > 0 and run.x.shape == (p.n,)
    assert run.violation <= 1e-5, f"{solver} on {p.name}: violation {run.violation:g}"
    # Another local minimum is a fair answer where there are several (there
    # only the feasibility above is compared), and wherever the first-order
    # conditions hold at the point the solver returned.
    if "multiple-minima" not in p.tags and not kkt.check(p, run.x).kkt(ctol=1e-5):
        assert run.f == pytest.approx(f_ref, rel=1e-5, abs=1e-8), (
            f"{solver} on {p.name}: f = {run.f!r}, trust-constr {f_ref!r}; {run.status}")


def test_child_process_record_is_complete():
    """The worker's record carries what the tables and targets read, and a
    skipped size is reported without starting a process."""
    rec = E.measure("chain", 60, E.TRUST, timeout=300, memory_gib=8)
    assert rec["n"] == 60 and rec["m"] == 32 and rec["nfev"] > 0
    assert rec["violation"] <= 1e-6 and np.isfinite(rec["f"])
    assert rec["peak_mib"] >= rec["baseline_mib"] > 0
    skipped = E.measure("portfolio", 5000, E.SLSQP, timeout=1, memory_gib=8)
    assert skipped["status"].startswith("skipped") and not skipped["solved"]
    # A peer that needs the Lagrangian's Hessian is not run without one.
    skipped = E.measure("portfolio", 60, E.TRUST_EXACT, timeout=1, memory_gib=8)
    assert skipped["status"] == "skipped: no Hessian of the Lagrangian"


def test_portfolio_reference_kkt_point_is_the_minimiser():
    """The reference values of the portfolio come from its KKT system solved
    directly; at a small n that point must be feasible and no solver may
    find a lower f."""
    p, f_ref, v_ref = reference("portfolio", 60)
    x, _ = R._portfolio_kkt(p)
    assert S.violation(p, x) <= 1e-10
    assert p.fg(x)[0] == pytest.approx(f_ref, rel=1e-8)
    assert p.fg(x)[0] <= f_ref + 1e-10 * abs(f_ref)


@pytest.mark.parametrize("family, n", [("chain", 60), ("portfolio", 60)])
def test_direct_certificate_passes_kkt_points_and_fails_others(family, n):
    """The sparse check's direct certificate (a factorisation per round)
    passes trust-constr's tight KKT points, active bounds included (the
    portfolio's), and no point moved off them."""
    p, f_ref, v_ref = reference(family, n)
    x = E.trust_constr(p, S.Settings(pgtol=1e-10)).x

    def stationarity(point):
        g, J = np.asarray(p.fg(point)[1]), p.jac_sparse(point)
        residual = kkt._direct_residual(J, g, *kkt.active_sets(p, point, J))
        return np.inf if residual is None else np.abs(residual).max() / max(1.0, np.abs(g).max())

    assert stationarity(x) <= kkt.STATIONARITY_RTOL
    moved = np.clip(x + 1e-3 * np.random.default_rng(2).standard_normal(p.n), p.lb, p.ub)
    assert stationarity(moved) > kkt.STATIONARITY_RTOL


@pytest.mark.parametrize("g, row, bound, residual", [
    # min x subject to x <= 0: no multiplier certifies x = 0.
    (1.0, "upper", None, 1.0),
    (1.0, "lower", None, 0.0),
    # A multiplier of the wrong sign by rounding alone still certifies.
    (-1e-17, "lower", None, 1e-17),
    # Every variable held by its bound (no free variable to factorise).
    (1.0, "upper", "lower", 0.0),
])
def test_direct_certificate_signs(g, row, bound, residual):
    """The direct certificate on one variable and one row x: a row's
    multiplier must have the sign of its limit, and a bound's takes what
    fits its own."""
    import scipy.sparse as sp
    J = sp.csr_matrix(np.ones((1, 1)))
    out = kkt._direct_residual(J, np.array([g]), *(np.array([limit == side])
                                                   for limit in (row, bound)
                                                   for side in ("lower", "upper")))
    assert np.abs(out).max() == pytest.approx(residual, abs=1e-12)  # eps of the system


def test_exact_newton_yardstick_solves_a_small_chain():
    """benchmarks/al_exact_newton.py backs a design decision with Newton
    step counts: on a small chain its outer iteration must reach
    trust-constr's KKT point."""
    p, f_ref, v_ref = reference("chain", 60)
    run = A.solve(p, rho=1000.0, report=lambda line: None)
    assert run["violation"] <= 1e-6
    assert run["f"] == pytest.approx(f_ref, rel=1e-6)
    assert 0 < run["newton"] < 200 and run["evaluations"] > run["newton"]
