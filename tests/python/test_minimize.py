"""orvosolver.minimize: the accepted forms of bounds and constraints against
the equivalent Orvo calls, callbacks, options, results, bad input, and a few
standard problems against SciPy's minimizer."""

import pickle

import numpy as np
import pytest
from scipy.optimize import Bounds, LinearConstraint, NonlinearConstraint, OptimizeWarning
from scipy.optimize import OptimizeResult as SciPyOptimizeResult
from scipy.optimize import minimize as scipy_minimize

from orvosolver import OptimizeResult, Status, minimize
from orvosolver.pyorvo import Orvo
from problems import (bound_problems, constrained_problems, hs71_eq, hs71_eq_jac, hs71_ineq,
                      hs71_ineq_jac, rosenbrock, rosenbrock_start)

INF = np.inf
EPS = np.finfo(float).eps
# The settings of the Orvo calls that minimize is compared with: the
# reference preset is the method as Orvo runs it (the compact form of the
# quasi-Newton matrix, the original line search, no later switch).
NUM_CORR = 5
PGTOL = 1e-8
MAXITER = 1000
REFERENCE = {"preset": "reference", "maxcor": NUM_CORR, "pgtol": PGTOL}
SAME_AS_ORVO = dict(jac=True, options={**REFERENCE, "maxiter": MAXITER})


def counted(fg):
    """fg and a list whose one entry counts its calls."""
    calls = [0]

    def wrapped(x):
        calls[0] += 1
        return fg(x)
    return wrapped, calls


def orvo_bounded(fg, x0, lb, ub):
    counting, calls = counted(fg)
    x, f, pg, status, nit, nfev = Orvo().solve_unconstrained(
        counting, np.asarray(x0, float), np.asarray(lb, float), np.asarray(ub, float), PGTOL,
        NUM_CORR, MAXITER, False)
    # minimize's jac is the gradient at x, its nfev the calls of fun.
    return dict(x=x, fun=f, jac=fg(x)[1], projected_gradient=pg, status=status, nit=nit,
                nfev=calls[0])


def assert_same_solve(result, reference):
    # The same solver with the same settings on the same problem: the same
    # arithmetic, so the same numbers.
    for key, value in reference.items():
        if key == "hess_inv":
            np.testing.assert_array_equal(result[key].todense(), value.todense(), err_msg=key)
        else:
            np.testing.assert_array_equal(result[key], value, err_msg=key)


# ---------------------------------------------------------------------------
# Bounds

ROSEN_LB = np.array([-INF, -INF, -INF, 0.3])
ROSEN_UB = np.array([0.5, INF, 0.5, INF])

BOUND_FORMS = {
    "pairs_with_none": [(None, 0.5), (None, None), (None, 0.5), (0.3, None)],
    "pairs_with_inf": [(-INF, 0.5), (-INF, INF), (-INF, 0.5), (0.3, INF)],
    "n_by_2_array": np.column_stack([ROSEN_LB, ROSEN_UB]),
    "two_arrays": (ROSEN_LB, ROSEN_UB),
    "two_lists_with_none": ([None, None, None, 0.3], [0.5, None, 0.5, None]),
    "scipy_bounds": Bounds(ROSEN_LB, ROSEN_UB),
}


@pytest.mark.parametrize("bounds", BOUND_FORMS.values(), ids=BOUND_FORMS.keys())
def test_every_form_of_bounds_gives_the_orvo_solution(bounds):
    x0 = rosenbrock_start(4)
    result = minimize(rosenbrock, x0, bounds=bounds, **SAME_AS_ORVO)
    reference = orvo_bounded(rosenbrock, x0, ROSEN_LB, ROSEN_UB)
    assert reference["status"] == 0 and reference["x"][3] == 0.3
    assert_same_solve(result, reference)


@pytest.mark.parametrize("bounds, lb, ub", [
    ((None, 0.5), [-INF] * 4, [0.5] * 4),
    ((0.0, None), [0.0] * 4, [INF] * 4),
    (Bounds(-1.0, 0.5), [-1.0] * 4, [0.5] * 4),
    (None, [-INF] * 4, [INF] * 4),
], ids=["scalar_upper", "scalar_lower", "scipy_scalars", "none"])
def test_a_scalar_side_bounds_every_variable(bounds, lb, ub):
    x0 = np.full(4, 0.1)
    result = minimize(rosenbrock, x0, bounds=bounds, **SAME_AS_ORVO)
    assert_same_solve(result, orvo_bounded(rosenbrock, x0, lb, ub))


def shifted_squares(x):
    return float(np.sum((x - 10.0) ** 2)), 2.0 * (x - 10.0)


@pytest.mark.parametrize("bounds, expected", [
    # Two (low, high) pairs of two variables read as pairs, as in SciPy...
    ([[0.0, 1.0], [2.0, 3.0]], [1.0, 3.0]),
    (((0.0, 1.0), (2.0, 3.0)), [1.0, 3.0]),
    ([(0.0, 1.0), np.array([2.0, 3.0])], [1.0, 3.0]),
    # ... and two NumPy arrays as (lb, ub).
    ((np.array([0.0, 1.0]), np.array([2.0, 3.0])), [2.0, 3.0]),
])
def test_two_variables_read_pairs_as_pairs_and_arrays_as_lb_ub(bounds, expected):
    result = minimize(shifted_squares, [0.5, 2.5], jac=True, bounds=bounds)
    np.testing.assert_array_equal(result.x, expected)


def test_array_likes_are_converted_once():
    # Lists and int arrays for x0, int bounds: the same solve as floats.
    as_lists = minimize(rosenbrock, [-1, 1, -1, 1], bounds=[(-2, 0), (-2, 2)] * 2,
                        **SAME_AS_ORVO)
    reference = orvo_bounded(rosenbrock, [-1.0, 1.0, -1.0, 1.0], [-2.0] * 4, [0.0, 2.0] * 2)
    assert_same_solve(as_lists, reference)


# ---------------------------------------------------------------------------
# Constraints: Hock & Schittkowski 71, whose Orvo form is
# c(x) = (prod x, x.x) with 25 <= c1 and c2 = 40.

HS71 = constrained_problems()[-1]
assert HS71.name == "hs71"


def hs71_both(x):
    return np.array([np.prod(x), x @ x])


def hs71_both_jac(x):
    return np.vstack([np.prod(x) / x, 2.0 * x])


def refuse(*args):
    raise AssertionError("the dense Jacobian was used although jtprod was given")


def orvo_hs71(cjprod=HS71.cjprod):
    counting, calls = counted(HS71.fg)
    x, y, f, pg, complementarity, status, outer, nfev, nit = Orvo().solve_constrained(
        counting, HS71.x0, HS71.lb, HS71.ub, HS71.y0, HS71.c, cjprod, HS71.cl, HS71.cu,
        PGTOL, 1e-6, NUM_CORR, 50, False)
    # The method evaluates f once more at x after the last inner run.
    assert calls[0] == nfev + 1
    return dict(x=x, fun=f, jac=HS71.fg(x)[1], projected_gradient=pg, multipliers=y,
                complementarity=complementarity, status=status, nit_outer=outer,
                nfev=calls[0], nit=nit)


