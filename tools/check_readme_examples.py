#!/usr/bin/env python3
"""Checks that README's C++ and Python examples are, line for line, the example programs CI runs
(examples/first_steps.cpp and examples/python/first_steps.py, after their one-line header)."""

import re
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
readme = (root / "README.md").read_text()
status = 0
for lang, example in (("cpp", "examples/first_steps.cpp"), ("python", "examples/python/first_steps.py")):
    block = re.search(r"```" + lang + r"\n(.*?)```", readme, re.S)
    body = (root / example).read_text().split("\n", 1)[1]
    if block is None or block.group(1).rstrip("\n") != body.rstrip("\n"):
        print(f"README's first {lang} block differs from {example}")
        status = 1
print("README examples match" if status == 0 else "README examples are stale")
sys.exit(status)
