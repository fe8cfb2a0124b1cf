#!/usr/bin/env python3
"""The layers' include rules, checked over the source tree.

Every quoted include of a product folder must name a file of the folder
itself or of a folder below it in the layering:

    platform/core <- platform/data <- platform/remote <- platform/ui <- host
        <- library, picker, maintenance <- VEvEduzu
    server: platform/core, platform/data, wire and the contract
    hostapp: platform/core, platform/ui and pluginapi

A wrong-way include is a failure with the file, the line and the rule it
breaks.  Run as `check_layers.py ROOT`; `check_layers.py --self-test` checks
the checker on a tree it makes.
"""

import os
import re
import sys
import tempfile

# What each folder may include besides itself.  The generated contract
# (appserver*.pb.h) counts as the folder "proto".
ALLOWED = {
    "platform/core": set(),
    "platform/data": {"platform/core"},
    "platform/remote": {"platform/core", "platform/data", "wire", "proto"},
    "platform/ui": {"platform/core", "platform/data", "platform/remote"},
    "host": {"platform/core", "platform/data", "platform/remote", "platform/ui", "wire", "proto"},
    "library": {"platform/core", "platform/data", "platform/remote", "platform/ui", "host"},
    "picker": {"platform/core", "platform/data", "platform/remote", "platform/ui", "host"},
    "maintenance": {"platform/core", "platform/data", "platform/remote", "platform/ui", "host", "library", "picker"},
    "VEvEduzu": {"platform/core", "platform/data", "platform/remote", "platform/ui", "host", "library", "picker",
                 "maintenance", "pluginapi"},
    "server": {"platform/core", "platform/data", "wire", "proto"},
    "wire": {"platform/core", "proto"},
    "proto": set(),
    "pluginapi": {"platform/core"},
    "hostapp": {"platform/core", "platform/ui", "pluginapi"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE = (".h", ".hpp", ".cpp", ".cc")


def folder_of(path):
    """The product folder a repository path belongs to, or None."""
    parts = path.split("/")
    if parts[0] == "platform" and len(parts) > 2:
        return "platform/" + parts[1]
    return parts[0] if parts[0] in ALLOWED and len(parts) > 1 else None


def target_of(include, including_dir, root):
    """The folder an include names: a repository path, a file beside the
    including one, or the generated contract."""
    name = os.path.basename(include)
    if name.startswith("appserver") and name.endswith(".pb.h"):
        return "proto"
    if name.startswith("ui_") or name.startswith("moc_") or name.endswith(".moc"):
        return None
    if os.path.exists(os.path.join(root, including_dir, include)):
        return folder_of(os.path.normpath(os.path.join(including_dir, include)).replace(os.sep, "/"))
    return folder_of(include)


def check(root):
    faults = []
    for folder in ALLOWED:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for dirpath, _, files in os.walk(base):
            for f in sorted(files):
                if not f.endswith(SOURCE):
                    continue
                path = os.path.join(dirpath, f)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                here = folder_of(rel)
                if here is None:
                    continue
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        there = target_of(m.group(1), os.path.dirname(rel), root)
                        if there is None or there == here or there in ALLOWED[here]:
                            continue
                        faults.append(f"{rel}:{number}: {here} may not include {m.group(1)} ({there})")
    return faults


def self_test():
    cases = [
        # (file, text, wrong)
        ("platform/core/A.h", '#include "platform/core/B.h"\n', False),
        ("platform/core/C.h", '#include "platform/data/D.h"\n', True),
        ("platform/remote/E.cpp", '#include "appserver.grpc.pb.h"\n#include "wire/WireText.h"\n', False),
        ("platform/ui/F.cpp", '#include "host/G.h"\n', True),
        ("server/H.cpp", '#include "platform/ui/Form.h"\n', True),
        ("maintenance/I.cpp", '#include "ui_I.h"\n#include "Local.h"\n#include "library/J.h"\n', False),
        ("hostapp/K.cpp", '#include "platform/remote/L.h"\n', True),
        ("host/M.cpp", '#include "../maintenance/N.h"\n', True),
    ]
    with tempfile.TemporaryDirectory() as root:
        for path, text, _ in cases:
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        for existing in ("maintenance/Local.h", "maintenance/N.h"):
            open(os.path.join(root, existing), "w").close()
        faults = check(root)
    wrong = {path for path, _, bad in cases if bad}
    seen = {f.split(":")[0] for f in faults}
    if seen != wrong:
        print("self-test: expected faults in", sorted(wrong), "got", faults)
        return 1
    print(f"self-test: {len(cases)} cases, the {len(wrong)} wrong-way includes found")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print("usage: check_layers.py ROOT | --self-test", file=sys.stderr)
        return 2
    faults = check(argv[1])
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) against the layering")
        return 1
    print("every include follows the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