def dense_cjprod(x, v):
    return hs71_both_jac(x).T @ v


HS71_FORMS = {
    "dicts_with_jac": ([{"type": "ineq", "fun": hs71_ineq, "jac": hs71_ineq_jac},
                        {"type": "eq", "fun": hs71_eq, "jac": hs71_eq_jac}], HS71.cjprod),
    "dicts_with_jtprod": ([{"type": "ineq", "fun": hs71_ineq,
                            "jtprod": lambda x, v: hs71_ineq_jac(x) * v[0]},
                           {"type": "eq", "fun": hs71_eq, "jac": refuse,
                            "jtprod": lambda x, v: hs71_eq_jac(x) * v[0]}], HS71.cjprod),
    "dicts_with_args": ([{"type": "ineq", "fun": lambda x, k: np.prod(x) - k, "args": (25.0,),
                          "jac": lambda x, k: np.prod(x) / x},
                         {"type": "eq", "fun": hs71_eq, "jac": hs71_eq_jac}], HS71.cjprod),
    "two_nonlinear_constraints": ([NonlinearConstraint(np.prod, 25.0, INF, jac=hs71_ineq_jac),
                                   NonlinearConstraint(lambda x: x @ x, 40.0, 40.0,
                                                       jac=hs71_eq_jac)], HS71.cjprod),
    "one_nonlinear_constraint": (NonlinearConstraint(hs71_both, [25.0, 40.0], [INF, 40.0],
                                                     jac=hs71_both_jac), dense_cjprod),
}


# The switches the recommended preset turns on for constrained solves and the
# reference preset (Orvo's method) leaves off.
AL_SWITCHES = {"accept_warnings": True, "keep_memory": True, "keep_memory_across_penalty": True,
               "adaptive_inner_tol": True, "scale_constraints": True, "reuse_evaluations": True,
               "dense_model": True, "maxls": 20, "adaptive_penalty": True,
               "infeasible_restart": True}
AL_SWITCHES_OFF = {name: 0 if name == "maxls" else False for name in AL_SWITCHES}


@pytest.mark.parametrize("constraints, cjprod", HS71_FORMS.values(), ids=HS71_FORMS.keys())
def test_every_form_of_constraints_gives_the_orvo_solution(constraints, cjprod):
    result = minimize(HS71.fg, HS71.x0, jac=True, bounds=Bounds(1.0, 5.0),
                      constraints=constraints, options={**REFERENCE, "ctol": 1e-6})
    reference = orvo_hs71(cjprod)
    assert reference["status"] == 0
    assert_same_solve(result, reference)
    c = hs71_both(result.x)
    assert result.maxcv == max(25.0 - c[0], 0.0, abs(c[1] - 40.0))
    assert result.success and result.message.startswith("Converged")


def test_a_sparse_jacobian_gives_the_dense_solution():
    sparse = pytest.importorskip("scipy.sparse")
    arguments = dict(jac=True, bounds=Bounds(1.0, 5.0), options={"ctol": 1e-6})
    dense = minimize(HS71.fg, HS71.x0, constraints=HS71_FORMS["one_nonlinear_constraint"][0],
                     **arguments)
    constraint = NonlinearConstraint(hs71_both, [25.0, 40.0], [INF, 40.0],
                                     jac=lambda x: sparse.csr_matrix(hs71_both_jac(x)))
    result = minimize(HS71.fg, HS71.x0, constraints=constraint, **arguments)
    assert dense.status == result.status == 0
    # The products round differently, and the solves part at the scale that
    # ctol = 1e-6 leaves x undetermined (about 1e-8 here).
    np.testing.assert_allclose(result.x, dense.x, rtol=0, atol=1e-7)


HS28 = constrained_problems()[2]
assert HS28.name == "hs28"
HS28_ROW = np.array([[1.0, 2.0, 3.0]])


@pytest.mark.parametrize("constraints", [
    LinearConstraint(HS28_ROW, 1.0, 1.0),
    {"type": "eq", "fun": lambda x: HS28_ROW @ x - 1.0, "jac": lambda x: HS28_ROW},
    [{"type": "eq", "fun": lambda x: x[0] + 2.0 * x[1] + 3.0 * x[2] - 1.0,
      "jac": lambda x: np.array([1.0, 2.0, 3.0])}],
], ids=["linear_constraint", "single_dict", "list_of_one_dict"])
def test_a_single_constraint_need_not_be_in_a_list(constraints):
    result = minimize(HS28.fg, HS28.x0, jac=True, constraints=constraints,
                      options={**REFERENCE, "ctol": 1e-6})
    x, y, _, _, _, status, *_ = Orvo().solve_constrained(
        HS28.fg, HS28.x0, HS28.lb, HS28.ub, HS28.y0, HS28.c, lambda x, v: HS28_ROW.T @ v,
        HS28.cl, HS28.cu, PGTOL, 1e-6, NUM_CORR, 50, False)
    assert status == 0 and result.status == 0
    np.testing.assert_allclose(result.x, x, rtol=0, atol=1e-12)
    np.testing.assert_allclose(result.multipliers, y, rtol=0, atol=1e-10)


SWITCH_NAMES = ("accept_warnings", "continue_on_failure", "keep_memory", "adaptive_inner_tol",
                "safeguard_multipliers", "scale_constraints", "estimate_penalty")


def test_constrained_defaults_are_the_winning_switches():
    # The recommended preset (the default) with constraints is the reference
    # method with ctol 1e-6 and the winning switches on: the same solve as
    # the reference preset with those set explicitly, and another one than
    # the reference preset alone.
    arguments = dict(jac=True, bounds=Bounds(1.0, 5.0),
                     constraints=HS71_FORMS["dicts_with_jac"][0])
    plain = minimize(HS71.fg, HS71.x0, **arguments, options={"maxcor": NUM_CORR})
    explicit = minimize(HS71.fg, HS71.x0, **arguments, options={
        **REFERENCE, "ctol": 1e-6, **AL_SWITCHES, "continue_on_failure": False,
        "safeguard_multipliers": False, "estimate_penalty": False,
        "complementarity_measure": False, "rescale_constraints": False})
    off = minimize(HS71.fg, HS71.x0, **arguments, options={**REFERENCE, "ctol": 1e-6})
    assert_same_solve(plain, explicit)
    assert plain.status == off.status == 0
    assert plain.nfev != off.nfev or not np.array_equal(plain.x, off.x)
    np.testing.assert_allclose(plain.x, off.x, rtol=0, atol=1e-5)


@pytest.mark.parametrize("m, acts", [(NUM_CORR, True), (1, False)],
                         ids=["n_within_2m", "n_above_2m"])
