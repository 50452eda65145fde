#!/usr/bin/env bash
# Fails on an #include "..." that points up the layers (a folder including a folder it may not
# lean on) or on two modules of one folder that include each other, directly or round a cycle.
# A module is a file name without its extension; x_posix.cpp, x_win.cpp and x_os.h belong to x
# where x.h exists (one interface, a file per system).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import os, re, sys

# Which folders each folder may include from (the layers: board <- diagram <- form <- ui/win;
# tools on board, diagram and the record).
allowed = {
    "board": set(),
    "sim": set(),
    "record": {"board"},
    "diagram": {"board", "record"},
    "form": {"board", "diagram", "record"},
    "tools": {"board", "diagram", "record"},
    "ui": {"board", "diagram", "form", "record"},
    "win": {"board", "diagram", "form", "record"},
}
# Cycles that are older than this check, each to be untangled where its folder is worked on
# (the window and its accessible view). Any other fails.
known = {("ui", "leddimmer", "mainformaccessible")}
folders = [f for f in allowed if os.path.isdir(f)]
home = {}  # file name -> its folder
for f in folders:
    for name in os.listdir(f):
        home.setdefault(name, f)

def module(folder, name):
    stem = os.path.splitext(name)[0]
    base = stem.split("_")[0]
    return base if base != stem and os.path.exists(os.path.join(folder, base + ".h")) else stem

faults = []
seen = set()
for f in folders:
    edges = {}
    for name in sorted(os.listdir(f)):
        if not re.search(r"\.(h|cpp)$", name):
            continue
        path = os.path.join(f, name)
        here = module(f, name)
        for n, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            # By its name: "../ui/x.h" is ui's x.h all the same.
            target = os.path.basename(m.group(1)) if m else ""
            if target not in home:
                continue  # generated headers, the system's
            # A name in the file's own folder is found there first (win/ and ui/ share some).
            there = f if os.path.exists(os.path.join(f, target)) else home[target]
            if there != f:
                if there not in allowed[f]:
                    faults.append(f"{path}:{n}: includes {target}: {f}/ may not include from {there}/")
                continue
            to = module(f, target)
            if to != here:
                edges.setdefault(here, {}).setdefault(to, f"{path}:{n}: includes {target}")
    # Cycles between modules: the strongly connected components of the include graph (Tarjan).
    # A component is judged whole, so that a module joining a known cycle is a new cycle, not
    # hidden behind the known one.
    index, low, stack, on, components = {}, {}, [], set(), []
    def connect(m):
        index[m] = low[m] = len(index)
        stack.append(m)
        on.add(m)
        for to in sorted(edges.get(m, {})):
            if to not in index:
                connect(to)
                low[m] = min(low[m], low[to])
            elif to in on:
                low[m] = min(low[m], index[to])
        if low[m] == index[m]:
            component = set()
            while True:
                top = stack.pop()
                on.discard(top)
                component.add(top)
                if top == m:
                    break
            if len(component) > 1:
                components.append(component)
    for m in sorted(edges):
        if m not in index:
            connect(m)
    for component in components:
        key = (f, *sorted(component))
        if key in known:
            seen.add(key)
            continue
        # A known cycle grown into a larger one is still there (not gone).
        seen.update(k for k in known if k[0] == f and set(k[1:]) <= component)
        # Every include that holds the cycle together, each named where it is.
        ring = ", ".join(sorted(component))
        for m in sorted(component):
            for to, where in sorted(edges.get(m, {}).items()):
                if to in component:
                    faults.append(f"{where}: a cycle in {f}/ among {ring}")

for gone in sorted(known - seen):
    faults.append(f"the cycle {' <-> '.join(gone[1:])} in {gone[0]}/ is gone: take it off the list")
for line in faults:
    print("check-includes: " + line, file=sys.stderr)
sys.exit(1 if faults else 0)
PY
