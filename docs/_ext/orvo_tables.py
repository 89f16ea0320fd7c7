"""Pages written from the tables in orvosolver's code, and roles checked
against them.

The options and the statuses are data in the package (the option tables of
the C++ core, read by ``orvosolver._options.specs``, and its status table,
``orvosolver._core.status_table``); the documentation renders those tables
at build time instead of repeating them by hand:

``.. orvo-options:: OWNER``
    every option of one table ("lbfgsb", "auglag", "front-end" or
    "batch"): a summary table, then each option with its type, allowed
    values, both presets' values and its documentation, grouped by
    category.  Each option gets the label ``option-OWNER-NAME``.
``.. orvo-statuses::``
    the status codes, ``orvosolver.Status`` and the sentence of each.
``.. orvo-status-messages::``
    the more precise sentences by reason and kind of solve.
``.. orvo-scipy-statuses::``
    SciPy's status and message that a solve without constraints reports
    for each of our reasons.
``:opt:`NAME``` and ``:opt:`OWNER.NAME```
    an option by name or alias, linked to its entry; a name that no table
    holds is an error, so a page that names a renamed or removed option
    fails the build (``-W``).
``:status:`NAME```
    a member of ``orvosolver.Status``, checked the same way.

It also gives the extension module ``orvosolver.pyorvo``, whose compiled
class has no docstrings, the docstrings and signatures of its stub
``pyorvo.pyi``.  (Sphinx can import a compiled module from its stub by
itself, but then leaves the stub in ``sys.modules``, where the code samples
would find a class whose methods return None: conf.py turns that off.)
"""

from __future__ import annotations

import ast
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

from docutils import nodes
from sphinx.addnodes import pending_xref
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective

import orvosolver
from orvosolver import _core, _options, _scipy

logger = logging.getLogger(__name__)

# The tables by the key the pages use, in the order a bare name is looked up.
OWNERS = {"lbfgsb": "lbfgsb", "auglag": "auglag", "front-end": "front end", "batch": "batch"}
CONTEXTS = {0: "any solve", 1: "without constraints", 2: "with constraints"}


def _value(value: Any) -> str:
    """An option's value as the pages show it."""
    if value is None:
        return "None"
    if isinstance(value, bool):
        return str(value)
    if isinstance(value, float):
        return "inf" if value == float("inf") else f"{value:.6g}"
    if isinstance(value, str):
        return repr(value)
    return str(value)


def _label(owner_key: str, name: str) -> str:
    return f"option-{owner_key}-{name}".replace("_", "-")


def _find_option(text: str) -> Optional[Tuple[str, Any]]:
    """(owner key, option) of "name", "alias" or "owner.name", else None."""
    if "." in text:
        owner_key, name = text.split(".", 1)
        keys = [owner_key] if owner_key in OWNERS else []
    else:
        keys, name = list(OWNERS), text
    for key in keys:
        for option in _options.specs(OWNERS[key]):
            if name == option.name or name in option.aliases:
                return key, option
    return None


# ---------------------------------------------------------------------------
# Table helpers


def _table(headers: Sequence[str], rows: Sequence[Sequence[nodes.Node]],
           widths: Sequence[int]) -> nodes.table:
    table = nodes.table(classes=["orvo-table"])
    group = nodes.tgroup(cols=len(headers))
    table += group
    for width in widths:
        group += nodes.colspec(colwidth=width)
    head = nodes.thead()
    group += head
    head += _row([nodes.Text(h) for h in headers])
    body = nodes.tbody()
    group += body
    for cells in rows:
        body += _row(cells)
    return table


def _row(cells: Sequence[nodes.Node]) -> nodes.row:
    row = nodes.row()
    for cell in cells:
        entry = nodes.entry()
        entry += cell if isinstance(cell, nodes.paragraph) else nodes.paragraph("", "", cell)
        row += entry
    return row


def _located(directive: SphinxDirective, out: List[nodes.Node]) -> List[nodes.Node]:
    """out with the directive's source and line on every node (Sphinx's
    transforms read them)."""
    source, line = directive.get_source_info()
    for node in out:
        for sub in node.findall(nodes.Element):
            if sub.line is None:
                sub.source, sub.line = source, line
    return out


def _literal(text: str) -> nodes.literal:
    return nodes.literal(text, text)


def _ref(label: str, text: str, docname: str) -> pending_xref:
    ref = pending_xref("", refdomain="std", reftype="ref", reftarget=label, refexplicit=True,
                       refdoc=docname, refwarn=True)
    ref += _literal(text)
    return ref


# ---------------------------------------------------------------------------
# The options


