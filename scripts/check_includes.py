#!/usr/bin/env python3
"""Checks the include edges between the folders of src/.

Every folder src/X is one subsystem; its CMakeLists.txt names the pel_Y
libraries it links, and those are the only other folders whose headers X may
include. The declared edges must not form a cycle. Run from anywhere; exits 1
with one line per violation.
"""
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
src = os.path.join(root, "src")
folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))

declared = {}
for folder in folders:
    cmake = os.path.join(src, folder, "CMakeLists.txt")
    text = open(cmake, encoding="utf-8").read() if os.path.exists(cmake) else ""
    text = re.sub(r"#.*", "", text)
    names = set(re.findall(r"\bpel_([a-z0-9_]+)\b", text))
    declared[folder] = sorted(n for n in names if n in folders and n != folder)

problems = []
used = {folder: set() for folder in folders}
include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
for folder in folders:
    for dirpath, _, files in os.walk(os.path.join(src, folder)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            for target in include.findall(open(path, encoding="utf-8").read()):
                if ".." in target.split("/"):
                    problems.append(f"{rel}: includes {target} through '..'")
                    continue
                head = target.split("/")[0]
                if "/" not in target or head == folder or head not in folders:
                    continue
                used[folder].add(head)
                if head not in declared[folder]:
                    problems.append(
                        f"{rel}: includes {target}, but src/{folder}/CMakeLists.txt "
                        f"does not link pel_{head}")

# An edge no include uses is stale: it hides the real shape of the code.
for folder in folders:
    for dep in declared[folder]:
        if dep not in used[folder]:
            problems.append(f"src/{folder}/CMakeLists.txt: links pel_{dep}, "
                            f"but nothing in src/{folder} includes {dep}/")

# No cycle among the declared edges (depth-first search, three colours).
state = {}
def visit(node, trail):
    state[node] = 1
    for dep in declared[node]:
        if state.get(dep) == 1:
            cycle = trail[trail.index(dep):] + [dep]
            problems.append("declared dependencies form a cycle: " + " -> ".join(cycle))
        elif dep not in state:
            visit(dep, trail + [dep])
    state[node] = 2
for folder in folders:
    if folder not in state:
        visit(folder, [folder])

for p in problems:
    print(p)
if problems:
    sys.exit(1)
print(f"include edges: {len(folders)} folders, "
      f"{sum(len(v) for v in declared.values())} declared edges, no violation")
