"""The constraint Jacobian by its nonzeros, from the user's jac to the
solver: the pattern each form of constraint gives (Constraints.
jacobian_structure), the values at a point in its order, what happens when
the pattern changes or cannot be had, and the checks of _core.solve_general
on the arrays it receives."""

import warnings

import numpy as np
import pytest
from scipy import sparse
from scipy.optimize import LinearConstraint, NonlinearConstraint

from orvosolver import _constraints, _core, minimize
from orvosolver._constraints import Constraints, Problem, blocks_of

N = 4
START = np.array([0.5, -1.0, 2.0, 1.5])
LATER = np.array([-0.25, 3.0, 0.75, -2.0])


def pair(x):
    # c(x) = (x0 x1, x2^2 + x3): 4 of the 8 entries of J are structural.
    return np.array([x[0] * x[1], x[2] ** 2 + x[3]])


def pair_jac(x):
    return np.array([[x[1], x[0], 0.0, 0.0], [0.0, 0.0, 2.0 * x[2], 1.0]])


def pair_jac_unsorted(x):
    # The same matrix in CSR form with its column indices out of order.
    return sparse.csr_matrix((np.array([x[0], x[1], 1.0, 2.0 * x[2]]),
                              np.array([1, 0, 3, 2]), np.array([0, 2, 4])), shape=(2, N))


ROW = np.array([[1.0, 0.0, -2.0, 0.0]])


def constraints_of(constraints, x0=START):
    return Constraints(blocks_of(constraints, Problem(x0, np.full(N, -np.inf),
                                                      np.full(N, np.inf), False)))


def assembled(cons, x):
    rows, cols = cons.jacobian_structure()
    return sparse.coo_matrix((cons.jacobian_values(x), (rows, cols)),
                             shape=(len(cons.cl), N)).toarray()


# (constraints, the dense Jacobian at x, the number of nonzeros handed over)
STRUCTURE_CASES = {
    "sparse_jac": (NonlinearConstraint(pair, 0.0, 1.0, jac=lambda x: sparse.csr_matrix(
        pair_jac(x))), pair_jac, 4),
    "unsorted_csr_jac": (NonlinearConstraint(pair, 0.0, 1.0, jac=pair_jac_unsorted),
                         pair_jac, 4),
    "dense_jac": (NonlinearConstraint(pair, 0.0, 1.0, jac=pair_jac), pair_jac, 8),
    "dict_with_sparse_jac": ({"type": "eq", "fun": pair,
                              "jac": lambda x: sparse.csc_matrix(pair_jac(x))}, pair_jac, 4),
    "linear_dense_A": (LinearConstraint(ROW, 0.0, 1.0), lambda x: ROW, 4),
    "linear_sparse_A": (LinearConstraint(sparse.csr_matrix(ROW), 0.0, 1.0), lambda x: ROW, 2),
    # Row offsets: the second and third blocks start at rows 1 and 3.
    "mixed_blocks": ([LinearConstraint(sparse.csr_matrix(ROW), 0.0, 1.0),
                      NonlinearConstraint(pair, 0.0, 1.0, jac=pair_jac_unsorted),
                      {"type": "ineq", "fun": lambda x: pair(x)[:1],
                       "jac": lambda x: pair_jac(x)[:1]}],
                     lambda x: np.vstack([ROW, pair_jac(x), pair_jac(x)[:1]]), 2 + 4 + 4),
}


@pytest.mark.parametrize("constraints, dense, nnz", STRUCTURE_CASES.values(),
                         ids=STRUCTURE_CASES.keys())
def test_each_form_of_jacobian_gives_its_pattern_and_values(constraints, dense, nnz):
    cons = constraints_of(constraints)
    rows, cols = cons.jacobian_structure()
    assert rows.dtype == cols.dtype == np.int32
    assert rows.shape == cols.shape == (nnz,)
    # Row by row, columns ascending (sorted CSR; dense blocks row-major).
    assert np.all(np.diff(rows.astype(np.int64) * N + cols) > 0)
    for x in (START, LATER):
        values = cons.jacobian_values(x)
        assert values.dtype == np.float64 and values.shape == (nnz,)
        np.testing.assert_array_equal(assembled(cons, x), dense(x))


def test_the_users_matrix_is_left_as_it_was_given():
    given = pair_jac_unsorted(START)
    cons = constraints_of(NonlinearConstraint(pair, 0.0, 1.0, jac=lambda x: given))
    cons.jacobian_structure()
    cons.jacobian_values(START)
    np.testing.assert_array_equal(given.indices, [1, 0, 3, 2])


def test_explicit_zeros_and_repeated_entries_are_part_of_the_pattern():
    # An explicit zero at (0, 3) and two entries at (1, 2) that add up.
    def jac(x):
        return sparse.csr_matrix((np.array([x[1], 0.0, x[2], x[2]]), np.array([0, 3, 2, 2]),
                                  np.array([0, 2, 4])), shape=(2, N))
    cons = constraints_of(NonlinearConstraint(pair, 0.0, 1.0, jac=jac))
    rows, cols = cons.jacobian_structure()
    np.testing.assert_array_equal(rows, [0, 0, 1, 1])
    np.testing.assert_array_equal(cols, [0, 3, 2, 2])
    np.testing.assert_array_equal(cons.jacobian_values(LATER), [3.0, 0.0, 0.75, 0.75])


