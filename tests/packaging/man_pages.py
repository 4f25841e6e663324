#!/usr/bin/env python3
"""man_pages.py VOSGRAVE_CLI MAN_DIR: vosgrave-cli(1) says what the tool's help says.

Every command of `vosgrave-cli --help` has its entry under COMMANDS, every option of
each command's --help its entry under OPTIONS, every exit status a command's help
names its entry under EXIT STATUS; the Limit table is the one the help prints, row
for row; the page's version is the tool's. Read as man shows it (MAN_DIR holds the
configured pages), so a page that man cannot format fails too. Exits 1 with what
is missing.
"""
import os
import re
import subprocess
import sys

TABLE_TITLE = "The Limit and the level of its threshold:"


def run(*arguments):
    return subprocess.run(arguments, check=True, capture_output=True, text=True).stdout


def shown_page(path):
    environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="200")
    return subprocess.run(["man", "-l", "-P", "cat", path], check=True, capture_output=True, text=True,
                          env=environment).stdout.splitlines()


def section(page, title):
    """The lines of one section of a shown page, up to the next section's title."""
    start = page.index(title) + 1
    end = next((i for i in range(start, len(page)) if re.match(r"^[A-Z]", page[i])), len(page))
    return page[start:end]


def entries(lines):
    """The tags of a section's entries: the words a paragraph at the section's indent starts with."""
    return {line.split()[0].rstrip(",") for line in lines if re.match(r"^ {7}\S", line)} | {
        word for line in lines if re.match(r"^ {7}-", line) for word in re.findall(r"--?[\w-]+", line.strip().split("  ")[0])}


def limit_table(lines):
    start = lines.index(next(line for line in lines if line.strip() == TABLE_TITLE)) + 1
    while not lines[start].strip():
        start += 1
    end = start
    while end < len(lines) and lines[end].strip():
        end += 1
    return [" ".join(line.split()) for line in lines[start:end]]


def main():
    tool, man_dir = sys.argv[1], sys.argv[2]
    page = shown_page(os.path.join(man_dir, "vosgrave-cli.1"))
    faults = []

    commands = re.findall(r"^  (\w+)  ", run(tool, "--help"), re.MULTILINE)
    listed = entries(section(page, "COMMANDS"))
    options = entries(section(page, "OPTIONS"))
    statuses = " ".join(section(page, "EXIT STATUS"))
    for command in commands:
        if command not in listed:
            faults.append(f"COMMANDS has no entry for {command}")
        help_text = run(tool, command, "--help")
        for option in sorted(set(re.findall(r"^  (?:(-\w), )?(--[\w-]+)", help_text, re.MULTILINE))):
            for name in filter(None, option):
                if name not in options:
                    faults.append(f"OPTIONS has no entry for {command}'s {name}")
        status_text = re.search(r"Exit status: (.*?)(?:\n\S*\n|\Z)", help_text, re.DOTALL)
        for status in re.findall(r"(?:^|; )(128 \+ N|\d+) ", " ".join(status_text.group(1).split()) if status_text else ""):
            if not re.search(r"(^|\s)" + re.escape(status.replace(" ", "")) + r"(\s|$)", statuses):
                faults.append(f"EXIT STATUS has no entry for {command}'s status {status}")
        if TABLE_TITLE in help_text and limit_table(help_text.splitlines()) != limit_table(page):
            faults.append(f"the Limit table differs from {command} --help's:\n  "
                          + "\n  ".join(limit_table(page)) + "\nwhere the help prints\n  "
                          + "\n  ".join(limit_table(help_text.splitlines())))
    version = run(tool, "--version").split()[-1]
    if f"Vosgrave {version}" not in page[-1]:
        faults.append(f"the page is not of version {version}: {page[-1].strip()}")

    for fault in faults:
        print("vosgrave-cli(1): " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
