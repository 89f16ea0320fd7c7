"""The options of the front ends, read from the core's option tables.

Every option of the native solvers is a row of a table in the C++ core
(``_core.option_specs``): its name, aliases, type, allowed range, category,
documentation and its value in the two presets.  This module adds the few
options that live in the front ends themselves (the number of correction
pairs, the evaluation limit, finite-difference steps, ...) as rows of the
same shape, and from both it checks and resolves a caller's ``options``,
prints them (``show_options``) and writes the documentation's options page.

Presets: ``"reference"`` is the method as ``orvosolver.pyorvo.Orvo`` and
the native drivers run it; ``"recommended"`` (the front ends' default) is
the reference method with the later options the benchmarks chose, and, for
L-BFGS-B, SciPy's defaults for the options SciPy has.
"""

from __future__ import annotations

import math
import numbers
import warnings
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Tuple

import numpy as np

from orvosolver import _core

__all__ = ["PRESETS", "OptionSpec", "Resolved", "resolve", "show_options", "specs",
           "OptimizeWarning"]

PRESETS = ("reference", "recommended")
_EPS = float(np.finfo(float).eps)

try:  # SciPy's warning class, so that filters written for SciPy apply
    from scipy.optimize import OptimizeWarning
except ImportError:  # pragma: no cover - SciPy is optional
    class OptimizeWarning(UserWarning):  # type: ignore[no-redef]
        """An option or argument the solver does not use."""


@dataclass(frozen=True)
class OptionSpec:
    """One option: a row of a core table (owner "lbfgsb" or "auglag", with
    its row index) or of the front ends' own (owner "front end")."""

    name: str
    aliases: Tuple[str, ...]
    type: str                   # "bool", "int", "float" or "object"
    allowed: str                # the values in words ("non-negative", ...)
    category: str
    advanced: bool
    doc: str
    owner: str
    row: int = -1
    lower: float = -math.inf
    upper: float = math.inf
    lower_open: bool = False
    upper_open: bool = False
    # The value in each preset (None: no value, e.g. no limit).
    defaults: Dict[str, Any] = field(default_factory=dict)

    def accepts(self, value: float) -> bool:
        if math.isnan(value):
            return False
        above = value > self.lower if self.lower_open else value >= self.lower
        below = value < self.upper if self.upper_open else value <= self.upper
        return above and below


def _native(owner: str) -> List[OptionSpec]:
    out = []
    for i, row in enumerate(_core.option_specs(owner)):
        kind = row["type"]
        cast = bool if kind == "bool" else int if kind == "int" else float
        out.append(OptionSpec(
            name=row["name"], aliases=row["aliases"], type=kind, allowed=row["allowed"],
            category=row["category"], advanced=row["advanced"], doc=row["doc"], owner=owner,
            row=i, lower=row["lower"], upper=row["upper"], lower_open=row["lower_open"],
            upper_open=row["upper_open"],
            defaults={p: cast(row[p]) for p in PRESETS}))
    return out


def _front(name: str, kind: str, allowed: str, category: str, doc: str, *,
           aliases: Tuple[str, ...] = (), lower: float = -math.inf, upper: float = math.inf,
           lower_open: bool = False, reference: Any = None, recommended: Any = None,
           advanced: bool = False) -> OptionSpec:
    return OptionSpec(name=name, aliases=aliases, type=kind, allowed=allowed,
                      category=category, advanced=advanced, doc=doc, owner="front end",
                      lower=lower, upper=upper, lower_open=lower_open,
                      defaults={"reference": reference, "recommended": recommended})