def test_small_problems_keep_the_memory_across_penalty_updates(m, acts):
    # HS71 has n = 4: small (n <= min(2 m, 32)) with m = 5, so by default its
    # inner runs keep their pairs when rho grows, and turning that off
    # changes the solve; with m = 1 the switch does not act either way.
    arguments = dict(jac=True, bounds=Bounds(1.0, 5.0),
                     constraints=HS71_FORMS["dicts_with_jac"][0])
    plain = minimize(HS71.fg, HS71.x0, **arguments, options={"maxcor": m})
    on = minimize(HS71.fg, HS71.x0, **arguments,
                  options={"maxcor": m, "keep_memory_across_penalty": True})
    off = minimize(HS71.fg, HS71.x0, **arguments,
                   options={"maxcor": m, "keep_memory_across_penalty": False})
    assert plain.success and off.success
    assert_same_solve(plain, {key: on[key] for key in ("x", "fun", "nit", "nfev", "status")})
    if acts:
        assert (plain.nit, plain.nfev) != (off.nit, off.nfev)
    else:
        assert_same_solve(plain, {key: off[key] for key in ("x", "fun", "nit", "nfev", "status")})


def test_scaled_constraints_report_the_multipliers_of_the_given_ones():
    # min (x1 - 2)^2 + (x2 - 2)^2 s.t. 1e5 (x1 + x2 - 2) = 0 and
    # 1e-3 (x1 - x2) >= 1e-3: x* = (1.5, 0.5) with KKT multipliers
    # (grad f + J^T y = 0) y = (2e-5, -1e3) of the rows as given, although
    # the solver works on them scaled by 1e-4 and 100 (without the scaling
    # the flat row's penalty stays too weak to bring it in).
    def fg(x):
        return float((x[0] - 2.0) ** 2 + (x[1] - 2.0) ** 2), 2.0 * (x - 2.0)

    rows = np.array([[1e5, 1e5], [1e-3, -1e-3]])
    constraint = NonlinearConstraint(lambda x: rows @ x - [2e5, 0.0], [0.0, 1e-3], [0.0, INF],
                                     jac=lambda x: rows)
    result = minimize(fg, [0.0, 0.0], jac=True, constraints=constraint,
                      options={"ctol": 1e-8})
    assert result.status == 0
    # ctol bounds the flat row's violation 1e-3 |x1 - x2 - 1| by 1e-8, so x
    # is known to 1e-5 along it.
    np.testing.assert_allclose(result.x, [1.5, 0.5], rtol=0, atol=1e-5)
    np.testing.assert_allclose(result.multipliers, [2e-5, -1e3], rtol=1e-6)
    assert result.maxcv < 1e-8


def _square_above_one(options):
    # min x^2 s.t. x >= 1 from 0, one outer iteration with y = 0: the first
    # subproblem's minimiser is x = rho / (2 + rho) for its penalty rho.
    return minimize(lambda x: (float(x @ x), 2.0 * x), [0.0], jac=True,
                    constraints=NonlinearConstraint(lambda x: x, 1.0, INF,
                                                    jac=lambda x: np.eye(1)),
                    options={"maxiter": 1, "pgtol": 1e-12, **AL_SWITCHES_OFF, **options})


@pytest.mark.parametrize("options, rho", [
    ({}, 1.0),
    ({"initial_penalty": 8.0}, 8.0),
    ({"initial_penalty": 0.25}, 0.25),
    # f(0) = 0 and ||V||^2 / 2 = 1/2 both count as 1: 10 (a given
    # initial_penalty is replaced).
    ({"estimate_penalty": True, "initial_penalty": 8.0}, 10.0),
    # With the scale 10 of the row x (gradient 1): ||10 V||^2 / 2 = 50.
    ({"estimate_penalty": True, "scale_constraints": True}, 0.2),
])
def test_first_penalty_reaches_the_solver(options, rho):
    result = _square_above_one(options)
    scale = 10.0 if options.get("scale_constraints") else 1.0
    weight = rho * scale**2  # the penalty on the scaled row 10 x >= 10
    np.testing.assert_allclose(result.x, [weight / (2.0 + weight)], rtol=1e-9)


@pytest.mark.parametrize("name, value, match", [
    ("initial_penalty", 0.0, "must be positive and finite"),
    ("initial_penalty", INF, "must be positive and finite"),
    ("penalty_factor", 1.0, "must be finite and above 1"),
    ("penalty_factor", 0.5, "must be finite and above 1"),
    ("penalty_factor", -3.0, "must be finite and above 1"),
])
def test_penalty_settings_out_of_range_are_refused(name, value, match):
    with pytest.raises(ValueError, match=rf"options\['{name}'\] {match}"):
        _square_above_one({name: value})


@pytest.mark.parametrize("name", SWITCH_NAMES)
def test_switches_take_booleans_only(name):
    for value in (True, False, 0, 1, np.bool_(True)):
        minimize(HS28.fg, HS28.x0, jac=True, constraints=LinearConstraint(HS28_ROW, 1.0, 1.0),
                 options={name: value, "maxiter": 2})
    for value in (0.5, 2, "yes", None):
        with pytest.raises(TypeError, match=name):
            minimize(HS28.fg, HS28.x0, jac=True,
                     constraints=LinearConstraint(HS28_ROW, 1.0, 1.0), options={name: value})


@pytest.mark.parametrize("name", SWITCH_NAMES)
def test_switches_off_leave_a_bound_solve_as_it_is(name):
    # Without constraints only accept_warnings has anything to act on, and it
    # is on unless turned off; the augmented Lagrangian's switches are
    # accepted and left unused.
    plain = minimize(rosenbrock, [-1.2, 1.0], jac=True)
    assert_same_solve(minimize(rosenbrock, [-1.2, 1.0], jac=True,
                               options={name: name == "accept_warnings"}), plain)
    if name != "accept_warnings":
        assert_same_solve(minimize(rosenbrock, [-1.2, 1.0], jac=True, options={name: True}),
                          plain)


def test_without_constraints_the_bound_solver_runs():
    # An empty list, or constraints without rows, leave an L-BFGS-B solve;
    # constraints given, even without rows, still get a constrained result.
    plain = minimize(rosenbrock, [-1.2, 1.0], jac=True)
    for constraints in ([], (), None,
                        {"type": "eq", "fun": lambda x: np.empty(0), "jac": lambda x: None}):
        result = minimize(rosenbrock, [-1.2, 1.0], jac=True, constraints=constraints)
        assert_same_solve(result, plain)
        assert ("multipliers" in result) == isinstance(constraints, dict)


# ---------------------------------------------------------------------------
# Callbacks


def record_into(seen):
    def callback(intermediate_result):
        seen.append(intermediate_result)
    return callback


