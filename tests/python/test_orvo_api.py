"""The module and the Orvo class: what they expose, what they return, which
arguments they refuse, pickling and the debug switches."""

import importlib
import pickle
import sys

import numpy as np
import pytest

import orvosolver.pyorvo as pyorvo
from orvosolver.pyorvo import Orvo
from problems import rosenbrock

INF = np.inf


def quadratic(x):
    """sum (x - 1)^2: minimum at 1, one iteration from anywhere."""
    return float(np.sum((x - 1.0) ** 2)), 2.0 * (x - 1.0)


def shift_constraint(x):
    return np.array([x.sum()])


def shift_jacobian_transpose(x, v):
    return np.full(len(x), v[0])


def free(n):
    return np.full(n, -INF), np.full(n, INF)


def unconstrained_args(n=3, **override):
    lb, ub = free(n)
    args = dict(fg=quadratic, x0=np.zeros(n), lb=lb, ub=ub, tol=1e-8, num_corr=5, maxiter=100,
                verbose=False)
    args.update(override)
    return args


def constrained_args(n=3, m=1, **override):
    lb, ub = free(n)
    args = dict(fg=quadratic, x0=np.zeros(n), lb=lb, ub=ub, y0=np.zeros(m), c=shift_constraint,
                cjprod=shift_jacobian_transpose, cl=np.full(m, -INF), cu=np.full(m, 1.0),
                tol=1e-8, constraintsTol=1e-6, num_corr=5, maxiter=50, verbose=False)
    args.update(override)
    return args


# ---------------------------------------------------------------------------
# The module


def test_module_docstring_and_attributes():
    assert pyorvo.__doc__ == (
        "\nORVO solver implements L-BFGS-B and augmented Lagrangian solver.\n\n"
        "This module is the Python wrapper around the native orvosolver library.\n")
    assert pyorvo.np is np
    assert pyorvo.__test__ == {}
    assert Orvo.__module__ == "orvosolver.pyorvo"
    assert Orvo.__qualname__ == "Orvo"
    public = {name for name in vars(pyorvo) if not name.startswith("_")}
    assert public == {"Orvo", "np"}


def test_importing_again_returns_the_same_module():
    module = sys.modules.pop("orvosolver.pyorvo")
    try:
        again = importlib.import_module("orvosolver.pyorvo")
        assert again is module
        assert again.Orvo is Orvo
    finally:
        sys.modules["orvosolver.pyorvo"] = module


def test_orvo_instances_carry_no_state_and_can_be_subclassed():
    orvo = Orvo()
    assert not hasattr(orvo, "__dict__")
    with pytest.raises(AttributeError):
        orvo.anything = 1

    class Tagged(Orvo):
        pass

    tagged = Tagged()
    tagged.tag = "kept"
    assert tagged.solve_unconstrained(**unconstrained_args())[3] == 0


# ---------------------------------------------------------------------------
# Results


def test_solve_unconstrained_returns_the_six_tuple():
    x0 = np.array([3.0, -2.0, 0.5])
    x0_before = x0.copy()
    result = Orvo().solve_unconstrained(**unconstrained_args(x0=x0))
    assert len(result) == 6
    x, f, pg, status, iterations, nfev = result
    for arr in (x, pg):
        assert type(arr) is np.ndarray and arr.dtype == np.float64 and arr.shape == (3,)
    assert type(f) is float
    assert all(type(v) is int for v in (status, iterations, nfev))
    np.testing.assert_allclose(x, 1.0, atol=1e-10)
    assert status == 0 and 1 <= iterations < nfev
    assert x is not x0 and not np.shares_memory(x, x0)
    np.testing.assert_array_equal(x0, x0_before)


