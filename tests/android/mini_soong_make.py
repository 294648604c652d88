#!/usr/bin/env python3
"""Writes the Makefile that Debian's mini-soong makes of an Android.bp, with what it lacks.

Usage: mini_soong_make.py ANDROID.BP MAKEFILE

mini-soong turns an Android.bp into a Makefile, but it writes no variables for a binary
(so a cc_binary_host builds from nothing), and it drops cpp_std, version_script and
-Werror. This runs mini-soong with the binaries' variables written, then appends, for
each cc module, target-specific flags that give those three properties their Soong
meaning. A module of a soong_config_module_type over cc_defaults, which mini-soong does
not know, builds as the cc_defaults that a product setting none of the variables gets:
each variable's conditions_default. Other properties that mini-soong ignores (vendor,
arch, generated_headers, ...) are not translated. It fails (status 1) when a file or folder that a cc module names
does not exist.
"""
import contextlib
import io
import os
import sys

import mini_soong.builders as builders
import mini_soong.builders.cc as cc
from mini_soong import main as mini_soong_main
from mini_soong.model import Module
from mini_soong.parser import soong

_print_vars = cc.print_vars


def print_vars_of_binaries_too(target, values, names):
    _print_vars(target, values, names or ["cxxflags", "cflags", "ldflags", "ldlibs", "srcs"])


cc.print_vars = print_vars_of_binaries_too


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


def extras(modules, defaults):
    """Make rules for what mini-soong drops, one target-specific flag a line."""
    rules = []
    for module in modules:
        if module.name not in SHARED | BINARY:
            continue
        props = merged(module.arguments, defaults)
        name = props["name"]
        target = f"{name}.so.$({name}_soversion)" if module.name in SHARED else name
        if "cpp_std" in props:
            rules.append(f"{target}: CXXFLAGS += -std={props['cpp_std']}")
        if "-Werror" in props.get("cflags", []):
            rules.append(f"{target}: CFLAGS += -Werror")
        if "version_script" in props:
            rules.append(f"{target}: LDFLAGS += -Wl,--version-script={props['version_script']}")
            rules.append(f"{target}: {props['version_script']}")
    return rules


def with_config_defaults(args):
    """args of a config module, with each variable's conditions_default in place."""
    args = dict(args)
    for settings in args.pop("soong_config_variables", {}).values():
        for key, value in settings.get("conditions_default", {}).items():
            args[key] = args.get(key, []) + value if isinstance(value, list) else value
    return args


def config_defaults_types(modules):
    return {m.arguments["name"] for m in modules
            if m.name == "soong_config_module_type" and m.arguments.get("module_type") == "cc_defaults"}


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    bp, makefile = argv[1], argv[2]
    with open(bp) as f:
        modules = [m for m in soong.parseString(f.read()) if isinstance(m, Module)]
    config_types = config_defaults_types(modules)
    for name in config_types:
        builders.methods[name] = lambda **args: cc.cc_defaults(**with_config_defaults(args))
    defaults = {m.arguments["name"]: with_config_defaults(m.arguments) for m in modules
                if m.name == "cc_defaults" or m.name in config_types}
    here = os.path.dirname(bp)
    missing = [f"{m.arguments['name']}: {path}" for m in modules if m.name.startswith("cc_")
               for key in ("srcs", "local_include_dirs", "version_script")
               for path in as_list(m.arguments.get(key, []))
               if not os.path.exists(os.path.join(here, path))]
    if missing:
        print(f"{bp} names what does not exist:", *missing, sep="\n  ", file=sys.stderr)
        return 1
    sys.argv = ["mini-soong", bp]
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        mini_soong_main.run()
    with open(makefile, "w") as out:
        out.write(text.getvalue())
        out.write("\n# What mini-soong drops, from the same file.\n")
        out.write("".join(rule + "\n" for rule in extras(modules, defaults)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
