#!/usr/bin/env python3
"""Checks that every include between the libraries under src/ points down the layer list.

The layers are read from docs/architecture.md (the numbered lines under "## Layers", bottom first; the
folders of a line in backticks). A file may include headers of its own library and of libraries on lower
lines. Reported, each with the file and the include:
  - an include of a library on the same line or a higher one,
  - two libraries that include each other,
  - a library folder (a folder with a CMakeLists.txt) that the list does not name.
Exit status 0 when the tree is clean, 1 otherwise.

  check-layers.py [--root DIR]   check the tree at DIR (default: the repository holding this script)
  check-layers.py --self-test    check small made-up trees, one clean and one of each fault
"""

import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')


def read_layers(doc_path):
    layers = {}
    in_list = False
    with open(doc_path, encoding='utf-8') as doc:
        for line in doc:
            if line.startswith('## '):
                in_list = line.strip() == '## Layers'
                continue
            if not in_list:
                continue
            m = re.match(r'\s*(\d+)\.\s', line)
            if not m:
                continue
            level = int(m.group(1))
            for folder in re.findall(r'`(src/[^`]+)`', line):
                layers[folder.rstrip('/')] = level
    return layers


def library_folders(root):
    found = []
    for folder, _, files in os.walk(os.path.join(root, 'src')):
        if 'CMakeLists.txt' in files:
            found.append(os.path.relpath(folder, root))
    return found


def library_of(path, libraries):
    # The deepest library folder that holds the path.
    best = None
    for lib in libraries:
        if path == lib or path.startswith(lib + '/'):
            if best is None or len(lib) > len(best):
                best = lib
    return best


def resolve(root, including_file, name):
    for candidate in (os.path.join('src', name), os.path.join(os.path.dirname(including_file), name)):
        if os.path.isfile(os.path.join(root, candidate)):
            return os.path.normpath(candidate)
    return None


def check(root):
    problems = []
    doc = os.path.join(root, 'docs', 'architecture.md')
    if not os.path.isfile(doc):
        return ['docs/architecture.md: missing; it holds the layer list']
    layers = read_layers(doc)
    if not layers:
        return ['docs/architecture.md: no numbered lines under "## Layers"']
    libraries = library_folders(root)
    for lib in sorted(libraries):
        if lib not in layers:
            problems.append(f'{lib}: a library folder that docs/architecture.md does not list')
    for listed in sorted(layers):
        if listed not in libraries:
            problems.append(f'docs/architecture.md: lists {listed}, which is not a library folder')
    known = [lib for lib in libraries if lib in layers]

    between = {}  # (from library, to library) -> first "file -> include" seen
    for folder, _, files in os.walk(os.path.join(root, 'src')):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
            own = library_of(os.path.dirname(path), known)
            if own is None:
                continue
            with open(os.path.join(root, path), encoding='utf-8', errors='replace') as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(root, path, m.group(1))
                    if target is None:
                        continue
                    where = f'{path}:{number}: includes "{m.group(1)}"'
                    other = library_of(os.path.dirname(target), known)
                    if other is None:
                        continue
                    if other == own:
                        continue
                    between.setdefault((own, other), where)
                    if layers[other] >= layers[own]:
                        side = 'the same layer' if layers[other] == layers[own] else 'a higher layer'
                        problems.append(f'{where}, from {other} (layer {layers[other]}), {side} than '
                                        f'{own} (layer {layers[own]})')
    for (a, b), where in sorted(between.items()):
        if a < b and (b, a) in between:
            problems.append(f'{a} and {b} include each other: {where}; {between[(b, a)]}')
    return problems


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def fixture(root, files):
    write(root, 'docs/architecture.md',
          '# Architecture\n\n## Layers\n\n1. `src/base` — bottom.\n2. `src/mid` `src/side` — middle.\n'
          '3. `src/top` — top.\n')
    for lib in ('base', 'mid', 'side', 'top'):
        write(root, f'src/{lib}/CMakeLists.txt', '')
    write(root, 'src/base/base.h', '#pragma once\n')
    write(root, 'src/mid/mid.h', '#pragma once\n#include "base/base.h"\n')
    write(root, 'src/side/side.h', '#pragma once\n')
    write(root, 'src/top/top.cpp', '#include "mid/mid.h"\n#include "base/base.h"\n')
    for rel, text in files.items():
        write(root, rel, text)


def self_test():
    cases = [
        ('clean tree', {}, None),
        ('upward include', {'src/base/base.cpp': '#include "base/base.h"\n#include "top/top.h"\n',
                            'src/top/top.h': '#pragma once\n'},
         'src/base/base.cpp:2: includes "top/top.h", from src/top (layer 3), a higher layer'),
        ('same-layer include', {'src/side/side.cpp': '#include "mid/mid.h"\n'},
         'src/side/side.cpp:1: includes "mid/mid.h", from src/mid (layer 2), the same layer'),
        ('libraries including each other', {'src/base/b.cpp': '#include "mid/mid.h"\n'},
         'src/base and src/mid include each other'),
        ('unlisted library', {'src/extra/CMakeLists.txt': ''},
         'src/extra: a library folder that docs/architecture.md does not list'),
    ]
    failed = 0
    for title, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            fixture(root, files)
            problems = check(root)
        if expected is None:
            ok = not problems
        else:
            ok = any(expected in p for p in problems)
        print(f'{"ok  " if ok else "FAIL"} {title}')
        if not ok:
            failed += 1
            print('     expected: ' + (expected or 'no problem'))
            for p in problems:
                print('     got: ' + p)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = check(args.root)
    for p in problems:
        print(p)
    if problems:
        print(f'check-layers: {len(problems)} problem(s); the layer list is in docs/architecture.md')
        return 1
    print('check-layers: every include points down the layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
