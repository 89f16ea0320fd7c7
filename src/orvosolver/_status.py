"""The statuses of a solve, with the sentence each one stands for.

Both solvers return one of the codes 0 to 6; solve_many adds -1 for a solve
that raised.  Everything that names a status (the results, their messages,
the demo) reads it from this table.
"""

from __future__ import annotations

from enum import IntEnum
from typing import Dict, Optional, Tuple

__all__ = ["Status"]


class Status(IntEnum):
    """Why a solve ended.  An int: ``result.status == 0`` still works.

    ``Status(code).message`` is the sentence that ``minimize`` reports for
    the code; a few codes have a more precise sentence for a constrained
    solve or for what stopped it (see ``describe``).
    """

    FAILED = -1               #: solve_many: the solve raised; the exception is the message
    CONVERGED = 0             #: the tolerances were met
    NOT_CONVERGED = 1         #: an iteration limit, or a line search that failed twice
    UNBOUNDED = 2             #: the objective seems unbounded below
    INFEASIBLE = 3            #: inconsistent bounds, or no progress towards feasibility
    NONFINITE_DIRECTION = 4   #: INF or NaN in the search direction
    NONFINITE_START = 5       #: INF or NaN in f or its gradient at the start point
    STOPPED = 6               #: the callback or an interrupt stopped the solve

    @property
    def message(self) -> str:
        return _MESSAGES[self]

    @classmethod
    def describe(cls, code: int, constrained: bool = False,
                 reason: Optional[str] = None) -> str:
        """The sentence for `code`: the most precise one known for a
        constrained solve and for `reason` ("callback", "interrupt",
        "iteration_limit", "evaluation_limit", "line_search",
        "subproblem_iteration_limit", "subproblem_line_search",
        "outer_limit", "bounds"), else the status's own message."""
        for key in ((code, reason), (code, "constrained" if constrained else None)):
            if key in _DETAILS:
                return _DETAILS[key]
        try:
            return cls(code).message
        except ValueError:
            return f"Unknown status {code}."


_MESSAGES: Dict[Status, str] = {
    Status.FAILED: "The solve raised an exception.",
    Status.CONVERGED: "Converged: the projected gradient or the relative reduction of f fell "
                      "below its tolerance.",
    Status.NOT_CONVERGED: "Stopped without convergence: the iteration limit was reached or the "
                          "line search failed.",
    Status.UNBOUNDED: "Stopped: the objective seems unbounded below.",
    Status.INFEASIBLE: "Inconsistent bounds: a lower bound lies above its upper bound.",
    Status.NONFINITE_DIRECTION: "Stopped: INF or NaN in the search direction.",
    Status.NONFINITE_START: "Stopped: INF or NaN in the objective or its gradient at the start "
                            "point.",
    Status.STOPPED: "Stopped by the iteration callback.",
}

# More precise sentences, by (status, reason); reason "constrained" applies
# to any constrained solve of that status, "bounds" to a constrained solve
# that ended on inconsistent variable bounds.
_DETAILS: Dict[Tuple[int, Optional[str]], str] = {
    (Status.CONVERGED, "constrained"):
        "Converged: the constraints hold within constraints_tol, every inequality multiplier "
        "belongs to an active limit, and the last subproblem converged.",
    (Status.NOT_CONVERGED, "constrained"):
        "Stopped without convergence: a subproblem reached its iteration limit or its line "
        "search failed.",
    (Status.NOT_CONVERGED, "iteration_limit"):
        "Stopped without convergence: the iteration limit (maxiter) was reached.",
    (Status.NOT_CONVERGED, "evaluation_limit"):
        "Stopped without convergence: the evaluation limit (maxfun) was reached.",
    (Status.NOT_CONVERGED, "line_search"):
        "Stopped without convergence: the line search failed twice, the second time along "
        "steepest descent (often f and its gradient disagree, or the tolerances ask for more "
        "than the precision of f).",
    (Status.NOT_CONVERGED, "subproblem_iteration_limit"):
        "Stopped without convergence: the last subproblem reached the iteration limit of "
        "L-BFGS-B.",
    (Status.NOT_CONVERGED, "subproblem_line_search"):
        "Stopped without convergence: the line search of the last subproblem failed twice, the "
        "second time along steepest descent.",
    (Status.NOT_CONVERGED, "outer_limit"):
        "Stopped without convergence: the limit of outer iterations was reached before the "
        "constraints were met.",
    (Status.NONFINITE_START, "constrained"):
        "Stopped: INF or NaN in the objective, the constraint values or their derivatives at "
        "the start point of a subproblem.",
    (Status.NONFINITE_DIRECTION, "constrained"):
        "Stopped: INF or NaN in the search direction of a subproblem (the objective, the "
        "constraint values or their derivatives).",
    (Status.INFEASIBLE, "constrained"):
        "Stopped: no progress towards feasibility; the constraints seem infeasible.",
    (Status.INFEASIBLE, "bounds"): _MESSAGES[Status.INFEASIBLE],
    (Status.STOPPED, "callback"): "Stopped by the callback (StopIteration).",
    (Status.STOPPED, "interrupt"): "Stopped by an interrupt (CTRL-C).",
}
