"""Sphinx configuration of orvosolver's documentation.

Build it from the repository root, after ``pip install .[docs]``::

    sphinx-build -W -b html docs docs/_build/html

The documentation is of the installed package: the API reference comes from
its docstrings and stubs, the options and statuses pages from the tables in
its code (``_ext/orvo_tables.py``), and the gallery runs every example in
``examples/gallery`` against it.
"""

import doctest
import os
import sys
from pathlib import Path

# autodoc would otherwise import a compiled module from its type stub,
# and leave the stub's class (whose methods return None) in sys.modules for
# the code samples; orvo_tables gives the compiled class the stub's
# docstrings instead.
os.environ["SPHINX_AUTODOC_IGNORE_NATIVE_MODULE_TYPE_STUBS"] = "1"

import orvosolver  # noqa: E402
import orvosolver.pyorvo  # noqa: E402,F401

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent
sys.path.insert(0, str(DOCS / "_ext"))
# The gallery's performance profile imports the benchmarks' problem sets.
sys.path.insert(0, str(ROOT))

project = "orvosolver"
author = "the orvosolver developers"
copyright = "the orvosolver developers (BSD-3-Clause)"
version = release = orvosolver.__version__

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.doctest",
    "sphinx.ext.mathjax",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
    "orvo_tables",
]

templates_path = ["_templates"]
exclude_patterns = ["_build", "**.ipynb_checkpoints", "auto_examples/*.ipynb",
                    "auto_examples/*.py", "auto_examples/*.zip", "auto_examples/*.md5",
                    "auto_examples/*.json"]
root_doc = "index"
default_role = "literal"
highlight_language = "python3"

# --- API reference ---------------------------------------------------------
autosummary_generate = True
# The compiled class's signature, from its stub, for its page's template
# (autodoc cannot introspect a Cython class's constructor).
from orvo_tables import stub_signatures  # noqa: E402

autosummary_context = {"stub_signatures": stub_signatures("orvosolver.pyorvo")}
autodoc_default_options = {"members": False}
autodoc_typehints = "none"      # the numpydoc sections say the types
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_attributes_as_param_list = True

# --- Code samples of the user guide (sphinx-build -b doctest) -------------
doctest_global_setup = """
import numpy as np
import orvosolver
"""
doctest_default_flags = (doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
                         | doctest.DONT_ACCEPT_TRUE_FOR_1)

# --- Gallery -------------------------------------------------------------
sphinx_gallery_conf = {
    "examples_dirs": [str(ROOT / "examples" / "gallery")],
    "gallery_dirs": ["auto_examples"],
    "filename_pattern": r"/plot_",
    "within_subsection_order": "FileNameSortKey",
    "download_all_examples": False,
    "remove_config_comments": True,
    "doc_module": ("orvosolver",),
    "reference_url": {"orvosolver": None},
    "backreferences_dir": "reference/generated/backreferences",
    "image_scrapers": ("matplotlib",),
    "matplotlib_animations": False,
    "show_memory": False,
    "min_reported_time": 1,
    # Every build runs every example, also those whose source did not change:
    # a change of the library must not hide behind a cached result.
    "run_stale_examples": True,
    "write_computation_times": True,
}
# The gallery's figures are drawn off screen.
os.environ.setdefault("MPLBACKEND", "Agg")

# --- HTML ------------------------------------------------------------------
html_theme = "pydata_sphinx_theme"
html_title = f"orvosolver {release}"
html_static_path = ["_static"]
html_show_sourcelink = False
html_theme_options = {
    "navbar_align": "left",
    "show_toc_level": 2,
    "secondary_sidebar_items": ["page-toc"],
    "footer_start": ["copyright"],
    "footer_end": ["sphinx-version"],
}
html_sidebars = {"**": ["sidebar-nav-bs"]}