class OptionsDirective(SphinxDirective):
    required_arguments = 1
    has_content = False

    def run(self) -> List[nodes.Node]:
        key = self.arguments[0]
        if key not in OWNERS:
            raise self.error(f"unknown option table {key!r}; one of {', '.join(OWNERS)}")
        specs = _options.specs(OWNERS[key])
        docname = self.env.docname
        out: List[nodes.Node] = []

        rows = []
        for option in specs:
            rows.append([
                _ref(_label(key, option.name), option.name, docname),
                nodes.Text(", ".join(option.aliases)),
                _literal(_value(option.defaults.get("reference"))),
                _literal(_value(option.defaults.get("recommended"))),
                nodes.Text(option.category + (" (advanced)" if option.advanced else "")),
            ])
        out.append(_table(["option", "aliases", "reference", "recommended", "category"],
                          rows, [22, 12, 14, 14, 20]))

        categories: Dict[str, List[Any]] = {}
        for option in specs:
            categories.setdefault(option.category, []).append(option)
        for category, members in categories.items():
            out.append(nodes.rubric(category.capitalize(), category.capitalize()))
            listing = nodes.definition_list(classes=["orvo-options"])
            for option in members:
                item = nodes.definition_list_item()
                # The label sits on the term, which the HTML writer gives
                # its id (it writes none for the item).
                label = _label(key, option.name)
                term = nodes.term()
                term["ids"].append(label)
                term["names"].append(label)
                self.state.document.note_explicit_target(term)
                term += _literal(option.name)
                for alias in option.aliases:
                    term += nodes.Text(" or ")
                    term += _literal(alias)
                item += term
                item += nodes.classifier("", f"{option.type}, {option.allowed}")
                definition = nodes.definition()
                presets = nodes.paragraph()
                presets += nodes.strong("", "reference ")
                presets += _literal(_value(option.defaults.get("reference")))
                presets += nodes.Text(", ")
                presets += nodes.strong("", "recommended ")
                presets += _literal(_value(option.defaults.get("recommended")))
                if option.advanced:
                    presets += nodes.Text(" (advanced: changes how the method works inside, "
                                          "not what it solves for)")
                definition += presets
                definition += nodes.paragraph(option.doc, option.doc)
                item += definition
                listing += item
            out.append(listing)
        return _located(self, out)


# ---------------------------------------------------------------------------
# The statuses


class StatusesDirective(SphinxDirective):
    has_content = False

    def run(self) -> List[nodes.Node]:
        rows = []
        for code, reason, context, name, message in _core.status_table():
            if reason != 0 or context != 0:
                continue
            member = orvosolver.Status(code)
            rows.append([_literal(str(code)), _literal(f"Status.{member.name}"),
                         nodes.Text(message)])
        return _located(self, [_table(["code", "member", "message"], rows, [8, 28, 64])])


class StatusMessagesDirective(SphinxDirective):
    has_content = False

    def run(self) -> List[nodes.Node]:
        rows = []
        for code, reason, context, name, message in _core.status_table():
            if reason == 0 and context == 0:
                continue
            shown = name if reason != 0 else "(none recorded)"
            rows.append([_literal(str(code)), _literal(shown), nodes.Text(CONTEXTS[context]),
                         nodes.Text(message)])
        return _located(self, [_table(["code", "reason", "solves", "message"], rows,
                                      [8, 20, 18, 54])])


class ScipyStatusesDirective(SphinxDirective):
    has_content = False

    def run(self) -> List[nodes.Node]:
        rows = []
        seen = set()
        for code, reason, context, name, message in _core.status_table():
            if context == 2 or code < 0:
                continue  # a constrained solve reports our own codes
            key = (code, name if reason != 0 else None)
            if key in seen:
                continue
            seen.add(key)
            if key[1] == "callback":
                status, text = _scipy.STOP_ITERATION_STATUS, _scipy.STOP_ITERATION_MESSAGE
            else:
                status, text = _scipy.scipy_outcome(code, key[1])
            rows.append([_literal(f"{code} ({orvosolver.Status(code).name})"),
                         _literal(key[1] or "(none recorded)"), _literal(str(status)),
                         nodes.Text(text)])
        return _located(self, [_table(["orvo_status", "reason", "status", "message"], rows,
                                      [26, 20, 8, 46])])


# ---------------------------------------------------------------------------
# Roles


def option_role(name: str, rawtext: str, text: str, lineno: int, inliner: Any,
                options: Optional[Dict[str, Any]] = None,
                content: Sequence[str] = ()) -> Tuple[List[nodes.Node], List[nodes.Node]]:
    found = _find_option(text)
    if found is None:
        message = inliner.reporter.error(
            f"{text!r} is not an option of orvosolver (no option table holds it)",
            line=lineno)
        problem = inliner.problematic(rawtext, rawtext, message)
        return [problem], [message]
    key, option = found
    shown = text.split(".", 1)[1] if "." in text else text
    env = inliner.document.settings.env
    return [_ref(_label(key, option.name), shown, env.docname)], []


