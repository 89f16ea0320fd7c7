"""Progress of long work (many solves): a tqdm bar, lines on the logger, or
a caller's hook.

``progress=True`` draws a tqdm bar over the problems finished when tqdm can
be imported; without it, lines go to the ``orvosolver`` logger at INFO, at
most one every ``interval`` seconds, and a last one at the end.  A callable
is called as ``progress(done, total)`` after each problem finished.
``progress=False`` reports nothing.

Reporting is a courtesy to the caller: a bar, logger or hook that fails is
reported once on the logger and then left alone, and never ends the work it
reports on.
"""

from __future__ import annotations

import importlib
import logging
import threading
import time
from types import TracebackType
from typing import Any, Callable, Optional, Type, Union

__all__ = ["Progress", "ProgressOption"]

ProgressOption = Union[bool, Callable[[int, int], object]]

logger = logging.getLogger("orvosolver")


def _new_bar(total: int, what: str) -> Any:
    """A tqdm bar, or None when tqdm cannot be imported or made to work."""
    try:
        # Imported here, not with the package: tqdm is optional, and the
        # work that does not ask for progress should not pay for it.  A tqdm
        # that is installed but broken is no better than none.
        auto = importlib.import_module("tqdm.auto")
        return auto.tqdm(total=total, desc=what, unit="problem")
    except Exception:  # noqa: BLE001 - the logger reports instead
        return None


class Progress:
    """Reports how many of `total` pieces of work (problems) are finished.

    `enabled` is False (report nothing), True (a tqdm bar if tqdm is
    importable, else lines on the ``orvosolver`` logger) or a callable
    called as ``enabled(done, total)``.  `what` names the work in the bar
    and the lines (``"solve_many"``).  `clock` and `interval` pace the
    lines: at most one per `interval` seconds, and a last one at close.

    `advance` may be called from any thread; after `close` it does
    nothing, so a late report from a thread that outlives the work is
    dropped.  Use it as a context manager to close it on every way out.
    """

    def __init__(self, total: int, what: str, enabled: ProgressOption = False, *,
                 clock: Callable[[], float] = time.monotonic, interval: float = 5.0) -> None:
        self.total = total
        self.what = what
        self.done = 0
        self._lock = threading.Lock()
        self._closed = False
        self._clock = clock
        self._interval = interval
        self._hook: Optional[Callable[[int, int], object]] = None
        self._bar: Any = None
        self._start = self._last = 0.0
        # False when there is nothing (more) to report, so that work which
        # did not ask for progress pays one attribute test per advance.
        self._active = callable(enabled) or bool(enabled)
        if callable(enabled):
            self._hook = enabled
        elif self._active:
            self._bar = _new_bar(total, what)
            if self._bar is None:
                self._start = self._last = self._guarded(clock, 0.0)

    def advance(self, count: int = 1) -> None:
        """Counts `count` more pieces of work as finished."""
        if not self._active or count == 0:  # a poll that found nothing new
            return
        with self._lock:
            if self._closed or not self._active:
                return
            self.done += count
            if self._hook is not None:
                self._guarded(self._hook, None, self.done, self.total)
            elif self._bar is not None:
                self._guarded(self._bar.update, None, count)
            else:
                now = self._guarded(self._clock, self._last)
                if now - self._last >= self._interval:
                    self._last = now
                    self._guarded(self._log_line, None, now)

    def close(self) -> None:
        """Ends the report: closes the bar, or writes the last line."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            if self._bar is not None:
                # Even after a failed update: a bar left open may hold on to
                # its place on the terminal.
                try:
                    self._bar.close()
                except Exception:  # noqa: BLE001 - the work is done either way
                    pass
            elif self._hook is None and self._active:
                self._guarded(self._log_last_line, None)

    def __enter__(self) -> Progress:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def _percent(self) -> int:
        # Rounded down, so that 100% means every piece is done.
        return 100 * self.done // self.total if self.total > 0 else 100

    def _log_line(self, now: float) -> None:
        elapsed = now - self._start
        if 0 < self.done < self.total:
            left = elapsed / self.done * (self.total - self.done)
            logger.info("%s: %d of %d problems finished (%d%%), %.1f s elapsed, about %.0f s left",
                        self.what, self.done, self.total, self._percent(), elapsed, left)
        else:
            logger.info("%s: %d of %d problems finished (%d%%), %.1f s elapsed",
                        self.what, self.done, self.total, self._percent(), elapsed)

    def _log_last_line(self) -> None:
        elapsed = self._clock() - self._start
        logger.info("%s: %d of %d problems finished (%d%%) in %.1f s",
                    self.what, self.done, self.total, self._percent(), elapsed)

    def _guarded(self, report: Callable[..., Any], otherwise: Any, *arguments: Any) -> Any:
        # One failure ends the reporting: a bar or hook that failed once
        # would most likely fail on every piece of work after it.
        try:
            return report(*arguments)
        except Exception as error:  # noqa: BLE001 - reported, never raised into the work
            self._active = False
            try:
                logger.warning("%s: progress reporting stopped after an error: %s: %s",
                               self.what, type(error).__name__, error)
            except Exception:  # noqa: BLE001 - the logger itself is what failed
                pass
            return otherwise