# The pattern at START is {(0, 0), (0, 1), (1, 2)}; at LATER jac gives
# another one.  (its matrix at LATER, the values handed over, warns)
PATTERN_START = np.array([[1.0, 2.0, 0.0, 0.0], [0.0, 0.0, 3.0, 0.0]])
CHANGED_PATTERNS = {
    # (1, 3) is new: it is left out, with a warning.
    "gains_an_entry": (sparse.csr_matrix([[4.0, 5.0, 0, 0], [0, 0, 6.0, 7.0]]),
                       [4.0, 5.0, 6.0], True),
    # (0, 1) is gone: it is 0, and nothing is lost.
    "loses_an_entry": (sparse.csr_matrix([[4.0, 0, 0, 0], [0, 0, 6.0, 0]]),
                       [4.0, 0.0, 6.0], False),
    "dense_with_an_entry_outside": (np.array([[4.0, 5.0, 0, 0], [0, 8.0, 6.0, 0]]),
                                    [4.0, 5.0, 6.0], True),
    "dense_inside_the_pattern": (np.array([[4.0, 5.0, 0, 0], [0, 0, 6.0, 0]]),
                                 [4.0, 5.0, 6.0], False),
}


@pytest.mark.parametrize("later, expected, warns", CHANGED_PATTERNS.values(),
                         ids=CHANGED_PATTERNS.keys())
def test_a_changed_pattern_keeps_the_first_ones_entries(later, expected, warns):
    def jac(x):
        return sparse.csr_matrix(PATTERN_START) if np.array_equal(x, START) else later
    cons = constraints_of(NonlinearConstraint(pair, 0.0, 1.0, jac=jac))
    rows, cols = cons.jacobian_structure()
    np.testing.assert_array_equal(rows, [0, 0, 1])
    np.testing.assert_array_equal(cols, [0, 1, 2])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        np.testing.assert_array_equal(cons.jacobian_values(LATER), expected)
        np.testing.assert_array_equal(cons.jacobian_values(LATER + 1.0), expected)
    assert [w.category for w in caught] == ([RuntimeWarning] if warns else [])
    if warns:
        assert "constraints[0]: the sparsity pattern of its jac changed" in str(caught[0].message)


NO_STRUCTURE = {
    "finite_differences": NonlinearConstraint(pair, 0.0, 1.0),
    "jtprod_only": {"type": "eq", "fun": pair, "jtprod": lambda x, v: pair_jac(x).T @ v},
    # jtprod is given so that the Jacobian is never formed.
    "jtprod_beside_jac": {"type": "eq", "fun": pair, "jac": pair_jac,
                          "jtprod": lambda x, v: pair_jac(x).T @ v},
    "one_block_without_jac": [NonlinearConstraint(pair, 0.0, 1.0, jac=pair_jac),
                              {"type": "eq", "fun": pair, "jac": "3-point"}],
    "dense_block_too_large": NonlinearConstraint(pair, 0.0, 1.0, jac=pair_jac),
}


@pytest.mark.parametrize("key", NO_STRUCTURE)
def test_without_a_pattern_for_every_block_there_is_none(key, monkeypatch):
    if key == "dense_block_too_large":
        monkeypatch.setattr(_constraints, "DENSE_PATTERN_LIMIT", 2 * N - 1)
    assert constraints_of(NO_STRUCTURE[key]).jacobian_structure() is None


def test_jac_is_called_once_per_point_and_gets_a_copy():
    seen = []

    def jac(x):
        seen.append(x)
        J = pair_jac(x)
        x[:] = np.nan  # its own copy: nothing else may change
        return sparse.csr_matrix(J)
    cons = constraints_of(NonlinearConstraint(pair, 0.0, 1.0, jac=jac))
    cons.jacobian_structure()  # at the start
    v = np.array([1.0, -2.0])
    for x in (START, LATER):
        x_given = x.copy()
        np.testing.assert_array_equal(cons.cjprod(x, v), pair_jac(x_given).T @ v)
        np.testing.assert_array_equal(cons.jacobian_values(x), pair_jac(x_given)[[0, 0, 1, 1],
                                                                                  [0, 1, 2, 3]])
        np.testing.assert_array_equal(x, x_given)
    assert len(seen) == 2


# ---------------------------------------------------------------------------
# minimize: the same problem with its Jacobian sparse or dense.

def hs71_fg(x):
    f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]
    g = np.array([x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1.0,
                  x[0] * (x[0] + x[1] + x[2])])
    return f, g


def hs71_c(x):
    return np.array([np.prod(x), x @ x])


def hs71_jac(x):
    return np.vstack([np.prod(x) / x, 2.0 * x])


