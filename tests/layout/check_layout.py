#!/usr/bin/python3
"""Checks the include lines and CMake link lines against the layout's rules.

- A file under lib/ includes no program's header, and a library links no program's target.
- tools/, daemons/, wins/ and server/ctrl include no header of server/srv or commands/, and link
  none of their targets.
- A tool includes no other tool's header and no daemon's, and links no other tool's target, no
  daemon's and nothing of ozk.ctrl. The folders of tools/ with an include folder of their own
  (tools/common, tools/oldacct) are what the tools share, not tools.

Usage: check_layout.py [SOURCE_DIR]. Prints each violation and exits 1 when there is any.
"""
import os
import re
import sys
from collections import defaultdict

SOURCE_EXT = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc')
SKIP_DIRS = {'.git', 'build'}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TARGET_DEF = re.compile(r'\badd_(?:library|executable)\s*\(\s*([A-Za-z0-9_.+-]+)')
LINK_LINE = re.compile(r'\btarget_link_libraries\s*\(([^)]*)\)', re.S)
LINK_KEYWORDS = {'PUBLIC', 'PRIVATE', 'INTERFACE', 'debug', 'optimized', 'general'}


def area(path, shared_tools):
    """The library or program folder a path belongs to, and its kind; None for the rest."""
    p = path.split('/')
    if len(p) < 2:
        return None, None
    if p[0] == 'lib':
        return 'lib/' + p[1], 'lib'
    if p[0] == 'tools':
        name = 'tools/' + p[1]
        return name, 'toolshared' if name in shared_tools else 'tool'
    if p[0] in ('daemons', 'commands', 'drivers', 'platform'):
        return p[0] + '/' + p[1], p[0]
    if p[0] == 'server' and len(p) > 2:
        return ('server/srv', 'srv') if p[1] == 'srv' else ('server/' + p[1], 'server')
    if p[0] == 'wins':
        return 'wins', 'wins'
    return None, None


def forbidden(src, dst):
    """Why a file of area src may not use one of area dst, or None when it may."""
    (sa, sk), (da, dk) = src, dst
    if sa is None or da is None or sa == da:
        return None
    if sk == 'lib':
        return None if dk == 'lib' else 'a library uses a program'
    if sa.startswith('daemons/') or sk in ('tool', 'toolshared', 'wins') or sa == 'server/ctrl':
        if dk in ('srv', 'commands'):
            return 'uses ' + da
    if sk == 'tool' or sk == 'toolshared':
        if dk == 'tool' or dk == 'daemons':
            return 'a tool uses another program, ' + da
        if sa != 'server/ctrl' and da == 'server/ctrl':
            return 'a tool uses ozk.ctrl'
    return None


def walk(root):
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x not in SKIP_DIRS)
        for f in sorted(files):
            yield os.path.relpath(os.path.join(d, f), root)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else '.')
    files = list(walk(root))
    shared_tools = {'/'.join(f.split('/')[:2]) for f in files
                    if f.startswith('tools/') and f.split('/')[2:3] == ['include']}
    sources = [f for f in files if f.endswith(SOURCE_EXT)]
    known = set(sources)
    by_suffix = defaultdict(list)
    for f in sources:
        parts = f.split('/')
        for i in range(len(parts)):
            by_suffix['/'.join(parts[i:])].append(f)

    bad = []
    for f in sources:
        src = area(f, shared_tools)
        if src[0] is None:
            continue
        with open(os.path.join(root, f), errors='replace') as fh:
            for n, line in enumerate(fh, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                rel = os.path.normpath(os.path.join(os.path.dirname(f), name))
                cands = [rel] if rel in known else by_suffix.get(name.lstrip('./'), [])
                if not cands:
                    continue
                # The header of the file's own folder wins; otherwise flag only when every file
                # the name can stand for is out of bounds.
                if any(area(c, shared_tools)[0] == src[0] for c in cands):
                    continue
                whys = [forbidden(src, area(c, shared_tools)) for c in cands]
                if all(whys):
                    bad.append(f'{f}:{n}: includes {cands[0]}: {whys[0]}')

    cmake = [f for f in files if os.path.basename(f) == 'CMakeLists.txt' or f.endswith('.cmake')]
    owner = {}
    texts = {}
    for f in cmake:
        with open(os.path.join(root, f), errors='replace') as fh:
            texts[f] = re.sub(r'#[^\n]*', '', fh.read())
        for t in TARGET_DEF.findall(texts[f]):
            owner.setdefault(t, f)
    for f in cmake:
        src = area(f, shared_tools)
        if src[0] is None:
            continue
        for m in LINK_LINE.finditer(texts[f]):
            words = m.group(1).split()
            n = texts[f].count('\n', 0, m.start()) + 1
            for lib in words[1:]:
                if lib in LINK_KEYWORDS or lib not in owner:
                    continue
                why = forbidden(src, area(owner[lib], shared_tools))
                if why:
                    bad.append(f'{f}:{n}: {words[0]} links {lib} ({owner[lib]}): {why}')

    for b in bad:
        print(b)
    print(f'{len(sources)} sources and {len(cmake)} CMake files checked, {len(bad)} violations')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
