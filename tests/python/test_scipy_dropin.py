"""SciPy's calls of L-BFGS-B, run by orvosolver: each row of the table is a
call as a SciPy user writes it, made once with scipy.optimize.minimize and
once with orvosolver.minimize; the two results must agree in what SciPy
defines (x, fun, nit, nfev, status, message, the result's class), and ours
must carry its own reason besides."""

import inspect
import warnings

import numpy as np
import pytest

scipy_optimize = pytest.importorskip("scipy.optimize")

import orvosolver  # noqa: E402
from orvosolver import Status  # noqa: E402

rosen, rosen_der = scipy_optimize.rosen, scipy_optimize.rosen_der
X0 = np.array([-1.2, 1.0, -1.2, 1.0])


def rosen_fg(x):
    return rosen(x), rosen_der(x)


def shifted(x, a, b=0.0):
    return float(((x - a) ** 2).sum()) + b


# (label, positional arguments after fun and x0, keyword arguments).  With
# analytic gradients the iterates are SciPy's (the same algorithm, the same
# line search), so the counts must be equal; finite differences amplify the
# rounding in which the two codes differ (an ulp in a step), so there the
# answers must agree to the tolerances and the statuses be the same.
EXACT = {"defaults, jac callable", "jac=True", "args positional, third", "args as one value",
         "bounds", "Bounds object", "tol", "options: maxcor gtol ftol",
         "options: maxiter as a float", "options: maxiter 0", "options: maxfun", "options: maxls",
         "method spelt otherwise"}
CALLS = [
    ("defaults, jac callable", (), dict(jac=rosen_der)),
    ("jac=True", (), dict(fun=rosen_fg, jac=True)),
    ("no jac: forward differences with eps", (), {}),
    ("jac='2-point'", (), dict(jac="2-point")),
    ("jac='3-point'", (), dict(jac="3-point")),
    ("args positional, third", ((1.5, 2.0),), dict(fun=shifted, jac=lambda x, a, b: 2 * (x - a))),
    ("args as one value", (), dict(fun=shifted, jac=lambda x, a: 2 * (x - a), args=1.5)),
    ("bounds", (), dict(jac=rosen_der, bounds=[(None, 0.5), (None, None)] * 2)),
    ("Bounds object", (), dict(jac=rosen_der,
                               bounds=scipy_optimize.Bounds([-2, -2, -2, -2], [0.5, 2, 0.5, 2]))),
    ("tol", (), dict(jac=rosen_der, tol=1e-10)),
    ("options: maxcor gtol ftol", (), dict(jac=rosen_der,
                                           options=dict(maxcor=3, gtol=1e-9, ftol=1e-12))),
    ("options: maxiter as a float", (), dict(jac=rosen_der, options=dict(maxiter=10.0))),
    ("options: maxiter 0", (), dict(jac=rosen_der, options=dict(maxiter=0))),
    ("options: maxfun", (), dict(jac=rosen_der, options=dict(maxfun=15))),
    ("options: maxls", (), dict(jac=rosen_der, options=dict(maxls=3))),
    ("options: eps", (), dict(options=dict(eps=1e-6))),
    ("options: finite_diff_rel_step", (), dict(jac="2-point",
                                              options=dict(finite_diff_rel_step=1e-6))),
    ("method spelt otherwise", (), dict(jac=rosen_der, method="l-bfgs-b")),
]


@pytest.mark.parametrize("label, positional, keywords", CALLS, ids=[c[0] for c in CALLS])
def test_a_scipy_call_gives_scipys_answer(label, positional, keywords):
    keywords = dict(keywords)
    fun = keywords.pop("fun", rosen)
    x0 = X0 if fun is not shifted else np.zeros(3)
    theirs = scipy_optimize.minimize(fun, x0, *positional, method=keywords.pop("method", "L-BFGS-B")
                                     if "method" in keywords else "L-BFGS-B", **keywords)
    ours = orvosolver.minimize(fun, x0, *positional, **keywords)
    assert isinstance(ours, scipy_optimize.OptimizeResult)
    assert isinstance(ours, orvosolver.OptimizeResult)
    assert set(theirs) <= set(ours)
    assert isinstance(ours.orvo_status, Status)
    assert (ours.status, ours.success) == (theirs.status, theirs.success)
    if label in EXACT:
        np.testing.assert_allclose(ours.x, theirs.x, rtol=1e-7, atol=1e-9)
        assert (ours.nit, ours.nfev, ours.njev) == (theirs.nit, theirs.nfev, theirs.njev)
        assert ours.message == theirs.message
    else:
        np.testing.assert_allclose(ours.x, theirs.x, rtol=1e-4, atol=1e-5)
        assert ours.fun == pytest.approx(theirs.fun, rel=1e-6, abs=1e-9)


