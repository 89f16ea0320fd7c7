"""The three sets of constrained problems the benchmarks judge on (set (c),
the validation set, the confirmation set): derivatives against central
differences, the published solutions against the definitions and the
first-order conditions, and the sets kept apart."""

import sys
import pathlib

import numpy as np
import pytest

from benchmarks.problems import (hock_schittkowski, schittkowski_confirmation,
                                 schittkowski_validation)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "benchmarks"))
import kkt  # noqa: E402  # the benchmarks' own first-order check

SETS = {"c": hock_schittkowski, "v": schittkowski_validation, "k": schittkowski_confirmation}
PROBLEMS = [(key, p) for key, module in SETS.items() for p in module.problems()]
IDS = [f"{key}/{p.name}" for key, p in PROBLEMS]

# Central differences with step h = FD_STEP * max(1, |x_i|) are accurate to
# about 1e-9 relative on these problems; a wrong coefficient or sign shows up
# at order 1.
FD_STEP = 1e-6
FD_RTOL = 1e-6
# The published solutions carry about 7 significant digits.
PUBLISHED_RTOL = 1e-6
# The tags the sets use; a misspelt one would silently skip the special
# handling of a non-regular problem below.
KNOWN_TAGS = {"multiple-minima", "degenerate", "badly-scaled", "non-regular"}


def _central_gradient(fun, x):
    g = np.empty(x.size)
    for i in range(x.size):
        h = FD_STEP * max(1.0, abs(x[i]))
        e = np.zeros(x.size)
        e[i] = h
        g[i] = (fun(x + e) - fun(x - e)) / (2.0 * h)
    return g


def _points(p):
    """The start point and a seeded perturbation of it (the start points
    often sit where terms vanish, e.g. at zero)."""
    rng = np.random.default_rng(sum(map(ord, p.name)))
    return [p.x0, p.x0 + 0.1 * (1.0 + np.abs(p.x0)) * rng.uniform(-1.0, 1.0, p.n)]


def test_the_sets_share_no_problem():
    names = [p.name for _, p in PROBLEMS]
    assert len(set(names)) == len(names)


@pytest.mark.parametrize("key, p", PROBLEMS, ids=IDS)
def test_shapes_and_tags(key, p):
    assert p.m > 0
    assert p.fg(p.x0)[1].shape == (p.n,)
    assert p.c(p.x0).shape == (p.m,)
    assert p.jac(p.x0).shape == (p.m, p.n)
    assert np.all(p.cl <= p.cu)
    assert np.all(p.lb <= p.ub)
    assert set(p.tags) <= KNOWN_TAGS


@pytest.mark.parametrize("key, p", PROBLEMS, ids=IDS)
def test_derivatives_match_central_differences(key, p):
    v = np.random.default_rng(p.m).standard_normal(p.m)
    for x in _points(p):
        g, g_fd = p.fg(x)[1], _central_gradient(lambda z: p.fg(z)[0], x)
        np.testing.assert_allclose(g, g_fd, rtol=0.0,
                                   atol=FD_RTOL * max(1.0, np.max(np.abs(g_fd))))
        jtv, jtv_fd = p.cjprod(x, v), _central_gradient(lambda z: v @ p.c(z), x)
        np.testing.assert_allclose(jtv, jtv_fd, rtol=0.0,
                                   atol=FD_RTOL * max(1.0, np.max(np.abs(jtv_fd))))


@pytest.mark.parametrize("key, p", PROBLEMS, ids=IDS)
def test_the_published_solution_is_feasible_and_has_the_published_value(key, p):
    x = np.asarray(p.x_star, dtype=float)
    assert abs(p.fg(x)[0] - p.f_star) <= PUBLISHED_RTOL * max(1.0, abs(p.f_star))
    assert np.all((p.lb <= x) & (x <= p.ub))
    c = p.c(x)
    violation = np.maximum(p.cl - c, 0.0) + np.maximum(c - p.cu, 0.0)
    # Relative to how much a row moves when x is rounded to its digits.
    np.testing.assert_array_less(violation, PUBLISHED_RTOL * kkt._row_scale(p.jac(x), x))


@pytest.mark.parametrize("key, p", PROBLEMS, ids=IDS)
def test_the_published_solution_is_a_kkt_point_unless_non_regular(key, p):
    """The benchmarks' own first-order check (best sign-constrained
    multipliers of the active rows).  It also catches an inequality written
    the wrong way round, which feasibility alone cannot see at an active
    constraint.  A problem tagged "non-regular" has a minimiser where no
    multipliers exist: the check must then fail, or the tag is wrong."""
    stationarity = kkt.check(p, np.asarray(p.x_star, dtype=float)).stationarity
    if "non-regular" in p.tags:
        assert stationarity > 100.0 * kkt.STATIONARITY_RTOL
    else:
        assert stationarity <= kkt.STATIONARITY_RTOL
