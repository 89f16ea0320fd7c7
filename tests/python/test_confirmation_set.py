"""The confirmation set of constrained problems: the same checks as the Hock &
Schittkowski set (test_hock_schittkowski_set.py) and the validation set, and
that the three sets share no problem."""

import numpy as np
import pytest

from benchmarks.problems import (hock_schittkowski, schittkowski_confirmation,
                                 schittkowski_validation)
from test_hock_schittkowski_set import (KKT_RTOL, check_gradient,
                                        check_jacobian_transpose_product,
                                        check_objective_at_published_solution,
                                        check_published_solution_is_feasible, check_shapes,
                                        kkt_residual)

PROBLEMS = schittkowski_confirmation.problems()

# The tags the sets use; a misspelt one would silently skip the special
# handling of a non-regular problem below.
KNOWN_TAGS = {"multiple-minima", "degenerate", "badly-scaled", "non-regular"}


@pytest.mark.parametrize("other", [hock_schittkowski, schittkowski_validation],
                         ids=["tuning set", "validation set"])
def test_disjoint_from_the_other_sets(other):
    names = [p.name for p in PROBLEMS]
    assert len(set(names)) == len(names)
    assert not set(names) & {p.name for p in other.problems()}


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_tags_are_known(p):
    assert set(p.tags) <= KNOWN_TAGS


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_shapes(p):
    check_shapes(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_gradient_matches_central_differences(p):
    check_gradient(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_jacobian_transpose_product_matches_central_differences(p):
    check_jacobian_transpose_product(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_objective_at_published_solution(p):
    check_objective_at_published_solution(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_published_solution_is_feasible(p):
    check_published_solution_is_feasible(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_published_solution_is_a_kkt_point_unless_non_regular(p):
    """A problem tagged "non-regular" has a minimiser where no multipliers
    exist; the same check must then fail, or the tag is wrong."""
    residual = kkt_residual(p, np.asarray(p.x_star, dtype=float))
    if "non-regular" in p.tags:
        assert residual > 100.0 * KKT_RTOL
    else:
        assert residual <= KKT_RTOL