@pytest.mark.parametrize("problem", bound_problems()[:6], ids=lambda p: p.name)
def test_the_callback_sees_every_iteration_of_a_bound_solve(problem):
    seen = []
    result = minimize(problem.fg, problem.x0, jac=True, bounds=Bounds(problem.lb, problem.ub),
                      callback=record_into(seen))
    assert result.success
    assert len(seen) == result.nit
    assert [r.nit for r in seen] == list(range(1, result.nit + 1))
    for r in seen:
        assert r.fun == problem.fg(r.x)[0]
    np.testing.assert_array_equal(seen[-1].x, result.x)
    # Each iterate is a point of its own: none is the same as the next.
    assert all(not np.array_equal(a.x, b.x) for a, b in zip(seen, seen[1:]))


@pytest.mark.parametrize("problem", constrained_problems(), ids=lambda p: p.name)
def test_the_callback_sees_every_inner_iteration_of_a_constrained_solve(problem):
    seen = []
    constraint = NonlinearConstraint(
        problem.c, problem.cl, problem.cu,
        jac=lambda x: np.array([problem.cjprod(x, e) for e in np.eye(len(problem.cl))]))
    result = minimize(problem.fg, problem.x0, jac=True, bounds=Bounds(problem.lb, problem.ub),
                      constraints=constraint, options={"ctol": 1e-6},
                      callback=record_into(seen))
    assert result.success
    assert len(seen) == result.nit
    for r in seen:
        assert r.fun == problem.fg(r.x)[0]  # the user's f, not the augmented one


def test_a_callback_of_the_point_receives_the_point():
    points = []
    result = minimize(rosenbrock, [-1.2, 1.0], jac=True, callback=points.append)
    assert len(points) == result.nit
    assert all(type(p) is np.ndarray and p.shape == (2,) for p in points)
    np.testing.assert_array_equal(points[-1], result.x)


def keyword_only(seen):
    def callback(*, intermediate_result):
        seen.append(intermediate_result)
    return callback


def other_name(seen):
    def callback(result):
        seen.append(result)
    return callback


@pytest.mark.parametrize("make, gets_result", [
    (record_into, True), (keyword_only, True), (other_name, False),
], ids=["positional", "keyword_only", "another_name"])
def test_the_callbacks_parameter_name_chooses_result_or_point(make, gets_result):
    # As SciPy: one parameter named intermediate_result (positional or
    # keyword-only) receives an OptimizeResult, passed by keyword; any other
    # callback the point.
    seen = []
    result = minimize(rosenbrock, [-1.2, 1.0], jac=True, callback=make(seen))
    assert len(seen) == result.nit
    if gets_result:
        assert all(isinstance(r, SciPyOptimizeResult) for r in seen)
        np.testing.assert_array_equal(seen[-1].x, result.x)
        assert seen[-1].fun == result.fun
    else:
        assert all(type(p) is np.ndarray for p in seen)
        np.testing.assert_array_equal(seen[-1], result.x)


@pytest.mark.parametrize("problem", [
    dict(fun=rosenbrock, x0=[-1.2, 1.0]),
    dict(fun=HS71.fg, x0=HS71.x0, bounds=Bounds(1.0, 5.0),
         constraints=HS71_FORMS["dicts_with_jac"][0]),
], ids=["bounded", "constrained"])
@pytest.mark.parametrize("k", [1, 4])
def test_stop_iteration_ends_the_solve_with_status_99(problem, k):
    # SciPy's status and message for every method, with or without
    # constraints; orvo_status keeps ours.
    seen = []

    def callback(intermediate_result):
        seen.append(intermediate_result)
        if intermediate_result.nit == k:
            raise StopIteration

    result = minimize(**problem, jac=True, callback=callback)
    assert result.status == 99 and not result.success
    assert result.message == "`callback` raised `StopIteration`."
    assert result.orvo_status == Status.STOPPED
    assert result.nit == k == len(seen)
    np.testing.assert_array_equal(result.x, seen[-1].x)


class Boom(Exception):
    pass


def third_call_raises(function):
    calls = []

    def wrapper(*args):
        calls.append(args)
        if len(calls) == 3:
            raise Boom
        return function(*args)

    return wrapper, calls


@pytest.mark.parametrize("where", ["fun", "jac", "constraint", "callback"])
def test_an_exception_in_a_users_function_stops_the_solve_and_propagates(where):
    functions = {"fun": rosenbrock_value, "jac": rosenbrock_gradient,
                 "constraint": lambda x: x[0] + 10.0, "callback": lambda xk: None}
    functions[where], calls = third_call_raises(functions[where])
    with pytest.raises(Boom):
        minimize(functions["fun"], X0, jac=functions["jac"],
                 constraints={"type": "ineq", "fun": functions["constraint"],
                              "jac": lambda x: np.array([1.0, 0.0])},
                 callback=functions["callback"])
    assert len(calls) == 3  # nothing of the user's ran again after the exception


def test_an_interrupt_ends_the_solve_with_status_6(capsys):
    calls = []

    def interrupted_at_the_fifth_call(x):
        calls.append(x)
        if len(calls) == 5:
            raise KeyboardInterrupt
        return rosenbrock(x)

    result = minimize(interrupted_at_the_fifth_call, X0, jac=True)
    # SciPy's "another stop" with our sentence; ours in orvo_status.
    assert result.orvo_status == Status.STOPPED and result.status == 2
    assert result.message == "ABNORMAL: Stopped by an interrupt (CTRL-C)."
    assert 1 <= result.nit < minimize(rosenbrock, X0, jac=True).nit
    assert "User pressed CTRL-C." in capsys.readouterr().out


def rosenbrock_value(x):
    return rosenbrock(x)[0]


def rosenbrock_gradient(x):
    return rosenbrock(x)[1]


# ---------------------------------------------------------------------------
# Options and tol


def test_jac_as_a_callable_gives_the_same_solve():
    assert_same_solve(minimize(rosenbrock_value, [-1.2, 1.0], jac=rosenbrock_gradient),
                      minimize(rosenbrock, [-1.2, 1.0], jac=True))


@pytest.mark.parametrize("tol, options, same_as, unlike", [
    (None, {"gtol": 1e-5}, {"pgtol": 1e-5}, {}),
    (None, {"ftol": 1e-6}, {"factr": 1e-6 / EPS}, {}),
    (1e-6, None, {"pgtol": 1e-6, "factr": 1e-6 / EPS}, {}),
    (1e-6, {"factr": 0.0}, {"pgtol": 1e-6, "factr": 0.0}, {"pgtol": 1e-6, "factr": 1e-6 / EPS}),
    (1e-6, {"ftol": 0.0}, {"pgtol": 1e-6, "factr": 0.0}, {"pgtol": 1e-6, "factr": 1e-6 / EPS}),
], ids=["gtol", "ftol", "tol", "options_win_over_tol", "ftol_wins_over_tol"])
def test_tolerances_reach_the_solver_under_each_name(tol, options, same_as, unlike):
    # From the reference preset's tight tolerances (pgtol 1e-8, factr 100),
    # which the looser ones here undercut on rosenbrock10.
    problem = bound_problems()[1]

    def solve(tol=None, options=None):
        return minimize(problem.fg, problem.x0, jac=True, tol=tol,
                        options={"preset": "reference", **(options or {})})

    result = solve(tol=tol, options=options)
    assert_same_solve(result, dict(solve(options=same_as)))
    assert result.nit != solve(options=unlike).nit  # the setting made a difference