def test_the_signature_is_scipys():
    ours = inspect.signature(orvosolver.minimize)
    theirs = inspect.signature(scipy_optimize.minimize)
    assert [(p.name, p.default) for p in ours.parameters.values()] == [
        (p.name, p.default) for p in theirs.parameters.values()]


# ---------------------------------------------------------------------------
# Callbacks


def _callbacks():
    seen = []

    def positional(xk):
        seen.append(np.copy(xk))

    def by_result(intermediate_result):
        seen.append(np.copy(intermediate_result.x))

    def keyword_only(*, intermediate_result):
        seen.append(np.copy(intermediate_result.x))

    return seen, [positional, by_result, keyword_only]


@pytest.mark.parametrize("form", [0, 1, 2], ids=["callback(xk)", "intermediate_result",
                                                 "keyword-only intermediate_result"])
def test_every_callback_form_sees_the_iterates_scipy_shows(form):
    their_seen, theirs = _callbacks()
    our_seen, ours = _callbacks()
    scipy_optimize.minimize(rosen, X0, jac=rosen_der, method="L-BFGS-B", callback=theirs[form])
    orvosolver.minimize(rosen, X0, jac=rosen_der, callback=ours[form])
    assert len(our_seen) == len(their_seen)
    np.testing.assert_allclose(np.array(our_seen), np.array(their_seen), rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("constraints", [(), [{"type": "ineq", "fun": lambda x: 3.0 - x.sum()}]],
                         ids=["bounded", "constrained"])
def test_stop_iteration_ends_the_solve_with_scipys_status_99(constraints):
    calls = []

    def callback(intermediate_result):
        calls.append(intermediate_result.fun)
        if len(calls) == 3:
            raise StopIteration

    result = orvosolver.minimize(rosen, X0, jac=rosen_der, constraints=constraints,
                                 callback=callback)
    assert (result.status, result.success) == (99, False)
    assert result.message == "`callback` raised `StopIteration`."
    assert result.orvo_status == Status.STOPPED
    if not constraints:
        calls.clear()
        theirs = scipy_optimize.minimize(rosen, X0, jac=rosen_der, method="L-BFGS-B",
                                         callback=callback)
        assert (theirs.status, theirs.message, theirs.nit) == (99, result.message, result.nit)


# ---------------------------------------------------------------------------
# Methods


def test_other_methods_go_to_scipy_unchanged():
    for method in ("BFGS", "Nelder-Mead", "SLSQP"):
        ours = orvosolver.minimize(rosen, X0, method=method, jac=rosen_der if method != "Nelder-Mead" else None)
        theirs = scipy_optimize.minimize(rosen, X0, method=method,
                                         jac=rosen_der if method != "Nelder-Mead" else None)
        np.testing.assert_array_equal(ours.x, theirs.x)
        assert ours.nfev == theirs.nfev and "orvo_status" not in ours


def test_constraints_without_a_method_run_the_augmented_lagrangian():
    con = {"type": "eq", "fun": lambda x: x.sum() - 1.0, "jac": lambda x: np.ones_like(x)}
    result = orvosolver.minimize(lambda x: float(x @ x), [1.0, 0.0], jac=lambda x: 2 * x,
                                 constraints=con)
    # Within the default constraints_tol, 1e-6.
    np.testing.assert_allclose(result.x, [0.5, 0.5], atol=1e-6)
    assert result.orvo_status == Status.CONVERGED and "multipliers" in result
    with pytest.warns(RuntimeWarning, match="cannot handle constraints"):
        plain = orvosolver.minimize(lambda x: float(x @ x), [1.0, 0.0], jac=lambda x: 2 * x,
                                    constraints=con, method="L-BFGS-B")
    np.testing.assert_allclose(plain.x, [0.0, 0.0], atol=1e-7)


def test_our_method_inside_scipy_minimize():
    ours = scipy_optimize.minimize(rosen, X0, jac=rosen_der, method=orvosolver.scipy_method,
                                   tol=1e-10, options={"maxcor": 5})
    direct = orvosolver.minimize(rosen, X0, jac=rosen_der, tol=1e-10, options={"maxcor": 5})
    np.testing.assert_array_equal(ours.x, direct.x)
    assert ours.nfev == direct.nfev


# ---------------------------------------------------------------------------
# fmin_l_bfgs_b


@pytest.mark.parametrize("keywords", [
    dict(),
    dict(fprime=rosen_der),
    dict(approx_grad=True),
    dict(bounds=[(None, 0.5), (None, None)] * 2, m=4, factr=1e3, pgtol=1e-7),
    dict(maxiter=5),
    dict(maxfun=10),
], ids=["func gives gradient", "fprime", "approx_grad", "bounds and tolerances", "maxiter",
        "maxfun"])
def test_fmin_l_bfgs_b_returns_what_scipys_returns(keywords):
    func = rosen if ("fprime" in keywords or keywords.get("approx_grad")) else rosen_fg
    x1, f1, d1 = scipy_optimize.fmin_l_bfgs_b(func, X0, **keywords)
    x2, f2, d2 = orvosolver.fmin_l_bfgs_b(func, X0, **keywords)
    assert set(d2) == set(d1) == {"grad", "task", "funcalls", "nit", "warnflag"}
    assert d2["warnflag"] == d1["warnflag"]
    if keywords.get("approx_grad"):  # differences: the same answer (see EXACT)
        np.testing.assert_allclose(x2, x1, rtol=1e-4, atol=1e-5)
        return
    np.testing.assert_allclose(x2, x1, rtol=1e-7, atol=1e-9)
    assert f2 == pytest.approx(f1, rel=1e-7, abs=1e-12)
    assert (d2["task"], d2["funcalls"], d2["nit"]) == (d1["task"], d1["funcalls"], d1["nit"])


def test_fmin_l_bfgs_b_callback_halt_is_scipys_warnflag_2():
    def halt(xk):
        raise StopIteration

    _, _, theirs = scipy_optimize.fmin_l_bfgs_b(rosen_fg, X0, callback=halt)
    _, _, ours = orvosolver.fmin_l_bfgs_b(rosen_fg, X0, callback=halt)
    assert (ours["warnflag"], ours["task"]) == (theirs["warnflag"], theirs["task"])


# ---------------------------------------------------------------------------
# patch_scipy


def test_the_patch_routes_scipys_lbfgsb_and_its_undo_restores_it():
    import scipy.optimize._minimize as minimize_module
    original = minimize_module._minimize_lbfgsb
    calls = []

    def fun(x):
        calls.append(1)
        return rosen(x)

    # A name bound before the patch (as libraries import it) is routed too.
    from scipy.optimize import fmin_l_bfgs_b, minimize
    baseline = minimize(fun, X0, jac=rosen_der, method="L-BFGS-B")
    patch = orvosolver.patch_scipy()
    try:
        assert orvosolver.patch_scipy() is not None  # again: no double patch
        routed = minimize(fun, X0, jac=rosen_der, method="L-BFGS-B")
        assert "orvo_status" in routed
        legacy = fmin_l_bfgs_b(rosen_fg, X0)
        assert legacy[2]["nit"] == routed.nit
        # Bounds without a method choose L-BFGS-B in SciPy: routed.
        assert "orvo_status" in minimize(fun, X0, jac=rosen_der, bounds=[(-2, 2)] * 4)
        # Everything else stays SciPy's.
        assert "orvo_status" not in minimize(fun, X0, jac=rosen_der, method="BFGS")
    finally:
        patch.undo()
    assert minimize_module._minimize_lbfgsb is original
    assert "orvo_status" not in minimize(fun, X0, jac=rosen_der, method="L-BFGS-B")
    np.testing.assert_allclose(routed.x, baseline.x, rtol=1e-9)
    assert routed.nfev == baseline.nfev


def test_the_patch_as_a_context_and_what_it_leaves_to_scipy():
    with orvosolver.patch_scipy():
        routed = scipy_optimize.minimize(rosen, X0, jac=rosen_der, method="L-BFGS-B")
        # Complex-step derivatives are SciPy's alone: not routed.
        complex_step = scipy_optimize.minimize(rosen, X0, jac="cs", method="L-BFGS-B")
    assert "orvo_status" in routed and "orvo_status" not in complex_step
    assert "orvo_status" not in scipy_optimize.minimize(rosen, X0, jac=rosen_der,
                                                        method="L-BFGS-B")


def test_the_patch_keeps_scipys_warnings_for_options():
    with orvosolver.patch_scipy(), warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        scipy_optimize.minimize(rosen, X0, jac=rosen_der, method="L-BFGS-B",
                                options={"bogus": 1, "iprint": 1})
    kinds = {type(w.message) for w in record}
    assert scipy_optimize.OptimizeWarning in kinds and DeprecationWarning in kinds


def test_workers_evaluate_the_differences_with_the_same_result():
    # SciPy's workers: a map-like callable evaluates the points of each
    # difference gradient; the solve and its counts are those without it.
    calls = []

    def mapping(function, points):
        calls.append(len(points))
        return map(function, points)

    plain = orvosolver.minimize(rosen, X0)
    mapped = orvosolver.minimize(rosen, X0, options={"workers": mapping})
    np.testing.assert_array_equal(mapped.x, plain.x)
    assert (mapped.nfev, mapped.nit) == (plain.nfev, plain.nit)
    assert calls and all(count == len(X0) for count in calls)
    with pytest.raises(ValueError, match="options\\['workers'\\]"):
        orvosolver.minimize(rosen, X0, options={"workers": 0})
