#!/usr/bin/env python3
"""man_pages.py MAN_DIR VOSGRAVE_CLI VOSGRAVE: each man page says what its program's help says.

For vosgrave-cli(1) every command of `vosgrave-cli --help` has its entry under
COMMANDS, and the help of each command is held to the page; for vosgrave(1) the
tray program's --help is. Every option a help lists has its entry under OPTIONS,
every exit status it names its entry under EXIT STATUS, the Limit table is the one
the help prints, row for row, and the page is of the program's version. Pages are
read as man shows them (MAN_DIR holds the configured pages), so a page that man
cannot format fails too. Exits 1 with what is missing.
"""
import os
import re
import subprocess
import sys

TABLE_TITLE = "The Limit and the level of its threshold:"


def run(*arguments):
    environment = dict(os.environ, QT_QPA_PLATFORM="", DISPLAY="", WAYLAND_DISPLAY="")
    return subprocess.run(arguments, check=True, capture_output=True, text=True, env=environment).stdout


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


def faults_against_help(page, label, help_text):
    """What the page lacks of one help text, labelled by whose help it is."""
    faults = []
    options = entries(section(page, "OPTIONS"))
    statuses = " ".join(section(page, "EXIT STATUS"))
    for option in sorted(set(re.findall(r"^  (?:(-\w), )?(--[\w-]+)", help_text, re.MULTILINE))):
        for name in filter(None, option):
            if name not in options:
                faults.append(f"OPTIONS has no entry for {label}'s {name}")
    status_text = re.search(r"Exit status: (.*?)(?:\n\S*\n|\Z)", help_text, re.DOTALL)
    for status in re.findall(r"(?:^|; )(128 \+ N|\d+) ", " ".join(status_text.group(1).split()) if status_text else ""):
        if not re.search(r"(^|\s)" + re.escape(status.replace(" ", "")) + r"(\s|$)", statuses):
            faults.append(f"EXIT STATUS has no entry for {label}'s status {status}")
    if TABLE_TITLE in help_text and limit_table(help_text.splitlines()) != limit_table(page):
        faults.append(f"the Limit table differs from {label}'s:\n  " + "\n  ".join(limit_table(page))
                      + "\nwhere the help prints\n  " + "\n  ".join(limit_table(help_text.splitlines())))
    return faults


def faults_of_version(page, program):
    version = run(program, "--version").split()[-1]
    return [] if f"Vosgrave {version}" in page[-1] else [f"the page is not of version {version}: {page[-1].strip()}"]


def main():
    man_dir, tool, tray = sys.argv[1:4]
    faults = []

    page = shown_page(os.path.join(man_dir, "vosgrave-cli.1"))
    listed = entries(section(page, "COMMANDS"))
    cli_faults = faults_of_version(page, tool)
    for command in re.findall(r"^  (\w+)  ", run(tool, "--help"), re.MULTILINE):
        if command not in listed:
            cli_faults.append(f"COMMANDS has no entry for {command}")
        cli_faults += faults_against_help(page, f"{command} --help", run(tool, command, "--help"))
    faults += ["vosgrave-cli(1): " + fault for fault in cli_faults]

    page = shown_page(os.path.join(man_dir, "vosgrave.1"))
    tray_faults = faults_of_version(page, tray) + faults_against_help(page, "vosgrave --help", run(tray, "--help"))
    faults += ["vosgrave(1): " + fault for fault in tray_faults]

    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