@pytest.mark.parametrize("maxiter, nit", [(5, 5), (5.0, 5), (4.5, 5), (1, 1), (0, 1)])
def test_maxiter_limits_the_iterations(maxiter, nit):
    # As SciPy's L-BFGS-B: the limit holds once nit >= maxiter, so a float
    # counts from its ceiling, and 0 allows one iteration, as 1 does.
    result = minimize(rosenbrock, [-1.2, 1.0], jac=True, options={"maxiter": maxiter})
    assert (result.status, result.nit, result.success) == (1, nit, False)
    assert result.message == "STOP: TOTAL NO. OF ITERATIONS REACHED LIMIT"
    assert result.orvo_status == Status.NOT_CONVERGED
    theirs = scipy_minimize(rosenbrock, [-1.2, 1.0], jac=True, method="L-BFGS-B",
                            options={"maxiter": maxiter})
    assert (theirs.status, theirs.nit, theirs.message) == (1, nit, result.message)


def test_the_constraint_tolerance_reaches_the_solver():
    # Without the adaptive inner tolerance, whose schedule (down to pgtol)
    # rather than the violation decides how many outer iterations HS71 takes.
    forms = HS71_FORMS["dicts_with_jac"][0]
    loose = minimize(HS71.fg, HS71.x0, jac=True, bounds=Bounds(1, 5), constraints=forms,
                     options={"constraints_tol": 0.5, "adaptive_inner_tol": False})
    tight = minimize(HS71.fg, HS71.x0, jac=True, bounds=Bounds(1, 5), constraints=forms,
                     options={"ctol": 1e-8, "adaptive_inner_tol": False})
    assert loose.success and tight.success
    assert loose.nit_outer < tight.nit_outer
    assert tight.maxcv < 1e-8 < loose.maxcv < 0.5


def test_by_default_a_constrained_solve_ends_on_the_constraint():
    # minimize holds the violation to 1e-6 unless told otherwise; the native
    # solvers' own default, 1e-4, stops this one visibly off the line.
    def fg(x):
        return float((x - 1.0) @ (x - 1.0)), 2.0 * (x - 1.0)

    line = {"type": "eq", "fun": lambda x: x[0] + x[1] - 1.0, "jac": lambda x: np.ones((1, 2))}
    plain = minimize(fg, [0.0, 0.0], jac=True, constraints=line)
    explicit = minimize(fg, [0.0, 0.0], jac=True, constraints=line, options={"ctol": 1e-6})
    loose = minimize(fg, [0.0, 0.0], jac=True, constraints=line, options={"ctol": 1e-4})
    assert plain.success and plain.maxcv <= 1e-6
    np.testing.assert_allclose(plain.x, [0.5, 0.5], rtol=0, atol=1e-6)
    assert_same_solve(plain, {key: explicit[key] for key in ("x", "fun", "nit", "nfev")})
    assert loose.success and loose.maxcv > 1e-6


def test_maxls_reaches_the_inner_line_searches():
    # A convex quadratic in a ball (x.x <= 1.79, scaled by 10 inside the
    # solver): the first inner run's line searches bracket the penalty's jump
    # in curvature and run out of trials twice under the original rule
    # (maxls 0: 18 judged); 20 judged trials (maxls 20, the recommended
    # value) see them through.
    Q = np.array([[2.21, -1.58, 0.12, 2.04], [-1.58, 2.23, 1.28, -1.4],
                  [0.12, 1.28, 6.58, 0.22], [2.04, -1.4, 0.22, 3.04]])
    c = np.array([-1.47, -1.64, -0.05, -0.7])
    ball = {"type": "ineq", "fun": lambda x: 1.79 - x @ x, "jac": lambda x: -2.0 * x}

    def solve(**options):
        return minimize(lambda x: (0.5 * (x - c) @ Q @ (x - c), Q @ (x - c)),
                        [-0.39, 0.5, 0.38, -0.26], jac=True, constraints=ball, options=options)

    eighteen, twenty, plain = solve(maxls=0), solve(maxls=20), solve()
    assert eighteen.status == 1 and "line search" in eighteen.message
    assert twenty.success and twenty.fun == pytest.approx(0.2850530854, abs=1e-7)
    assert twenty.x @ twenty.x == pytest.approx(1.79, abs=1e-6)
    assert_same_solve(plain, {key: twenty[key] for key in ("x", "fun", "nit", "nfev")})


@pytest.mark.parametrize("constraint", [
    {"type": "ineq", "fun": lambda x: np.nan},
    {"type": "eq", "fun": lambda x: x[0] - 1.0, "jac": lambda x: np.array([[np.inf, 0.0]])},
], ids=["value", "jacobian"])
def test_a_nonfinite_constraint_is_not_blamed_on_the_objective(constraint):
    result = minimize(lambda x: (float((x - 2.0) @ (x - 2.0)), 2.0 * (x - 2.0)), [0.0, 0.0],
                      jac=True, constraints=constraint)
    assert result.status == 5 and not result.success and np.isfinite(result.fun)
    assert "the constraint values or their derivatives" in result.message


def test_the_outer_iteration_limit_is_no_convergence():
    result = minimize(HS71.fg, HS71.x0, jac=True, bounds=Bounds(1, 5),
                      constraints=HS71_FORMS["dicts_with_jac"][0], options={"maxiter": 1})
    assert result.nit_outer == 1
    assert result.status == 1 and not result.success
    assert "outer iterations" in result.message
    assert result.maxcv > 1e-4


def test_verbose_prints_the_iteration_table(capfd):
    minimize(rosenbrock, [-1.2, 1.0], jac=True, options={"verbose": True})
    assert "Iteration" in capfd.readouterr().out
    minimize(rosenbrock, [-1.2, 1.0], jac=True)
    assert "Iteration" not in capfd.readouterr().out


@pytest.mark.parametrize("name", ["disp", "iprint"])
def test_disp_and_iprint_of_l_bfgs_b_are_scipys_deprecated_no_ops(name, capfd):
    plain = minimize(rosenbrock, [-1.2, 1.0], jac=True)
    with pytest.warns(DeprecationWarning, match="`disp` and `iprint` options of the L-BFGS-B"):
        result = minimize(rosenbrock, [-1.2, 1.0], jac=True, options={name: 1})
    assert capfd.readouterr().out == ""
    assert_same_solve(result, {key: plain[key] for key in ("x", "fun", "nit", "nfev")})


