#!/usr/bin/env python3
"""The commands in README.md and docs/ name what is there.

    doc_commands.py SOURCE_DIR BUILD_DIR CTEST

Reads every fenced code block of SOURCE_DIR/README.md and docs/*.md and, without running
anything, checks each command in it: a `make` target is a target of the
Makefile; a path under scripts/, fuzz/, cmake/, tests/ or bench/ exists; a
program under build/ exists in BUILD_DIR (the build is built when ctest runs);
`ctest -R REGEX` matches a test and `ctest -L LABEL` names a label of BUILD_DIR
(ctest -N, --print-labels). The Windows build's tests (`--test-dir
build-windows...`), which a Linux build does not list, are matched against the
names the tests' CMake files declare. Each failure names its file and line.
"""
import pathlib
import re
import shlex
import subprocess
import sys

PATH_FOLDERS = ("scripts/", "fuzz/", "cmake/", "tests/", "bench/")
# What may stand before the command itself.
PREFIX_WORDS = {"sudo", "bash", "env", "time", "exec"}
SEPARATORS = {"&&", "||", ";", "|"}


def code_lines(markdown):
    """(line number, command line) of each fenced block, continuations joined."""
    in_block = False
    pending, pending_number = "", 0
    for number, line in enumerate(markdown.read_text(encoding="utf-8").splitlines(), 1):
        if line.lstrip().startswith("```"):
            in_block = not in_block
            continue
        if not in_block:
            continue
        if not pending:
            pending_number = number
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        yield pending_number, pending + line
        pending = ""


def commands(line):
    words = shlex.split(line, comments=True)
    command = []
    for word in words + [";"]:
        if word in SEPARATORS:
            if command:
                yield command
            command = []
        else:
            command.append(word)


def strip_prefix(command):
    while command and (command[0] in PREFIX_WORDS or re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", command[0])):
        command = command[1:]
    if command and command[0] == "xvfb-run":
        command = command[1:]
        while command and command[0].startswith("-"):
            command = command[1:]
    return command


def make_targets(makefile):
    return set(re.findall(r"^([A-Za-z0-9_.-]+):(?!=)", makefile.read_text(encoding="utf-8"), re.MULTILINE))


def declared_test_names(source):
    pattern = re.compile(r"(?:add_test\(\s*NAME\s+|vosgrave_add_test\(\s*|vosgrave_add_win32_test\(\s*)([A-Za-z0-9_.]+)")
    names = set()
    for cmake_file in (source / "tests").rglob("CMakeLists.txt"):
        names.update(pattern.findall(cmake_file.read_text(encoding="utf-8")))
    return names


def listed_tests(ctest, build):
    listing = subprocess.run([ctest, "--test-dir", str(build), "-N"], capture_output=True, text=True, check=True)
    return set(re.findall(r"^\s*Test\s+#\d+: (\S+)$", listing.stdout, re.MULTILINE))


def listed_labels(ctest, build):
    listing = subprocess.run([ctest, "--test-dir", str(build), "--print-labels"], capture_output=True, text=True,
                             check=True)
    return {line.strip() for line in listing.stdout.splitlines()[1:] if line.strip()}


def ctest_faults(arguments, tests, windows_tests, labels):
    test_dir = "build"
    regexes, wanted_labels = [], []
    options = iter(arguments)
    for option in options:
        if option == "--test-dir":
            test_dir = next(options, "")
        elif option in ("-R", "--tests-regex"):
            regexes.append(next(options, ""))
        elif option in ("-L", "--label-regex"):
            wanted_labels.append(next(options, ""))
    names = windows_tests if test_dir.startswith("build-windows") else tests
    for regex in regexes:
        if not any(re.search(regex, name) for name in names):
            yield f"ctest -R '{regex}' matches no test of {test_dir}"
    for label in wanted_labels:
        if label not in labels:
            yield f"ctest -L {label}: no test carries that label"


def main():
    source, build, ctest = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    targets = make_targets(source / "Makefile")
    tests = listed_tests(ctest, build)
    windows_tests = declared_test_names(source)
    labels = listed_labels(ctest, build)
    failures = []
    kinds_met = set()
    for markdown in [source / "README.md"] + sorted((source / "docs").glob("*.md")):
        for number, line in code_lines(markdown):
            where = f"{markdown.relative_to(source)}:{number}"
            for command in commands(line):
                command = strip_prefix(command)
                if not command:
                    continue
                faults = []
                if command[0] == "make":
                    kinds_met.add("make")
                    faults += [f"make {word}: the Makefile has no such target" for word in command[1:]
                               if not word.startswith("-") and "=" not in word and word not in targets]
                if command[0] == "ctest":
                    kinds_met.add("ctest")
                    faults += ctest_faults(command[1:], tests, windows_tests, labels)
                for word in command:
                    if word.startswith(PATH_FOLDERS):
                        kinds_met.add("path")
                        if not (source / word).exists():
                            faults.append(f"{word}: no such file in the source tree")
                    elif word.startswith("build/") and not (build / word[len("build/"):]).exists():
                        faults.append(f"{word}: no such file in the build")
                failures += [f"{where}: {fault}\n    {line.strip()}" for fault in faults]
    for kind in sorted({"make", "ctest", "path"} - kinds_met):
        failures.append(f"README.md, docs/: no {kind} command found in any code block; is the reading of the blocks broken?")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
