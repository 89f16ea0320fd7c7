"""Where the solvers' text goes when minimize or solve_many runs them.

The native core hands every line it writes to a sink, with the stream it
would go to by default (0 standard output, 1 standard error) and a level
(0 progress table, 1 note, 2 warning, 3 error).  The low-level Orvo keeps the
default sink, which writes to the process's file descriptors; the front ends
install one of these writers instead:

* with ``disp`` on, the text goes through Python's ``sys.stdout`` (and
  ``sys.stderr``), so redirection, pytest's capsys and notebooks see it in
  order with the caller's own prints;
* with ``disp`` off, the lines that the core writes whatever ``disp`` says
  become records of the logger ``orvosolver``: warnings and errors at
  WARNING, the rest at DEBUG.

The package adds a NullHandler to that logger, as a library should, so
nothing reaches the terminal unless the application configures logging.
"""

from __future__ import annotations

import logging
import sys
from typing import Callable

__all__ = ["logger", "writer"]

logger = logging.getLogger("orvosolver")
logger.addHandler(logging.NullHandler())

# The core's channels and levels (solver/Output.hpp).
_STDERR = 1
_WARNING = 2

Writer = Callable[[int, int, str], None]


def _to_streams(channel: int, level: int, text: str) -> None:
    stream = sys.stderr if channel == _STDERR else sys.stdout
    stream.write(text)
    if level >= _WARNING:
        stream.flush()


def _to_logger(channel: int, level: int, text: str) -> None:
    message = text.strip("\n")
    if message:
        logger.log(logging.WARNING if level >= _WARNING else logging.DEBUG, "%s", message)


def writer(disp: bool) -> Writer:
    """The sink of a solve run by minimize: Python's streams or the logger."""
    return _to_streams if disp else _to_logger