def test_with_constraints_disp_prints_the_augmented_lagrangians_table(capfd):
    arguments = dict(jac=True, bounds=Bounds(1, 5), constraints=HS71_FORMS["dicts_with_jac"][0])
    minimize(HS71.fg, HS71.x0, **arguments, options={"disp": True})
    shown = capfd.readouterr().out
    minimize(HS71.fg, HS71.x0, **arguments, options={"verbose": True})
    assert "Iteration" in shown and shown == capfd.readouterr().out
    minimize(HS71.fg, HS71.x0, **arguments)
    assert capfd.readouterr().out == ""


# ---------------------------------------------------------------------------
# Results


def test_a_constrained_result_carries_multipliers_violation_and_outer_iterations():
    result = minimize(HS71.fg, HS71.x0, jac=True, bounds=Bounds(1, 5),
                      constraints=HS71_FORMS["dicts_with_jac"][0], options={"ctol": 1e-6})
    assert set(result) == {"x", "fun", "jac", "projected_gradient", "status", "orvo_status",
                           "success", "message", "nit", "nfev", "njev", "nfd",
                           "nfd_constraints", "nit_outer", "multipliers", "maxcv",
                           "complementarity", "kkt_residual"}
    # With constraints the status is orvosolver's own, as orvo_status.
    assert result.status == result.orvo_status == Status.CONVERGED
    np.testing.assert_allclose(result.multipliers, [-0.55229366, 0.16146857], atol=1e-5)
    assert result.fun == HS71.fg(result.x)[0]
    assert 1 <= result.nit_outer <= result.nit < result.nfev


def test_the_result_prints_as_aligned_key_value_lines():
    result = minimize(HS71.fg, HS71.x0, jac=True, bounds=Bounds(1, 5),
                      constraints=HS71_FORMS["dicts_with_jac"][0])
    lines = repr(result).splitlines()
    assert [line.split(":")[0].strip() for line in lines] == list(result)
    assert len({line.index(":") for line in lines}) == 1
    width = max(len(key) for key in result) + 1
    assert lines[list(result).index("x")] == f"{'x':>{width}}: {result.x}"
    assert f"message: {result.message}" in lines[list(result).index("message")]
    assert str(result) == repr(result)


def test_the_result_is_a_dict_with_attributes_that_pickles():
    result = minimize(rosenbrock, [-1.2, 1.0], jac=True)
    assert isinstance(result, dict) and result["x"] is result.x
    result.note = "kept"
    assert result["note"] == "kept"
    del result.note
    with pytest.raises(AttributeError, match="note"):
        result.note
    # Also SciPy's result class, which SciPy's global optimizers take.
    assert isinstance(result, OptimizeResult) and isinstance(result, SciPyOptimizeResult)
    again = pickle.loads(pickle.dumps(result))
    assert type(again) is type(result)
    assert again.keys() == result.keys()
    np.testing.assert_array_equal(again.x, result.x)
    np.testing.assert_array_equal(again.hess_inv.todense(), result.hess_inv.todense())
    assert repr(OptimizeResult()) == "OptimizeResult()"


def nan_at_start(x):
    return float("nan"), np.zeros_like(x)


def linear(x):
    return float(-x.sum()), -np.ones_like(x)


@pytest.mark.parametrize("fun, status, message", [
    (nan_at_start, Status.NONFINITE_START, "at the start point"),
    (linear, Status.UNBOUNDED, "unbounded below"),
], ids=["nan_start", "unbounded"])
def test_each_status_has_its_message(fun, status, message):
    # SciPy's status 2 ("another stop") with our sentence after SciPy's
    # "ABNORMAL: "; our status in orvo_status.
    result = minimize(fun, [0.5, 0.5], jac=True)
    assert result.orvo_status == status and result.status == 2 and not result.success
    assert result.message.startswith("ABNORMAL: ") and message in result.message


@pytest.mark.parametrize("constraints", [(), HS71_FORMS["dicts_with_jac"][0]],
                         ids=["bounded", "constrained"])
def test_inconsistent_bounds_are_refused_as_scipy_refuses_them(constraints):
    with pytest.raises(ValueError,
                       match="An upper bound is less than the corresponding lower bound."):
        minimize(HS71.fg, HS71.x0, jac=True, bounds=[(1.0, 0.0)] + [(None, None)] * 3,
                 constraints=constraints)


# ---------------------------------------------------------------------------
# Bad input


X0 = [-1.2, 1.0]


@pytest.mark.parametrize("arguments, error, match", [
    (dict(x0=[[1.0, 2.0]]), ValueError, "x0 must be one-dimensional"),
    (dict(x0=[]), ValueError, "x0 is empty"),
    (dict(x0=["a", "b"]), TypeError, "x0 must be an array of numbers"),
    (dict(bounds=[(0, 1, 2), (0, 1)]), ValueError, r"bounds\[0\] must be a \(low, high\) pair"),
    (dict(bounds=[(0, 1)] * 3), ValueError, "bounds has 3 entries but x0 has 2"),
    (dict(bounds=(np.zeros(3), np.ones(3))), ValueError,
     r"bounds\[0\] must be a \(low, high\) pair.*two arrays \(lb, ub\) need 2 values each"),
    (dict(bounds=(np.zeros(3), np.ones(3)), x0=[1.0, 2.0, 3.0, 4.0]), ValueError,
     r"bounds has 2 entries but x0 has 4 values.*two arrays \(lb, ub\) need 4 values each"),
    (dict(bounds=Bounds(np.zeros(3), np.ones(3))), ValueError, "bounds.lb has 3 values"),
    (dict(bounds=[(0, float("nan")), (0, 1)]), ValueError, r"bounds \(high\) contains NaN"),
    (dict(bounds=5.0), TypeError, "bounds must be"),
    (dict(constraints={"type": "le", "fun": np.sum, "jac": np.ones_like}), ValueError,
     r"constraints\[0\] has type 'le'; expected 'eq' or 'ineq'"),
    (dict(constraints=[{"type": "eq", "fun": np.sum, "jacobian": np.ones_like}]), ValueError,
     r"constraints\[0\] has unknown keys \['jacobian'\]"),
    (dict(constraints=[{"type": "eq", "fun": np.sum, "jac": "cs"}]), ValueError,
     r"constraints\[0\]\['jac'\] must be a callable, '2-point' or '3-point', got 'cs'"),
    (dict(constraints=[{"type": "eq", "fun": "sum", "jac": np.ones_like}]), TypeError,
     r"constraints\[0\]\['fun'\] must be a callable"),
    (dict(constraints=NonlinearConstraint(np.sum, 0, 1, jac="cs")), ValueError,
     r"constraints\[0\].jac must be a callable, '2-point' or '3-point'"),
    (dict(constraints=NonlinearConstraint(np.sum, [0, 0], 1, jac=np.ones_like)), ValueError,
     r"constraints\[0\].lb has shape \(2,\), expected 1 values"),
    (dict(constraints=NonlinearConstraint(np.sum, 0, 1, jac=np.ones_like, keep_feasible=True)),
     ValueError, "keep_feasible is not supported"),
    (dict(constraints=[np.sum]), TypeError, r"constraints\[0\] must be a dict"),
    (dict(options={"maxfun": 0}), ValueError,
     r"options\['maxfun'\] must be a positive integer or None"),
    (dict(options={"vectorized": True}), ValueError,
     r"options\['vectorized'\] needs the gradient by finite differences"),
    (dict(options={"gtol": 1e-5, "pgtol": 1e-6}), ValueError,
     "options 'gtol' and 'pgtol' set the same thing"),
    (dict(options={"ftol": 1e-9, "factr": 1e7}), ValueError,
     "options 'ftol' and 'factr' set the same thing"),
    (dict(options={"maxcor": 5, "m": 5}), ValueError,
     "options 'maxcor' and 'm' set the same thing"),
    (dict(options={"maxiter": -1}), ValueError, r"options\['maxiter'\] must be an integer in \[0, "),
    (dict(options={"maxiter": "10"}), TypeError, r"options\['maxiter'\] must be an integer"),
    (dict(options={"pgtol": -1.0}), ValueError, r"options\['pgtol'\] must be non-negative"),
    (dict(options={"preset": "fast"}), ValueError,
     r"options\['preset'\] must be 'reference' or 'recommended'"),
    (dict(options=[("pgtol", 1e-5)]), TypeError, "options must be a dict"),
    (dict(tol="small"), TypeError, "tol must be a number"),
    (dict(options={"maxcor": 0}), ValueError, r"options\['maxcor'\] must be an integer in \[1, "),
    (dict(options={"m": 0}), ValueError, r"options\['m'\] must be an integer in \[1, "),
    (dict(options={"maxcor": 2.5}), TypeError, r"options\['maxcor'\] must be an integer"),
    (dict(jac="2-point"), TypeError, "fun must return a number when jac is not True"),
    (dict(jac=None), TypeError, "it returned a tuple.*pass jac=True"),
    (dict(callback=5), TypeError, "callback must be a callable"),
])
def test_bad_arguments_are_refused_naming_the_argument(arguments, error, match):
    arguments = {"fun": rosenbrock, "x0": X0, "jac": True, **arguments}
    with pytest.raises(error, match=match):
        minimize(**arguments)


