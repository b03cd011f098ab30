"""Writes the C++ API page from Doxygen's XML: python3 make_api_reference.py XML_DIR OUT.md

One section per public header, in the order a user meets them, with every class, struct and free
function the header declares, so a new class appears in the reference without an edit here.
"""

import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

# Headers in reading order; any other public header follows in name order.
ORDER = [
    "ZelvarionDREAM.hpp", "zeldreamSamplingProgress.hpp", "zeldreamRunUntilConverged.hpp",
    "zeldreamCallbackTarget.hpp", "zdrCorePDF.hpp", "zeldreamSeededUniform.hpp",
    "zeldreamNoiseLikelihood.hpp", "zeldreamGeneralizedLikelihood.hpp",
    "zeldreamJointPosteriorFromModel.hpp", "zeldreamPosteriorPredictive.hpp",
    "zeldreamMove.hpp", "zeldreamMoveRegistry.hpp", "zeldreamPlainMove.hpp",
    "zeldreamAdaptiveMove.hpp", "zeldreamArchiveMove.hpp", "zeldreamDiagnostics.hpp",
    "zeldreamThreadPool.hpp", "zeldreamBatchEvaluatorCore.hpp", "zeldreamThreadedTargetEvaluator.hpp",
    "zeldreamThreadedModelEvaluator.hpp", "zeldreamSliceEvaluator.hpp",
    "zeldreamMPIBatchEvaluator.hpp", "zeldreamMPITargetEvaluator.hpp", "zeldreamMPIModelEvaluator.hpp",
    "zeldreamSampleFile.hpp", "zeldreamCheckpointedRun.hpp", "ZelvarionSparseGrid.hpp",
    "zeldreamLoadGridFromModel.hpp", "zeldreamExternalTests.hpp", "zeldreamTestPDFs.hpp",
    "zeldreamStrictChecks.hpp",
]
INTERNAL = re.compile(r"::detail(::|$)|^std::")


def signature(member):
    """name(args) with parameter types as declared, for Breathe to tell overloads apart."""
    types = []
    for param in member.findall("param"):
        text = "".join(param.find("type").itertext()).strip()
        if param.findtext("array"):
            text += param.findtext("array")
        types.append(text)
    qualifiers = (member.findtext("argsstring") or "").rsplit(")", 1)[-1]
    qualifiers = re.sub(r"=\s*(0|default|delete)\s*$", "", qualifiers).strip()
    return "(" + ", ".join(types) + ")" + (" " + qualifiers if qualifiers else "")


def main():
    xml_dir, out = Path(sys.argv[1]), Path(sys.argv[2])
    index = ET.parse(xml_dir / "index.xml").getroot()
    headers = {}
    for compound in index.findall("compound"):
        if compound.get("kind") != "file":
            continue
        name = compound.findtext("name")
        tree = ET.parse(xml_dir / (compound.get("refid") + ".xml")).getroot().find("compounddef")
        classes = [(c.text, "struct" if c.get("refid").startswith("struct") else "class")
                   for c in tree.findall("innerclass") if not INTERNAL.search(c.text)]
        functions = []
        namespaces = [n.text for n in tree.findall("innernamespace")]
        for section in tree.findall("sectiondef"):
            if section.get("kind") != "func":
                continue
            for member in section.findall("memberdef"):
                if member.get("kind") != "function":
                    continue
                qualified = member.findtext("qualifiedname") or member.findtext("name")
                if "::" not in qualified and namespaces:
                    qualified = namespaces[0] + "::" + qualified
                if not INTERNAL.search(qualified):
                    functions.append(qualified + signature(member))
        if classes or functions:
            headers[name] = (classes, sorted(set(functions), key=functions.index))
    # A nested class appears inside its enclosing class's entry.
    every = {name for classes, _ in headers.values() for name, _ in classes}
    for header, (classes, functions) in headers.items():
        classes[:] = [(n, k) for n, k in classes if "::" not in n or n.rsplit("::", 1)[0] not in every]
    order = [h for h in ORDER if h in headers] + sorted(h for h in headers if h not in ORDER)
    lines = ["# C++ API", "",
             "Every public header says, for each class and operation, what it does, array layouts and",
             "units, who owns each pointer, what it throws, and what may be shared between threads.",
             "This page is made from those comments, one section per header (the namespace `ZelDREAM`;",
             "the suite's `ExternalTester`, `TestRNG` and reference targets are at global scope, the",
             "sparse grids in `ZelGrid`).", ""]
    for header in order:
        classes, functions = headers[header]
        lines += [f"## {header}", ""]
        for function in functions:
            lines += ["```{doxygenfunction} " + function, "```", ""]
        for name, kind in classes:
            lines += ["```{doxygen" + kind + "} " + name, ":members:", ":undoc-members:", "```", ""]
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text("\n".join(lines))


if __name__ == "__main__":
    main()