# The front ends' own options.  Where SciPy's L-BFGS-B has the option, the
# recommended value is SciPy's default.
_FRONT_END = [
    _front("maxcor", "int", "an integer in [1, 2147483647]", "memory",
           "The number of correction pairs L-BFGS-B keeps (also inside the augmented "
           "Lagrangian method): its limited-memory matrix is built from the latest maxcor "
           "steps and gradient changes.", aliases=("m",), lower=1, upper=2**31 - 1,
           reference=10, recommended=10),
    _front("maxfun", "int", "a positive integer or None", "termination",
           "A limit on the calls of fun (finite differences included), checked after each "
           "iteration as SciPy checks it, so a solve may pass it by the evaluations of one "
           "line search. None: no limit. SciPy's L-BFGS-B default is 15000; with constraints "
           "there is none.", lower=1, upper=2**63 - 1, reference=None, recommended=15000),
    _front("eps", "object", "a positive number or array", "finite differences",
           "With jac=None: the absolute step of the forward differences, as SciPy's "
           "L-BFGS-B takes it (jac='2-point' and '3-point' use relative steps instead).",
           reference=1e-8, recommended=1e-8),
    _front("finite_diff_rel_step", "object", "None, a positive number or array",
           "finite differences",
           "With jac='2-point' or '3-point': the relative step (h = rel_step * sign(x) * "
           "|x|); None chooses sqrt(eps) or eps**(1/3) times max(1, |x|), as SciPy does."),
    _front("workers", "object", "None, an integer or a map-like callable",
           "finite differences",
           "Evaluates the points of a finite-difference gradient through workers(fun, "
           "points) (a map-like callable such as multiprocessing.Pool.map), as SciPy's "
           "workers; an integer is a process pool of that size (-1: one per CPU)."),
    _front("return_all", "bool", "True or False", "output",
           "Accepted for SciPy's sake: L-BFGS-B does not return its iterates, and warns (as "
           "SciPy's does) when asked to.", reference=False, recommended=False),
    _front("iprint", "object", "any", "output",
           "Accepted for SciPy's sake, without effect, with SciPy's DeprecationWarning (SciPy "
           "1.15 deprecated it and prints nothing either); verbose prints the iteration "
           "table.", advanced=True),
    _front("disp", "object", "any", "output",
           "For L-BFGS-B, as iprint (SciPy's deprecated option without effect); with "
           "constraints, the augmented Lagrangian's verbose.", advanced=True),
    _front("multipliers", "object", "an array of one value per constraint", "constraints",
           "Start values of the constraints' Lagrange multipliers, e.g. a previous result's "
           "multipliers, so that a related solve starts where that one ended."),
    _front("vectorized", "bool", "True or False", "finite differences",
           "With finite differences: fun and the constraints' functions take an (n, k) array, "
           "one point per column, and return k values (or an (m, k) array), so that a "
           "gradient costs one call.", reference=False, recommended=False),
    _front("preset", "object", "'reference' or 'recommended'", "presets",
           "The values of every option not given: 'recommended' (the default) or "
           "'reference', the method as Orvo runs it.", reference="reference",
           recommended="recommended"),
]
# minimize_batch's own.
_BATCH = [
    _front("window", "int", "a positive integer", "batches",
           "Problems under way at once: 128 per thread by default, fewer when their limited "
           "memories would take more than 256 MiB.", lower=1, upper=2**31 - 1),
    _front("threads", "int", "an integer in [1, 1024]", "batches",
           "Native threads that advance the problems, by default one per CPU this process may "
           "use.", lower=1, upper=1024),
]
# ftol and factr set one tolerance in two units.
_SAME = {"ftol": "factr", "factr": "ftol"}
# Limits SciPy compares with a number of any kind: n >= maxiter (and the
# line search's trials >= maxls) hold from ceil(maxiter) on, nfev > maxfun
# from floor(maxfun) + 1 on.
_ROUNDED = {"maxiter": math.ceil, "maxls": math.ceil, "maxfun": math.floor}

_TABLES: Dict[str, List[OptionSpec]] = {}


def specs(owner: str) -> List[OptionSpec]:
    """The rows of a table: "lbfgsb" or "auglag" (the core's), "front end"
    or "batch" (the front ends' own)."""
    if owner not in _TABLES:
        if owner == "front end":
            _TABLES[owner] = list(_FRONT_END)
        elif owner == "batch":
            _TABLES[owner] = list(_BATCH)
        else:
            _TABLES[owner] = _native(owner)
    return _TABLES[owner]


_NAMES: Dict[str, Dict[str, OptionSpec]] = {}


def _lookup(owner: str) -> Dict[str, OptionSpec]:
    """The table's rows by name and alias."""
    if owner not in _NAMES:
        names: Dict[str, OptionSpec] = {}
        for option in specs(owner):
            for name in (option.name,) + option.aliases:
                names.setdefault(name, option)
        _NAMES[owner] = names
    return _NAMES[owner]


# ---------------------------------------------------------------------------
# Checking values


def _real(value: Any, where: str) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{where} must be a number, got {type(value).__name__}")
    return float(value)