def test_an_unknown_option_warns_as_scipy_warns_and_is_left_unused():
    plain = minimize(rosenbrock, X0, jac=True, options={"maxfun": 100})
    with pytest.warns(OptimizeWarning, match="^Unknown solver options: bogus"):
        result = minimize(rosenbrock, X0, jac=True, options={"maxfun": 100, "bogus": 1})
    assert_same_solve(result, {key: plain[key] for key in ("x", "fun", "nit", "nfev")})


@pytest.mark.parametrize("jac", [False, 5, "unknown"])
def test_a_jac_scipy_does_not_understand_means_forward_differences(jac):
    # As SciPy reads it: forward differences with the absolute step eps,
    # as jac=None.
    plain = minimize(rosenbrock_value, X0)
    result = minimize(rosenbrock_value, X0, jac=jac)
    assert result.nfd == result.njev > 0
    assert_same_solve(result, {key: plain[key] for key in ("x", "fun", "nit", "nfev")})


@pytest.mark.parametrize("method", [None, "L-BFGS-B"])
def test_complex_step_derivatives_are_handed_to_scipy(method):
    # The call goes to scipy.optimize.minimize as it is (with method None,
    # SciPy's choice of method).
    def value(x):
        return (1.0 - x[0]) ** 2 + 100.0 * (x[1] - x[0] ** 2) ** 2

    ours = minimize(value, X0, jac="cs", method=method)
    theirs = scipy_minimize(value, X0, jac="cs", method=method)
    assert ours.success
    assert (ours.nit, ours.nfev, ours.message) == (theirs.nit, theirs.nfev, theirs.message)
    np.testing.assert_array_equal(ours.x, theirs.x)


@pytest.mark.parametrize("wrap", [lambda f: np.array([f]), lambda f: [f],
                                  lambda f: np.array([[f]])], ids=["array", "list", "2d"])
def test_an_objective_of_one_value_in_an_array_counts_as_a_number(wrap):
    # As SciPy reads it; anything longer is still refused.
    plain = minimize(rosenbrock, X0, jac=True)
    combined = minimize(lambda x: (wrap(rosenbrock(x)[0]), rosenbrock(x)[1]), X0, jac=True)
    separate = minimize(lambda x: wrap(rosenbrock(x)[0]), X0, jac=lambda x: rosenbrock(x)[1])
    for result in (combined, separate):
        assert_same_solve(result, {key: plain[key] for key in ("x", "fun", "nit", "nfev")})
    with pytest.raises(TypeError, match="fun must return a number when jac is not True"):
        minimize(lambda x: np.array([1.0, 2.0]), X0, jac=None)
    with pytest.raises(TypeError, match=r"fun must return \(f, gradient\) with f a number"):
        minimize(lambda x: (np.ones(2), np.ones(2)), X0, jac=True)


@pytest.mark.parametrize("fun, constraints, error, match", [
    (lambda x: (0.0, np.zeros(3)), (), ValueError,
     "the gradient returned by fun has 3 values, expected 2"),
    (lambda x: 0.0, (), TypeError, r"with jac=True, fun must return \(f, gradient\), got float"),
    (rosenbrock, {"type": "eq", "fun": np.sum, "jac": lambda x: np.ones((2, 2))}, ValueError,
     r"constraints\[0\]: its jac has shape \(2, 2\), expected \(1, 2\)"),
    (rosenbrock, {"type": "eq", "fun": np.sum, "jtprod": lambda x, v: v}, ValueError,
     r"constraints\[0\] \(its jtprod\) has 1 values, expected 2"),
], ids=["gradient", "not_a_pair", "jacobian", "jtprod"])
def test_bad_results_of_the_users_functions_raise_from_the_solve(fun, constraints, error, match):
    with pytest.raises(error, match=match):
        minimize(fun, X0, jac=True, constraints=constraints)


# ---------------------------------------------------------------------------
# Against SciPy


@pytest.mark.parametrize("problem", [p for p in bound_problems() if p.x_star is not None],
                         ids=lambda p: p.name)
def test_bound_constrained_problems_match_scipys_l_bfgs_b(problem):
    # The same call with both: tol means the same to both minimizers.
    arguments = dict(jac=True, bounds=Bounds(problem.lb, problem.ub), tol=1e-12)
    ours = minimize(problem.fg, problem.x0, **arguments)
    theirs = scipy_minimize(problem.fg, problem.x0, method="L-BFGS-B", **arguments)
    assert ours.success and theirs.success
    np.testing.assert_allclose(ours.x, theirs.x, rtol=0, atol=1e-6)
    assert ours.fun == pytest.approx(theirs.fun, abs=1e-10)


