#!/usr/bin/env python3
"""Writes the Makefile that Debian's mini-soong makes of an Android.bp, with what it lacks.

Usage: mini_soong_make.py ANDROID.BP MAKEFILE

mini-soong turns an Android.bp into a Makefile, but it writes no variables for a binary
(so a cc_binary_host builds from nothing), and it drops cpp_std, version_script and
-Werror. This runs mini-soong with the binaries' variables written, then appends, for
each cc module, target-specific flags that give those three properties their Soong
meaning. It also gives the cflags of Soong config variables their meaning for the cc
modules whose defaults include a soong_config_module_type of cc_defaults: the product's
values come from the environment, as SOONG_CONFIG_<namespace>_<variable> (a bool
variable is set by "true", a value variable's value replaces %s). Such a config module,
which mini-soong does not know, builds as a cc_defaults with the variables' other
properties (shared_libs, ...), and with each unset variable's conditions_default. Other
properties that mini-soong ignores (vendor, arch, generated_headers, ...) are not
translated. It fails
(status 1) when a file or folder that a cc module names does not exist.
"""
import contextlib
import io
import os
import re
import shlex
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


def blueprint_text(value):
    """A Blueprint string as Soong reads it: mini-soong keeps its escapes."""
    return value.replace('\\"', '"').replace("\\\\", "\\")


def config_types(modules):
    """The soong_config_module_types of cc_defaults, by name."""
    return {m.arguments["name"]: m.arguments for m in modules
            if m.name == "soong_config_module_type"
            and m.arguments.get("module_type") == "cc_defaults"}


def configured_defaults(args, config_type, environ):
    """A config module's arguments as a cc_defaults: for each variable the product sets,
    its properties but cflags (which extras() adds to the modules that take them); for
    each it does not set, its conditions_default."""
    args = dict(args)
    namespace = config_type["config_namespace"]
    for variable, props in args.pop("soong_config_variables", {}).items():
        value = environ.get(f"SOONG_CONFIG_{namespace}_{variable}")
        if value is None:
            chosen = props.get("conditions_default", {})
        elif variable in config_type.get("value_variables", []):
            chosen = {key: [item.replace("%s", value) for item in as_list(prop)]
                      for key, prop in props.items() if key not in ("cflags", "conditions_default")}
        elif value == "true":
            chosen = {key: prop for key, prop in props.items() if key not in ("cflags", "conditions_default")}
        else:
            chosen = {}
        for key, prop in chosen.items():
            args[key] = args.get(key, []) + prop if isinstance(prop, list) else prop
    return args


def config_cflags(modules, environ):
    """The cflags that the product's Soong config values give each config cc_defaults."""
    types = config_types(modules)
    flags = {}
    for module in modules:
        config_type = types.get(module.name)
        if config_type is None:
            continue
        namespace = config_type["config_namespace"]
        found = []
        for variable, props in module.arguments.get("soong_config_variables", {}).items():
            value = environ.get(f"SOONG_CONFIG_{namespace}_{variable}")
            if value is None:
                continue
            if variable in config_type.get("bool_variables", []):
                if value == "true":
                    found += [blueprint_text(flag) for flag in props.get("cflags", [])]
            elif variable in config_type.get("value_variables", []):
                found += [blueprint_text(flag).replace("%s", value)
                          for flag in props.get("cflags", [])]
        flags[module.arguments["name"]] = found
    return flags


def defaults_of(props, defaults):
    """The names of every defaults module that props take, through the cc_defaults."""
    names = []
    for name in props.get("defaults", []):
        names.append(name)
        if name in defaults:
            names += defaults_of(defaults[name], defaults)
    return names


def extras(modules, defaults, environ=None):
    """Make rules for what mini-soong drops, one target-specific flag a line."""
    configured = config_cflags(modules, os.environ if environ is None else environ)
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
        for name in defaults_of(module.arguments, defaults):
            for flag in configured.get(name, []):
                # Soong hands each flag to the compiler whole; make passes it to a shell.
                rules.append(f"{target}: CFLAGS += {shlex.quote(flag)}")
    return rules


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    bp, makefile = argv[1], argv[2]
    with open(bp) as f:
        blueprint = f.read()
    modules = [m for m in soong.parseString(blueprint) if isinstance(m, Module)]
    # mini-soong's parser stops, without a word, at what it does not read (a string joined
    # with +): every module the file declares must have come through.
    declared = re.findall(r"^\w+ \{", blueprint, re.M)
    if len(modules) != len(declared):
        print(f"mini-soong reads {len(modules)} of the {len(declared)} modules of {bp}: it stops at "
              f"what it cannot parse after module {len(modules)}", file=sys.stderr)
        return 1
    types = config_types(modules)
    for name, config_type in types.items():
        builders.methods[name] = lambda config_type=config_type, **args: cc.cc_defaults(
            **configured_defaults(args, config_type, os.environ))
    defaults = {m.arguments["name"]: configured_defaults(m.arguments, types[m.name], os.environ)
                if m.name in types else m.arguments
                for m in modules if m.name == "cc_defaults" or m.name in types}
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