def status_role(name: str, rawtext: str, text: str, lineno: int, inliner: Any,
                options: Optional[Dict[str, Any]] = None,
                content: Sequence[str] = ()) -> Tuple[List[nodes.Node], List[nodes.Node]]:
    if text not in orvosolver.Status.__members__:
        message = inliner.reporter.error(f"{text!r} is not a member of orvosolver.Status",
                                         line=lineno)
        problem = inliner.problematic(rawtext, rawtext, message)
        return [problem], [message]
    member = orvosolver.Status[text]
    ref = pending_xref("", refdomain="py", reftype="attr", reftarget=f"orvosolver.Status.{text}",
                       refexplicit=True, refwarn=False)
    ref += _literal(f"{text} ({int(member)})")
    return [ref], []


# ---------------------------------------------------------------------------
# Docstrings of the compiled module, from its stub


def _signature(function: ast.FunctionDef, drop_self: bool) -> str:
    """"(a, b=False)": a stub's parameters without their annotations."""
    args = function.args
    for arg in args.posonlyargs + args.args + args.kwonlyargs:
        arg.annotation = None
    for arg in (args.vararg, args.kwarg):
        if arg is not None:
            arg.annotation = None
    if drop_self and (args.posonlyargs or args.args):
        (args.posonlyargs or args.args).pop(0)
    return f"({ast.unparse(args)})"


def _stub_docstrings(path: Path) -> Dict[str, Tuple[str, Optional[str]]]:
    """(docstring, signature) of the classes and functions in a stub, by
    qualified name; a class's signature is its __init__'s."""
    tree = ast.parse(path.read_text(encoding="utf-8"))
    found: Dict[str, Tuple[str, Optional[str]]] = {}

    def visit(body: List[ast.stmt], prefix: str) -> None:
        for node in body:
            if isinstance(node, ast.FunctionDef):
                found[prefix + node.name] = (ast.get_docstring(node) or "",
                                             _signature(node, drop_self=bool(prefix)))
            elif isinstance(node, ast.ClassDef):
                qualified = prefix + node.name
                visit(node.body, qualified + ".")
                init = found.get(qualified + ".__init__")
                found[qualified] = (ast.get_docstring(node) or "", init[1] if init else None)

    visit(tree.body, "")
    return found


_STUBS: Dict[str, Dict[str, Tuple[str, Optional[str]]]] = {}


def _stub_for(module: str) -> Dict[str, Tuple[str, Optional[str]]]:
    if module not in _STUBS:
        import importlib
        imported = importlib.import_module(module)
        stub = Path(imported.__file__).with_name(module.rsplit(".", 1)[1] + ".pyi")
        _STUBS[module] = _stub_docstrings(stub) if stub.exists() else {}
    return _STUBS[module]


STUBBED = ("orvosolver.pyorvo",)


def stub_signatures(module: str) -> Dict[str, str]:
    """The signatures of a stub's classes and functions by full name."""
    return {f"{module}.{name}": signature for name, (_, signature) in _stub_for(module).items()
            if signature is not None}


def stub_docstring(app: Any, what: str, name: str, obj: Any, options: Any,
                   lines: List[str]) -> None:
    for module in STUBBED:
        if name.startswith(module + ".") and not any(line.strip() for line in lines):
            doc, _ = _stub_for(module).get(name[len(module) + 1:], ("", None))
            if doc:
                lines[:] = doc.splitlines() + [""]


def stub_signature(app: Any, what: str, name: str, obj: Any, options: Any, signature: Any,
                   return_annotation: Any) -> Optional[Tuple[str, Any]]:
    if what == "class":
        # Sphinx cannot take a signature from this event where it found
        # none itself (a compiled class); the class's page names it in its
        # directive instead (stub_signatures).
        return None
    for module in STUBBED:
        if name.startswith(module + "."):
            _, stubbed = _stub_for(module).get(name[len(module) + 1:], ("", None))
            if stubbed is not None:
                return stubbed, None
    return None


def setup(app: Any) -> Dict[str, Any]:
    app.add_directive("orvo-options", OptionsDirective)
    app.add_directive("orvo-statuses", StatusesDirective)
    app.add_directive("orvo-status-messages", StatusMessagesDirective)
    app.add_directive("orvo-scipy-statuses", ScipyStatusesDirective)
    app.add_role("opt", option_role)
    app.add_role("status", status_role)
    # Before numpydoc (priority 500), so that numpydoc reads the stub's text.
    app.connect("autodoc-process-docstring", stub_docstring, priority=400)
    app.connect("autodoc-process-signature", stub_signature)
    return {"version": "1", "parallel_read_safe": True, "parallel_write_safe": True}
