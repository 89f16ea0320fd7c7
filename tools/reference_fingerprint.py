"""Fingerprints of the reference behaviour: 200 solves through
orvosolver.pyorvo.Orvo (and so through the native drivers runLBFGSB and
runAugmentedLagrangian), one line per solve with the hashes of x, f, the
projected gradient (and y), the status, the counts and the bytes the solve
printed.  Two builds of the library behave identically where their outputs
are equal, so a change that must not alter the reference behaviour is
checked by running this before and after it:

  python tools/reference_fingerprint.py > before.txt
  ... change, rebuild, reinstall ...
  python tools/reference_fingerprint.py > after.txt
  diff before.txt after.txt

Sets (a) and (b), the scalable problems at n = 20 and 1000 with 3 and 10
correction pairs, and every Hock & Schittkowski problem with 5 and 10 pairs,
each solve printing its progress (verbose).
"""

from __future__ import annotations

import hashlib
import os
import pathlib
import sys
import tempfile

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

from benchmarks.problems import bound_constrained, hock_schittkowski, mgh, scalable  # noqa: E402
from orvosolver.pyorvo import Orvo  # noqa: E402


def digest(*arrays) -> str:
    h = hashlib.sha256()
    for a in arrays:
        h.update(np.ascontiguousarray(np.asarray(a, dtype=np.float64)).tobytes())
    return h.hexdigest()[:16]


class Captured:
    """The bytes written to the process's stdout and stderr (file descriptors
    1 and 2) while the block runs."""

    def __enter__(self):
        sys.stdout.flush()
        sys.stderr.flush()
        self.file = tempfile.TemporaryFile()
        self.saved = [os.dup(1), os.dup(2)]
        os.dup2(self.file.fileno(), 1)
        os.dup2(self.file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        sys.stdout.flush()
        sys.stderr.flush()
        os.dup2(self.saved[0], 1)
        os.dup2(self.saved[1], 2)
        for fd in self.saved:
            os.close(fd)
        self.file.seek(0)
        self.data = self.file.read()
        self.file.close()


def bounded(label, p, m):
    with Captured() as out:
        x, f, pg, status, nit, nfev = Orvo().solve_unconstrained(
            lambda x: p.fg(x), p.x0.copy(), p.lb, p.ub, 1e-8, m, 50000, True)
    return (f"{label} m={m} status={status} nit={nit} nfev={nfev} "
            f"x={digest(x)} f={digest([f])} pg={digest(pg)} out={digest(np.frombuffer(out.data, np.uint8))}")


def constrained(label, p, m):
    with Captured() as out:
        x, y, f, pg, compl, status, outer, nfev, nit = Orvo().solve_constrained(
            lambda x: p.fg(x), p.x0.copy(), p.lb, p.ub, np.zeros(p.m), p.c, p.cjprod, p.cl,
            p.cu, 1e-8, 1e-6, m, 50, True)
    return (f"{label} m={m} status={status} outer={outer} nit={nit} nfev={nfev} "
            f"x={digest(x)} y={digest(y)} f={digest([f])} pg={digest(pg)} "
            f"compl={digest([compl])} out={digest(np.frombuffer(out.data, np.uint8))}")


def main():
    np.seterr(all="ignore")
    lines = []
    for m in (5, 10):
        for p in mgh.problems():
            lines.append(bounded(f"a/{p.name}", p, m))
        for p in bound_constrained.problems():
            lines.append(bounded(f"b/{p.name}", p, m))
    for n in (20, 1000):
        for m in (3, 10):
            for p in scalable.problems(n):
                lines.append(bounded(f"scalable/{p.name}/{n}", p, m))
    for m in (5, 10):
        for p in hock_schittkowski.problems():
            lines.append(constrained(f"c/{p.name}", p, m))
    for line in lines:
        print(line)
    print(f"{len(lines)} solves; all: {hashlib.sha256(chr(10).join(lines).encode()).hexdigest()[:16]}")


if __name__ == "__main__":
    main()
