#!/usr/bin/env python3
"""Fails when a file of one layer includes a header of a layer it does not link.

Usage: check_layers.py LAYERS_FILE SRC_DIR
       check_layers.py --self-test [LAYERS_FILE]

LAYERS_FILE is written by the dravik_layer() calls of CMakeLists.txt, one line
a layer: "<name> <folder>,<folder>... <link>,<link>...". A folder belongs to
the layer that names it, or to the layer of its nearest named parent folder.
A file may include headers of its own layer and of every layer its layer
links, directly or through the layers it links. Files of no layer (main.cpp)
see every layer.

The self-test checks a small tree of its own; given the build's LAYERS_FILE,
it also plants includes into a tree shaped like src/ and checks that the
program's own layers refuse the wrong-way ones (a machine package including
the deploy job, the metadata including storage) and allow the right-way ones.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def read_layers(path):
    layers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            links = parts[2].split(",") if len(parts) > 2 else []
            layers[parts[0]] = (parts[1].split(","), links)
    return layers


def check(layers, src):
    owner = {d: name for name, (dirs, _) in layers.items() for d in dirs}

    def folder_of(rel):
        d = os.path.dirname(rel)
        while d:
            if d in owner:
                return d
            d = os.path.dirname(d)
        return None

    reach = {}

    def below(name):
        if name not in reach:
            seen = {name}
            for link in layers[name][1]:
                if link in layers:
                    seen |= below(link)
            reach[name] = seen
        return reach[name]

    errors = []
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, f)
            folder = folder_of(os.path.relpath(path, src))
            if folder is None:
                continue
            layer = owner[folder]
            with open(path, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for m in INCLUDE.finditer(text):
                header = m.group(1)
                if "/" not in header or header.startswith("."):
                    continue  # a header beside the file
                target = folder_of(header)
                if target is None or owner[target] in below(layer):
                    continue
                line = text.count("\n", 0, m.start()) + 1
                errors.append(f'{path}:{line}: {layer} includes "{header}" of {owner[target]}, '
                              f"a layer {layer} does not link")
    return errors


def write_tree(src, files):
    for rel, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
        with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
            f.write(text)


# Includes planted in a tree laid out as src/: file -> (included header, refused).
PLANTED = {
    "vm/planted_deploy.cpp": ("deploy/deploy.h", True),
    "metadata/planted_storage.cpp": ("storage/storage.h", True),
    "storage/planted_metadata.cpp": ("metadata/metadata.h", True),
    "storage/planted_job.cpp": ("job/job.h", True),
    "firewall/planted_metadata.cpp": ("metadata/metadata.h", True),
    "deploy/planted_vm.cpp": ("vm/vm.h", False),
    "deploy/planted_metadata.cpp": ("metadata/metadata.h", False),
    "metadata/planted_vm.cpp": ("vm/vm.h", False),
    "storage/planted_process.cpp": ("process/process.h", False),
    "app/planted_storage.cpp": ("storage/storage.h", False),
    "app/planted_deploy.cpp": ("deploy/deploy.h", False),
    "vm/planted_text.cpp": ("text/text.h", False),
}


def self_test_program(layers_file):
    layers = read_layers(layers_file)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        write_tree(src, {rel: f'#include "{header}"\n' for rel, (header, _) in PLANTED.items()})
        got = sorted(check(layers, src))
        want = []
        for rel, (header, refused) in PLANTED.items():
            if refused:
                layer = next(name for name, (dirs, _) in layers.items() if os.path.dirname(rel) in dirs)
                target = next(name for name, (dirs, _) in layers.items() if os.path.dirname(header) in dirs)
                want.append(f'{os.path.join(src, rel)}:1: {layer} includes "{header}" of {target}, '
                            f"a layer {layer} does not link")
        if got != sorted(want):
            print("self-test of the program's layers failed:\n" + "\n".join(got))
            return 1
    return 0


def self_test(layers_file=None):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        files = {
            "low/a.h": '#include "low/b.h"\n',
            "low/b.h": "",
            "low/sub/c.h": '#include "low/a.h"\n',
            "high/d.cpp": '#include "low/a.h"\n#include "low/sub/c.h"\n#include "top/e.h"\n',
            "mid/x.h": '#include "low/sub/c.h"\n',
            "top/e.h": '#include "high/d.h"\n#include "mid/x.h"\n',
            "low/wrong.cpp": '#include <vector>\n\n  #include "high/d.h"\n',
        }
        write_tree(src, files)
        table = os.path.join(tmp, "layers.txt")
        with open(table, "w", encoding="utf-8") as f:
            f.write("low low,libc\nmid mid low\nhigh high mid,zlib\ntop top high\n")
        errors = check(read_layers(table), src)
        want = [os.path.join(src, "high/d.cpp") + ':3: high includes "top/e.h" of top, a layer high does not link',
                os.path.join(src, "low/wrong.cpp") + ':3: low includes "high/d.h" of high, a layer low does not link']
        if sorted(errors) != sorted(want):
            print("self-test failed:\n" + "\n".join(errors))
            return 1
    if layers_file is not None and self_test_program(layers_file):
        return 1
    print("self-test passed")
    return 0


def main(argv):
    if argv[1:2] == ["--self-test"] and len(argv) <= 3:
        return self_test(argv[2] if len(argv) == 3 else None)
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    errors = check(read_layers(argv[1]), argv[2])
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
