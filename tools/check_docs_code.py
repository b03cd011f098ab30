#!/usr/bin/env python3
"""Checks that every C++ and Python code block of the docs runs in CI: a block is either included
from a file under examples/ (literalinclude) or a doctest; plain ```cpp/```python blocks are
refused. Shell blocks hold the commands CI itself runs."""

import re
import sys
from pathlib import Path

docs = Path(__file__).resolve().parent.parent / "docs"
plain = re.compile(r"^```(c\+\+|cpp|python|py|pycon)\s*$")
bad = [f"{page.name}:{n}" for page in sorted(docs.glob("*.md"))
       for n, line in enumerate(page.read_text().splitlines(), 1) if plain.match(line)]
for where in bad:
    print(f"{where}: a code block that nothing runs (use a literalinclude from examples/ or a doctest)")
sys.exit(1 if bad else 0)