def test_solve_constrained_returns_the_nine_tuple():
    # min sum (x - 1)^2 subject to sum x <= 1: x = 1/3 each, y = 4/3.
    x0, y0 = np.zeros(3), np.zeros(1)
    result = Orvo().solve_constrained(**constrained_args(x0=x0, y0=y0))
    assert len(result) == 9
    x, y, f, pg, complementarity, status, outer, nfev, inner = result
    for arr, n in ((x, 3), (y, 1), (pg, 3)):
        assert type(arr) is np.ndarray and arr.dtype == np.float64 and arr.shape == (n,)
    assert type(f) is float and type(complementarity) is float
    assert all(type(v) is int for v in (status, outer, nfev, inner))
    assert status == 0
    np.testing.assert_allclose(x, 1.0 / 3.0, atol=1e-6)
    np.testing.assert_allclose(y, [4.0 / 3.0], atol=1e-5)
    np.testing.assert_array_equal(x0, 0.0)
    np.testing.assert_array_equal(y0, 0.0)


@pytest.mark.parametrize("lb, ub", [
    ([0.0, 2.0, 0.0], [1.0, 1.0, 1.0]),
    ([0.0, 0.0, 0.0], [1.0, 1.0, -1e-300]),
])
def test_inconsistent_bounds_give_status_3_without_evaluating(lb, ub, capfd):
    calls = []

    def fg(x):
        calls.append(x)
        return quadratic(x)

    x, f, pg, status, iterations, nfev = Orvo().solve_unconstrained(
        **unconstrained_args(fg=fg, lb=np.array(lb), ub=np.array(ub)))
    assert (status, f, iterations, nfev) == (3, INF, 0, 0)
    assert calls == []
    assert "Problem is not feasible." in capfd.readouterr().out


# ---------------------------------------------------------------------------
# Argument errors: nothing is solved, the user's functions are never called.


def never_called(*args):
    raise AssertionError("a refused solve called the user's function")


ARRAY_ERRORS = [
    # (label, argument, value, exception, message)
    # Cython's conversion errors keep their type and text, after the name of
    # the argument and what it must be.
    ("int64", "x0", np.zeros(3, dtype=np.int64), ValueError,
     r"^x0 must be a one-dimensional float64 NumPy array, got an array of dtype int64 and "
     r"shape \(3,\): Buffer dtype mismatch"),
    ("float32", "lb", np.zeros(3, dtype=np.float32), ValueError,
     r"^lb must be .* dtype float32 .*Buffer dtype mismatch"),
    ("2d", "ub", np.zeros((3, 1)), ValueError,
     r"^ub must be .*Buffer has wrong number of dimensions \(expected 1, got 2\)"),
    ("list", "x0", [0.0, 0.0, 0.0], TypeError,
     "^x0 must be .*, got a list: a bytes-like object is required, not 'list'"),
    ("none", "lb", None, TypeError, "'lb' must not be None"),
    ("strided", "x0", np.zeros(6)[::2], ValueError, "x0 must be contiguous"),
    ("reversed", "ub", np.zeros(3)[::-1], ValueError, "ub must be contiguous"),
    ("empty_ub", "ub", np.zeros(0), ValueError, "ub has 0 elements but x0 has 3"),
    ("nan_lb", "lb", np.array([0.0, np.nan, 0.0]), ValueError, "lb contains NaN"),
    ("nan_ub", "ub", np.array([np.nan, 1.0, 1.0]), ValueError, "ub contains NaN"),
    ("short_lb", "lb", np.zeros(2), ValueError, "lb has 2 elements but x0 has 3"),
    ("long_ub", "ub", np.zeros(4), ValueError, "ub has 4 elements but x0 has 3"),
]