def check_value(option: OptionSpec, value: Any, where: str) -> Any:
    """value as the option takes it (bool, int or float), or TypeError /
    ValueError naming `where` and what the option allows."""
    if option.type == "bool":
        if isinstance(value, (bool, np.bool_)):
            return bool(value)
        if isinstance(value, numbers.Integral) and int(value) in (0, 1):
            return bool(value)
        raise TypeError(f"{where} must be True or False, got {value!r}")
    if option.type == "int":
        if isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{where} must be an integer, got bool")
        if isinstance(value, numbers.Integral):
            number: Any = int(value)
        elif isinstance(value, numbers.Real) and float(value).is_integer():
            number = int(value)  # 100.0, as SciPy takes it
        elif isinstance(value, numbers.Real) and option.name in _ROUNDED:
            real = float(value)
            if math.isnan(real):
                raise ValueError(f"{where} must be {option.allowed}, got nan")
            # As SciPy compares the limit (+inf: no limit).
            number = int(option.upper) if real == math.inf else _ROUNDED[option.name](real)
        else:
            raise TypeError(f"{where} must be an integer, got {value!r}")
        if not option.accepts(number):
            raise ValueError(f"{where} must be {option.allowed}, got {number}")
        return number
    if option.type == "float":
        number = _real(value, where)
        if not option.accepts(number):
            raise ValueError(f"{where} must be {option.allowed}, got {number}")
        return number
    return value


# ---------------------------------------------------------------------------
# Resolving a call's options


@dataclass
class Resolved:
    """A call's options: the core's as (preset, [(row, value)]) for the
    solve functions of _core, and the front end's own by name, every one
    present (with the preset's value where not given)."""

    owner: str
    preset: str
    native: List[Tuple[int, float]]
    own: Dict[str, Any]
    given: Dict[str, Any]  # the core's options given, by their table name
    warned: bool = False   # whether resolving them warned (unknown names)

    @property
    def core(self) -> Tuple[str, List[Tuple[int, float]]]:
        return (self.preset, self.native)

    def value(self, name: str) -> Any:
        """An option of the core as the solve will run it."""
        if name in self.given:
            return self.given[name]
        for option in specs(self.owner):
            if option.name == name:
                return option.defaults[self.preset]
        raise KeyError(name)


def _unknown(names: List[str], known: List[str]) -> None:
    warnings.warn(f"Unknown solver options: {', '.join(names)} (known: {', '.join(known)})",
                  OptimizeWarning, stacklevel=4)


_DEFAULTS: Dict[Tuple[bool, bool], "Resolved"] = {}


def resolve(options: Optional[Mapping[str, Any]], *, constrained: bool,
            tol: Optional[float] = None, batch: bool = False,
            refused: Tuple[str, ...] = ()) -> Resolved:
    """Checks options (a dict, or None) and resolves them against the table
    of the solver that runs: the augmented Lagrangian's with constraints,
    L-BFGS-B's without.  Options of the other solver are accepted and left
    unused (one options dict may serve both kinds of solve); unknown ones
    warn (OptimizeWarning) as SciPy warns.  tol sets pgtol and ftol unless
    they are given, as SciPy's L-BFGS-B reads it.  refused: names the
    caller does not take (ValueError)."""
    if not options and tol is None:
        # The defaults, resolved once per kind of call (a solve's own dict is
        # a copy, which the caller may change).
        key: Any = (constrained, batch)
        if key not in _DEFAULTS:
            _DEFAULTS[key] = resolve({"preset": "recommended"}, constrained=constrained,
                                     batch=batch)
        base = _DEFAULTS[key]
        return Resolved(base.owner, base.preset, [], dict(base.own), {})
    # A program that solves many times passes the same options each time
    # (scikit-learn's and statsmodels' fits do): options of plain values are
    # resolved once.  Checks that warn are never cached, so each call warns.
    key = None
    if isinstance(options, Mapping):
        try:
            key = (constrained, batch, tol, refused,
                   tuple(sorted((k, type(v), v) for k, v in options.items())))
            hash(key)
        except TypeError:  # an array, a list: not cached
            key = None
    if key is not None and key in _RESOLVED:
        base = _RESOLVED[key]
        return Resolved(base.owner, base.preset, list(base.native), dict(base.own),
                        dict(base.given))
    resolved = _resolve(options, constrained=constrained, tol=tol, batch=batch, refused=refused)
    if key is not None and len(_RESOLVED) < _RESOLVED_LIMIT and not resolved.warned:
        _RESOLVED[key] = resolved
        return Resolved(resolved.owner, resolved.preset, list(resolved.native),
                        dict(resolved.own), dict(resolved.given))
    return resolved


_RESOLVED: Dict[Any, "Resolved"] = {}
_RESOLVED_LIMIT = 256


