#!/usr/bin/env python3
"""The DLL exports the public API and nothing else: every name in its export table belongs to a class or
function that the public headers mark MP4TAG_EXPORT, and each of those is exported (a class when the
library's sources define some member of it: one whose members are all inline has nothing to export).

dll_exports.py OBJDUMP CXXFILT DLL HEADER_DIR SOURCE_DIR
"""
import pathlib
import re
import subprocess
import sys


def public_names(header_dir):
    """The classes and the functions that the public headers export, qualified by the namespace."""
    classes, functions = set(), set()
    for header in pathlib.Path(header_dir).glob("*.h"):
        text = header.read_text(encoding="utf-8")
        classes.update(re.findall(r"\bclass\s+MP4TAG_EXPORT\s+(\w+)", text))
        functions.update(re.findall(r"^MP4TAG_EXPORT\s+[^(;{]*?(\w+)\(", text, re.MULTILINE))
    return {"mp4tag::" + name for name in classes}, {"mp4tag::" + name for name in functions}


def defined_in(source_dir, classes):
    """The classes some member of which the library's sources define."""
    sources = "\n".join(path.read_text(encoding="utf-8") for path in pathlib.Path(source_dir).glob("*.cpp"))
    return {cls for cls in classes if re.search(r"\b" + cls.split("::")[-1] + r"::", sources)}


def exported_names(objdump, dll):
    """The names of the DLL's export table, as the linker wrote them."""
    dump = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) != 2:
        sys.exit(f"{dll} has no export table")
    names = []
    for line in table[1].splitlines()[1:]:
        entry = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
        if not entry:
            break
        names.append(entry.group(1))
    return names


def owner(demangled, classes, functions):
    """The public class or function a demangled export belongs to, or None."""
    name = re.sub(r"^(vtable|typeinfo|typeinfo name|VTT|construction vtable) for ", "", demangled)
    name = re.sub(r"\[abi:\w+\]", "", name)
    for cls in classes:
        if name == cls or name.startswith(cls + "::"):
            return cls
    for function in functions:
        if name.startswith(function + "("):
            return function
    return None


def main():
    objdump, cxxfilt, dll, header_dir, source_dir = sys.argv[1:6]
    classes, functions = public_names(header_dir)
    if not classes or not functions:
        sys.exit(f"no MP4TAG_EXPORT names found in {header_dir}")
    mangled = exported_names(objdump, dll)
    demangled = subprocess.run([cxxfilt, "--no-strip-underscore"], input="\n".join(mangled), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    strays, seen = [], set()
    for name in demangled:
        public = owner(name, classes, functions)
        if public is None:
            strays.append(name)
        else:
            seen.add(public)
    missing = sorted((defined_in(source_dir, classes) | functions) - seen)
    for name in strays:
        print("exported but not public:", name)
    for name in missing:
        print("public but not exported:", name)
    print(f"{len(mangled)} exports, {len(classes)} public classes, {len(functions)} public functions")
    return 1 if strays or missing else 0


if __name__ == "__main__":
    sys.exit(main())