SCALAR_ERRORS = [
    ("num_corr_zero", "num_corr", 0, ValueError, "num_corr must be at least 1, got 0"),
    ("num_corr_negative", "num_corr", -5, ValueError, "num_corr must be at least 1, got -5"),
    ("num_corr_huge", "num_corr", 2**31, OverflowError,
     "^num_corr must be an integer .*too large to convert to int"),
    ("maxiter_huge", "maxiter", 2**40, OverflowError, "^maxiter must be an integer"),
    ("num_corr_nan", "num_corr", float("nan"), ValueError,
     "^num_corr must be an integer .*got nan: cannot convert float NaN to integer"),
    ("maxiter_none", "maxiter", None, TypeError, "^maxiter must be an integer .*got None"),
    ("tol_text", "tol", "small", TypeError,
     "^tol must be a real number, got 'small': must be real number, not str"),
    ("verbose_array", "verbose", np.ones(3), ValueError,
     "^verbose must be true or false, got an array .*truth value of an array"),
]


@pytest.mark.parametrize("label, name, value, error, match", ARRAY_ERRORS + SCALAR_ERRORS,
                         ids=[case[0] for case in ARRAY_ERRORS + SCALAR_ERRORS])
def test_solve_unconstrained_refuses_bad_arguments(label, name, value, error, match):
    with pytest.raises(error, match=match):
        Orvo().solve_unconstrained(**unconstrained_args(fg=never_called, **{name: value}))


CONSTRAINED_ERRORS = [
    ("empty_y0", "y0", np.zeros(0), ValueError, "y0 has 0 elements but cl has 2"),
    ("long_y0", "y0", np.zeros(3), ValueError, "y0 has 3 elements but cl has 2"),
    ("nan_cl", "cl", np.array([np.nan, 0.0]), ValueError, "cl contains NaN"),
    ("nan_cu", "cu", np.array([1.0, np.nan]), ValueError, "cu contains NaN"),
    ("short_cl", "cl", np.zeros(1), ValueError, "cl has 1 elements but y0 has 2"),
    ("long_cu", "cu", np.zeros(3), ValueError, "cu has 3 elements but y0 has 2"),
    ("strided_cu", "cu", np.zeros(4)[::2], ValueError, "cu must be contiguous"),
    ("short_ub", "ub", np.zeros(2), ValueError, "ub has 2 elements but x0 has 3"),
    ("num_corr_zero", "num_corr", 0, ValueError, "num_corr must be at least 1"),
    ("int_cl", "cl", np.zeros(2, dtype=np.int32), ValueError, "^cl must be .*dtype int32"),
    ("list_y0", "y0", [0.0, 0.0], TypeError, "^y0 must be .*, got a list"),
    ("none_cu", "cu", None, TypeError, "'cu' must not be None"),
    ("ctol_text", "constraintsTol", "tight", TypeError, "^constraintsTol must be a real number"),
]


@pytest.mark.parametrize("label, name, value, error, match", CONSTRAINED_ERRORS,
                         ids=[case[0] for case in CONSTRAINED_ERRORS])
def test_solve_constrained_refuses_bad_arguments(label, name, value, error, match):
    args = constrained_args(m=2, fg=never_called, c=never_called, cjprod=never_called)
    args[name] = value
    with pytest.raises(error, match=match):
        Orvo().solve_constrained(**args)


@pytest.mark.parametrize("method, given, expected", [
    ("solve_unconstrained", 2, 8),
    ("solve_constrained", 13, 14),
])
def test_wrong_argument_count(method, given, expected):
    with pytest.raises(TypeError, match=rf"takes exactly {expected} positional arguments "
                                        rf"\({given} given\)"):
        getattr(Orvo(), method)(*([None] * given))


@pytest.mark.parametrize("argument", ["x0", "y0"])
def test_counts_beyond_32_bits_are_refused(argument):
    # Zero strides give arrays of 2^31 elements without the memory behind them.
    huge = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(2**31,), strides=(0,))
    if argument == "x0":
        call = lambda: Orvo().solve_unconstrained(  # noqa: E731
            **unconstrained_args(fg=never_called, x0=huge, lb=huge, ub=huge))
    else:
        call = lambda: Orvo().solve_constrained(  # noqa: E731
            **constrained_args(fg=never_called, c=never_called, cjprod=never_called, y0=huge,
                               cl=huge, cu=huge))
    with pytest.raises(ValueError, match=f"{argument} has 2147483648 elements; "
                                         "at most 2147483647 are supported"):
        call()


