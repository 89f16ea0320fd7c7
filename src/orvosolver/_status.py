"""The statuses of a solve, with the sentence each one stands for.

The codes, the reasons that tell apart the ways to reach a code, and the
sentences are the core's status table (``_core.status_table()``, defined in
the C++ core's Status.cpp); this module presents them as the IntEnum
``Status``.  Both solvers return one of the codes 0 to 6; solve_many adds
-1 for a solve that raised.
"""

from __future__ import annotations

from enum import IntEnum
from typing import Dict, Optional, Tuple

from orvosolver import _core

__all__ = ["Status", "REASONS"]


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
        """The sentence `minimize` reports for the code."""
        return _MESSAGES[(int(self), 0, _ANY)]

    @classmethod
    def describe(cls, code: int, constrained: bool = False,
                 reason: Optional[str] = None) -> str:
        """The sentence for `code`: the most precise one known for a
        constrained solve (or a bounded one) and for `reason`, else the
        status's own message.

        Parameters
        ----------
        code : int
            A status code.
        constrained : bool
            Whether the solve had general constraints.
        reason : str, optional
            A name of ``REASONS``: ``"projected_gradient"``,
            ``"iteration_limit"``, ``"callback"``, ...

        Returns
        -------
        str
            The sentence.
        """
        number = REASONS.get(reason, 0) if reason is not None else 0
        context = _CONSTRAINED if constrained else _BOUNDED
        for key in ((code, number, context), (code, number, _ANY), (code, 0, context),
                    (code, 0, _ANY)):
            if key in _MESSAGES:
                return _MESSAGES[key]
        return f"Unknown status {code}."


_ANY, _BOUNDED, _CONSTRAINED = 0, 1, 2
_TABLE = _core.status_table()
# The sentences by (code, reason, context), and the reasons' names by their
# numbers in the core (StopReason).
_MESSAGES: Dict[Tuple[int, int, int], str] = {
    (code, reason, context): message for code, reason, context, _, message in _TABLE}
REASONS: Dict[str, int] = {name: reason for _, reason, _, name, _ in _TABLE if reason != 0}
REASON_NAMES: Dict[int, str] = {number: name for name, number in REASONS.items()}

# The codes are the core's: a code added there without a member here (or
# one renamed) fails the import instead of drifting.
_CODES = {name: code for code, reason, context, name, _ in _TABLE
          if reason == 0 and context == _ANY}
if _CODES != {member.name: int(member) for member in Status}:  # pragma: no cover
    raise ImportError(f"orvosolver.Status does not match the core's status table: {_CODES}")
