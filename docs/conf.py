"""Sphinx configuration of the ZelDREAM documentation (built by the CMake target `docs`)."""

import os
import sys

project = "ZelDREAM"
author = "The ZelDREAM developers"

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)

extensions = ["myst_parser", "breathe", "sphinx.ext.autodoc", "sphinx.ext.doctest",
              "sphinx.ext.napoleon"]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
myst_enable_extensions = ["dollarmath", "colon_fence"]
myst_heading_anchors = 3
exclude_patterns = ["_build", "README.md"]

breathe_projects = {"ZelDREAM": os.environ.get("ZELDREAM_DOXYGEN_XML", os.path.join(here, "_build", "xml"))}
breathe_default_project = "ZelDREAM"
breathe_default_members = ("members",)

autodoc_member_order = "bysource"
autodoc_typehints = "none"
# pybind11 signatures name C++ types Sphinx cannot resolve; the prose is what matters there.
nitpick_ignore_regex = [(r"py:.*", r".*"), (r"cpp:.*", r".*")]

# Each page's sessions run in a fresh directory, so the files they write never meet old ones.
doctest_global_setup = (
    "import os, tempfile\nos.chdir(tempfile.mkdtemp(prefix='zeldream-docs-'))\n"
    "import numpy as np\nimport zeldream\n")

try:
    import sphinx_rtd_theme  # noqa: F401
    html_theme = "sphinx_rtd_theme"
except ImportError:
    html_theme = "alabaster"

# Figures (in _generated/, not kept in git) are made by make_figures.py from the library during the build.


class _InheritedOverloadFilter:
    """Drops Breathe's 'Duplicate C++ declaration' for members a class re-exports with a using
    declaration: Doxygen lists them once for the base and once for the class."""

    def filter(self, record):
        return not str(record.msg).startswith("Duplicate C++ declaration")


def setup(app):
    import logging
    logging.getLogger("sphinx.sphinx.domains.cpp").addFilter(_InheritedOverloadFilter())