# ---------------------------------------------------------------------------
# Pickling


def test_pickle_round_trip():
    orvo = Orvo()
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(orvo, protocol))
        assert type(copy) is Orvo and copy is not orvo
        assert copy.solve_unconstrained(**unconstrained_args())[3] == 0


class Labelled(Orvo):
    pass


def test_pickle_keeps_a_subclass_and_its_instance_dictionary():
    orvo = Labelled()
    orvo.label = "first"
    copy = pickle.loads(pickle.dumps(orvo))
    assert type(copy) is Labelled and copy.label == "first"


def test_unpickling_with_a_foreign_checksum_is_refused():
    with pytest.raises(pickle.PickleError, match="Incompatible checksums"):
        pyorvo.__pyx_unpickle_Orvo(Orvo, 0x1234567, None)


# ---------------------------------------------------------------------------
# Debug switches


def bridge_output(capsys):
    """Runs a constrained solve of one outer iteration, which calls all three
    bridges, with an instance made without the constructor (so the switches
    stay as they are), and returns what it printed."""
    capsys.readouterr()
    Orvo.__new__(Orvo).solve_constrained(**constrained_args(n=2, maxiter=1))
    return capsys.readouterr().out


def debug_lines(capsys, *args, **switches):
    Orvo(*args, **switches)
    return bridge_output(capsys)


SWITCHES = [
    ("debug_fg", ["callback_fg(*x,&f,*g)\n", "x= [", "f= ", "g= ["], ["callback_c", "callback_cjprod"]),
    ("debug_c", ["callback_c(*x, *c)\n", "x= [", "c= ["], ["callback_fg", "callback_cjprod"]),
    ("debug_cjprod", ["callback_cjprod(*x, *v, *g)\n", "x= [", "v= [", "g= 2 2 ["],
     ["callback_fg", "callback_c("]),
]


@pytest.mark.parametrize("switch, shown, hidden", SWITCHES, ids=[s[0] for s in SWITCHES])
def test_debug_switch_prints_its_bridge_traffic(capsys, switch, shown, hidden):
    out = debug_lines(capsys, **{switch: True})
    for text in shown:
        assert text in out
    for text in hidden:
        assert text not in out
    Orvo()


def test_debug_switches_are_positional_and_process_wide(capsys):
    out = debug_lines(capsys, False, False, True)
    assert "callback_cjprod" in out and "callback_fg" not in out
    earlier = Orvo(True, True, True)
    assert bridge_output(capsys).count("callback_") > 3
    Orvo()  # resets all three, for the earlier instance as well
    capsys.readouterr()
    earlier.solve_constrained(**constrained_args(n=2, maxiter=1))
    assert "callback_" not in capsys.readouterr().out


def test_unpickling_leaves_the_debug_switches_alone(capsys):
    data = pickle.dumps(Orvo())
    Orvo(debug_fg=True)
    try:
        pickle.loads(data).solve_unconstrained(**unconstrained_args())
        assert "callback_fg(*x,&f,*g)" in capsys.readouterr().out
    finally:
        Orvo()


def test_constructor_switches_fail_in_order(capsys):
    class Untestable:
        def __bool__(self):
            raise RuntimeError("no truth value")

    with pytest.raises(TypeError, match="at most 3 positional arguments"):
        Orvo(False, False, False, False)
    try:
        with pytest.raises(RuntimeError, match="no truth value"):
            Orvo(True, Untestable())
        # debug_fg was assigned before debug_c's truth test failed.
        out = bridge_output(capsys)
        assert "callback_fg(*x,&f,*g)" in out and "callback_c(" not in out
    finally:
        Orvo()