@pytest.mark.parametrize("options", [{}, {"jacobian_model": False}], ids=["model", "no_model"])
def test_minimize_with_a_sparse_jac_gives_the_dense_jacs_answer(options):
    arguments = dict(jac=True, bounds=[(1.0, 5.0)] * 4, options={"ctol": 1e-6, **options})
    x0 = np.array([1.0, 5.0, 5.0, 1.0])
    dense = minimize(hs71_fg, x0, constraints=NonlinearConstraint(
        hs71_c, [25.0, 40.0], [np.inf, 40.0], jac=hs71_jac), **arguments)
    calls = []

    def sparse_jac(x):
        calls.append(x)
        return sparse.csr_matrix(hs71_jac(x))
    result = minimize(hs71_fg, x0, constraints=NonlinearConstraint(
        hs71_c, [25.0, 40.0], [np.inf, 40.0], jac=sparse_jac), **arguments)
    assert dense.status == result.status == 0
    np.testing.assert_allclose(result.x, dense.x, rtol=0, atol=1e-6)
    # One call per point, however many questions the solver asks there.
    assert len(calls) == len({x.tobytes() for x in calls})


# ---------------------------------------------------------------------------
# _core.solve_general's checks of the pattern it receives.

# The recommended preset with the Jacobian model on (settings are (row, value)).
MODEL_ON = ("recommended", [(next(i for i, row in enumerate(_core.option_specs("auglag"))
                                 if row["name"] == "jacobian_model"), 1.0)])


def _solve(**jacobian):
    x0 = np.array([1.0, 2.0])
    return _core.solve_general(
        lambda x: (float(x @ x), 2.0 * x), x0, np.full(2, -np.inf), np.full(2, np.inf),
        np.zeros(1), lambda x: np.array([x[0] + x[1]]), lambda x, v: np.full(2, v[0]),
        np.ones(1), np.ones(1), 5, MODEL_ON, **jacobian)


ROWS = np.array([0, 0], dtype=np.int32)
COLS = np.array([0, 1], dtype=np.int32)


def ones(x):
    return np.ones(2)


BAD_PATTERNS = [
    (dict(jac_rows=ROWS, jac_cols=COLS), TypeError, "jac_values must be a callable"),
    (dict(jac_cols=COLS, jac_values=ones), TypeError, "jac_rows must be .* got None"),
    (dict(jac_rows=ROWS.astype(np.int64), jac_cols=COLS, jac_values=ones), ValueError,
     "jac_rows must be a one-dimensional contiguous int32"),
    (dict(jac_rows=ROWS, jac_cols=np.array([0, 1, 1], dtype=np.int32), jac_values=ones),
     ValueError, "jac_cols has 3 elements but jac_rows has 2"),
    (dict(jac_rows=np.array([0, 1], dtype=np.int32), jac_cols=COLS, jac_values=ones),
     ValueError, r"jac_rows\[1\] is 1, outside 0 .. 0"),
    (dict(jac_rows=ROWS, jac_cols=np.array([0, -1], dtype=np.int32), jac_values=ones),
     ValueError, r"jac_cols\[1\] is -1, outside 0 .. 1"),
]


@pytest.mark.parametrize("jacobian, error, match", BAD_PATTERNS)
def test_a_bad_pattern_is_refused_naming_its_argument(jacobian, error, match):
    with pytest.raises(error, match=match):
        _solve(**jacobian)


def test_the_values_are_asked_at_the_point_of_the_last_constraints():
    # min |x|^2 s.t. x0 + x1 = 1: x = (1/2, 1/2).  The first values, which
    # give the constraints' scales, are asked at the start, before c.
    points, c_points = [], []

    def values(x):
        points.append(x.copy())
        expected = c_points[-1] if len(points) > 1 else np.array([1.0, 2.0])
        assert np.array_equal(x, expected)
        return np.ones(2)

    def c(x):
        c_points.append(x.copy())
        return np.array([x[0] + x[1]])
    x, *_, status, _, _, _, _, _ = _core.solve_general(
        lambda x: (float(x @ x), 2.0 * x), np.array([1.0, 2.0]), np.full(2, -np.inf),
        np.full(2, np.inf), np.zeros(1), c, lambda x, v: np.full(2, v[0]), np.ones(1),
        np.ones(1), 5, MODEL_ON, jac_rows=ROWS, jac_cols=COLS, jac_values=values)
    assert status == 0 and points
    np.testing.assert_allclose(x, [0.5, 0.5], atol=1e-6)


@pytest.mark.parametrize("values, error, match", [
    (lambda x: np.ones(1), ValueError, "the result of jac_values has 1 elements, expected 2"),
    (lambda x: 1 / 0, ZeroDivisionError, "division by zero"),
])
def test_a_failing_jac_values_is_raised_after_the_solve(values, error, match):
    with pytest.raises(error, match=match):
        _solve(jac_rows=ROWS, jac_cols=COLS, jac_values=values)


def test_an_interrupt_in_jac_values_stops_the_solve_with_status_6(capsys):
    calls = []

    def values(x):
        calls.append(x)
        if len(calls) == 2:
            raise KeyboardInterrupt
        return np.ones(2)
    status = _solve(jac_rows=ROWS, jac_cols=COLS, jac_values=values)[5]
    assert status == 6
    assert capsys.readouterr().out.count("User pressed CTRL-C.") == 1