def _resolve(options: Optional[Mapping[str, Any]], *, constrained: bool,
             tol: Optional[float], batch: bool, refused: Tuple[str, ...]) -> Resolved:
    if options is None:
        options = {}
    if not isinstance(options, Mapping):
        raise TypeError(f"options must be a dict, got {type(options).__name__}")
    owner = "auglag" if constrained else "lbfgsb"
    other = "lbfgsb" if constrained else "auglag"
    tables = [_lookup(owner), _lookup("front end")] + ([_lookup("batch")] if batch else [])
    unused = _lookup(other)

    for key in options:
        if key in refused:
            raise ValueError(f"options[{key!r}] is not supported here")

    preset = options.get("preset", "recommended")
    if preset not in PRESETS:
        raise ValueError(f"options['preset'] must be 'reference' or 'recommended', got {preset!r}")

    warned = False
    chosen: Dict[str, str] = {}  # an option's table name -> the key given for it
    given: Dict[str, Any] = {}
    own: Dict[str, Any] = {}
    unknown: List[str] = []
    for key, value in options.items():
        option = next((t[key] for t in tables if key in t), None) or unused.get(key)
        if option is None:
            unknown.append(key)
            continue
        clash = chosen.get(option.name) or chosen.get(_SAME.get(option.name, ""))
        if clash is not None:
            raise ValueError(f"options {clash!r} and {key!r} set the same thing")
        chosen[option.name] = key
        checked = (None if value is None and option.name == "maxfun"
                   else check_value(option, value, f"options[{key!r}]"))
        if option.owner == owner:
            given[option.name] = checked
        elif option.owner != other:  # the other solver's options go unused
            own[option.name] = checked
    if unknown:
        known = (set(n for t in tables for n in t) | set(unused)) - set(refused)
        _unknown(unknown, sorted(known))
        warned = True

    if tol is not None:
        tol = _real(tol, "tol")
        if not tol >= 0.0:
            raise ValueError(f"tol must be non-negative, got {tol}")
        # As SciPy's L-BFGS-B reads tol: both the projected-gradient
        # tolerance and the relative reduction of f.
        given.setdefault("pgtol", tol)
        if "factr" not in given and "ftol" not in given:
            given["ftol"] = tol

    native = [(option.row, float(given[option.name])) for option in specs(owner)
              if option.name in given]
    for option in specs("front end") + (specs("batch") if batch else []):
        own.setdefault(option.name, option.defaults.get(preset))
    if constrained and "maxfun" not in chosen:
        own["maxfun"] = None  # SciPy's limit belongs to its L-BFGS-B
    return Resolved(owner, preset, native, own, given, warned)


# ---------------------------------------------------------------------------
# Documentation


def _value_text(value: Any) -> str:
    if value is None:
        return "None"
    if isinstance(value, bool):
        return str(value)
    if isinstance(value, float):
        if value == math.inf:
            return "inf"
        return f"{value:.6g}"
    return repr(value)


def _describe(option: OptionSpec) -> str:
    names = option.name + "".join(f" (or {a})" for a in option.aliases)
    ref, rec = (_value_text(option.defaults.get(p)) for p in PRESETS)
    head = f"{names} : {option.type}, {option.allowed}; reference {ref}, recommended {rec}"
    if option.advanced:
        head += " [advanced]"
    return head + "\n    " + option.doc


def show_options(method: Optional[str] = None, disp: bool = True) -> Optional[str]:
    """The documentation of every option, as SciPy's show_options gives it.

    Parameters
    ----------
    method : {'L-BFGS-B', 'auglag'}, optional
        Only the options of that method (with the front ends' own); all of
        them by default.
    disp : bool
        Print the text (the default) or return it.

    Returns
    -------
    str or None
        The text when `disp` is False, else None.
    """
    owners = {"l-bfgs-b": ["lbfgsb"], "auglag": ["auglag"], None: ["lbfgsb", "auglag"]}
    key = None if method is None else method.lower()
    if key not in owners:
        raise ValueError(f"method must be 'L-BFGS-B' or 'auglag', got {method!r}")
    parts = []
    titles = {"lbfgsb": "L-BFGS-B (minimize without constraints)",
              "auglag": "Augmented Lagrangian (minimize with constraints)",
              "front end": "Options of the front ends",
              "batch": "Options of minimize_batch"}
    for owner in owners[key] + ["front end", "batch"]:
        title = titles[owner]
        parts.append(title + "\n" + "=" * len(title))
        parts.extend(_describe(option) for option in specs(owner))
    text = "\n\n".join(parts)
    if disp:
        print(text)
        return None
    return text
