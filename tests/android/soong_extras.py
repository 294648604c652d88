#!/usr/bin/env python3
"""Prints make rules for the Soong properties that mini-soong leaves out.

Usage: soong_extras.py ANDROID.BP

mini-soong turns an Android.bp into a Makefile but drops cpp_std, version_script and
-Werror. This reads the same file with mini-soong's own parser and prints, for each
cc module, target-specific flags that give those properties their Soong meaning, to be
read after mini-soong's Makefile (make -f Makefile -f EXTRAS). Other properties that
mini-soong ignores (vendor, arch, generated_headers, ...) are not translated. It fails
(status 1) when a file or folder that a cc module names does not exist, for modules
mini-soong cannot build too.
"""
import os
import sys

from mini_soong.model import Module
from mini_soong.parser import soong

SHARED = {"cc_library_shared", "cc_library_host_shared"}
BINARY = {"cc_binary", "cc_binary_host"}


def merged(props, defaults):
    """props with those of its cc_defaults before them: lists add up, a value is replaced."""
    result = {}
    sources = [merged(defaults[d], defaults) for d in props.get("defaults", []) if d in defaults]
    for source in sources + [props]:
        for key, value in source.items():
            if isinstance(value, list) and isinstance(result.get(key), list):
                result[key] = result[key] + value
            else:
                result[key] = value
    return result


def as_list(value):
    return value if isinstance(value, list) else [value]


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        modules = [m for m in soong.parseString(f.read()) if isinstance(m, Module)]
    defaults = {m.arguments["name"]: m.arguments for m in modules if m.name == "cc_defaults"}
    here = os.path.dirname(argv[1])
    missing = [f"{m.arguments['name']}: {path}" for m in modules if m.name.startswith("cc_")
               for key in ("srcs", "local_include_dirs", "version_script")
               for path in as_list(m.arguments.get(key, []))
               if not os.path.exists(os.path.join(here, path))]
    if missing:
        print(f"{argv[1]} names what does not exist:", *missing, sep="\n  ", file=sys.stderr)
        return 1
    for module in modules:
        if module.name not in SHARED | BINARY:
            continue
        props = merged(module.arguments, defaults)
        name = props["name"]
        target = f"{name}.so.$({name}_soversion)" if module.name in SHARED else name
        if "cpp_std" in props:
            print(f"{target}: CXXFLAGS += -std={props['cpp_std']}")
        if "-Werror" in props.get("cflags", []):
            print(f"{target}: CFLAGS += -Werror")
        if "version_script" in props:
            print(f"{target}: LDFLAGS += -Wl,--version-script={props['version_script']}")
            print(f"{target}: {props['version_script']}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