@pytest.mark.parametrize("problem", [p for p in bound_problems()
                                     if np.isfinite(np.concatenate([p.lb, p.ub])).any()],
                         ids=lambda p: p.name)
def test_the_dense_model_reaches_the_compact_forms_solution(problem):
    # dense_model (on by default) holds the same quasi-Newton matrix as an
    # n x n matrix at these sizes: another order of the same arithmetic, so
    # the same solution up to rounding.
    arguments = dict(jac=True, bounds=Bounds(problem.lb, problem.ub), tol=1e-12)
    default = minimize(problem.fg, problem.x0, **arguments)
    dense = minimize(problem.fg, problem.x0, options={"dense_model": True}, **arguments)
    compact = minimize(problem.fg, problem.x0, options={"dense_model": False}, **arguments)
    assert_same_solve(default, {key: dense[key] for key in ("x", "fun", "nit", "nfev")})
    assert dense.success and compact.success
    np.testing.assert_allclose(dense.x, compact.x, rtol=0, atol=1e-6)
    assert dense.fun == pytest.approx(compact.fun, abs=1e-10)


@pytest.mark.parametrize("method, constraints", [
    ("SLSQP", HS71_FORMS["dicts_with_jac"][0]),
    ("trust-constr", HS71_FORMS["two_nonlinear_constraints"][0]),
], ids=["dicts_slsqp", "nonlinear_trust_constr"])
def test_hs71_matches_scipys_constrained_minimizers(method, constraints):
    bounds = Bounds(1.0, 5.0)
    ours = minimize(HS71.fg, HS71.x0, jac=True, bounds=bounds, constraints=constraints,
                    options={"ctol": 1e-8})
    theirs = scipy_minimize(HS71.fg, HS71.x0, jac=True, method=method, bounds=bounds,
                            constraints=constraints, tol=1e-10)
    assert ours.success and theirs.success
    np.testing.assert_allclose(ours.x, theirs.x, rtol=0, atol=1e-5)
    assert ours.fun == pytest.approx(theirs.fun, abs=1e-6)


# ---------------------------------------------------------------------------
# SciPy's extra arguments


def test_args_reach_fun_jac_and_the_callbacks_evaluation():
    seen = set()

    def f(x, a, b):
        seen.add(("fun", a, b))
        return float(((x - a) ** 2).sum()) * b

    def g(x, a, b):
        seen.add(("jac", a, b))
        return 2.0 * (x - a) * b

    values = []
    result = minimize(f, [0.0, 0.0], jac=g, args=(3.0, 2.0),
                      callback=lambda intermediate_result: values.append(intermediate_result.fun))
    assert result.success and len(values) == result.nit
    np.testing.assert_allclose(result.x, 3.0, atol=1e-6)
    assert seen == {("fun", 3.0, 2.0), ("jac", 3.0, 2.0)}

    # With jac=True, and one argument that is not a tuple (as in SciPy).
    result = minimize(lambda x, a: (float(((x - a) ** 2).sum()), 2.0 * (x - a)), [0.0], jac=True,
                      args=5.0)
    np.testing.assert_allclose(result.x, 5.0, atol=1e-6)


@pytest.mark.parametrize("keyword, value", [
    ("hess", lambda x: np.eye(2)),
    ("hess", "2-point"),
    ("hessp", lambda x, p: p),
])
@pytest.mark.parametrize("constraints", [(), HS71_FORMS["dicts_with_jac"][0]],
                         ids=["bounded", "constrained"])
def test_a_hessian_warns_that_it_is_not_used(keyword, value, constraints):
    # As SciPy's L-BFGS-B warns: the solve goes on without it.
    arguments = dict(jac=True, bounds=Bounds(1.0, 5.0), constraints=constraints)
    plain = minimize(HS71.fg, HS71.x0, **arguments)
    with pytest.warns(RuntimeWarning, match=rf"does not use Hessian.*information \({keyword}\)"):
        result = minimize(HS71.fg, HS71.x0, **arguments, **{keyword: value})
    assert_same_solve(result, {key: plain[key] for key in ("x", "fun", "nit", "nfev")})


# ---------------------------------------------------------------------------
# Warm starts of the multipliers


def hs71_with_norm(r):
    """HS71's constraints with the equality x.x = r."""
    return [{"type": "ineq", "fun": hs71_ineq, "jac": hs71_ineq_jac},
            {"type": "eq", "fun": lambda x: x @ x - r, "jac": hs71_eq_jac}]


def test_a_previous_solves_multipliers_start_a_related_solve():
    options = {"ctol": 1e-6}
    first = minimize(HS71.fg, HS71.x0, jac=True, bounds=Bounds(1, 5),
                     constraints=hs71_with_norm(40.0), options=options)
    cold = minimize(HS71.fg, first.x, jac=True, bounds=Bounds(1, 5),
                    constraints=hs71_with_norm(40.5), options=options)
    warm = minimize(HS71.fg, first.x, jac=True, bounds=Bounds(1, 5),
                    constraints=hs71_with_norm(40.5),
                    options={**options, "multipliers": first.multipliers})
    assert cold.success and warm.success
    assert warm.fun == pytest.approx(cold.fun, rel=1e-6)
    assert warm.nfev < cold.nfev


@pytest.mark.parametrize("constraints, multipliers, match", [
    (None, [1.0], "needs constraints"),
    (hs71_with_norm(40.0), [1.0, 2.0, 3.0], "has 3 values but the constraints have 2"),
])
def test_start_multipliers_must_fit_the_constraints(constraints, multipliers, match):
    with pytest.raises(ValueError, match=match):
        minimize(HS71.fg, HS71.x0, jac=True, constraints=constraints,
                 options={"multipliers": multipliers})


def test_kkt_residual_is_the_projected_gradient_of_the_lagrangian():
    # Computed independently from the returned x and multipliers: grad f +
    # J^T y, projected onto the bounds 1 <= x <= 5.
    constraints = HS71_FORMS["dicts_with_jac"][0]
    result = minimize(HS71.fg, HS71.x0, jac=True, bounds=Bounds(1.0, 5.0),
                      constraints=constraints)
    x, y = result.x, result.multipliers
    # The dict form's rows are c(x) >= 0 and c(x) = 0 with the given jac.
    J = np.vstack([np.atleast_2d(con["jac"](x)) for con in constraints])
    r = HS71.fg(x)[1] + J.T @ y
    projected = np.minimum(np.maximum(r, x - 5.0), x - 1.0)
    assert result.kkt_residual == pytest.approx(np.max(np.abs(projected)), rel=1e-6, abs=1e-12)
    assert result.kkt_residual <= 1e-6
    # A run stopped early is far from a KKT point, and says so.
    early = minimize(HS71.fg, HS71.x0, jac=True, bounds=Bounds(1.0, 5.0),
                     constraints=constraints, options={"maxiter": 1})
    assert early.kkt_residual > 1e-3 or early.maxcv > 1e-3
