#!/usr/bin/env python3
"""The release notes the build made, held to CHANGELOG.md and the project's version.

    release_notes.py CHANGELOG.md METAINFO.xml CHANGELOG.gz VERSION

CHANGELOG.md is read here on its own terms (Keep a Changelog: "## [VERSION] -
YYYY-MM-DD" headings, "### Kind" groups, "- " items). The metainfo's releases
and Debian's changelog must name the same releases in the same order, the
first of them the project's VERSION with its date, and tell the latest one's
groups and items word for word; what is under "## [Unreleased]" is in neither.
"""
import datetime
import gzip
import re
import sys
import xml.etree.ElementTree as ElementTree

RELEASE_HEADING = re.compile(r"^## \[([^\]]+)\] - (\d{4}-\d{2}-\d{2})$")


def words(text):
    return " ".join(text.replace("`", "").split())


def read_changelog(path):
    """[(version, date, [(kind, [item, ...]), ...]), ...], newest first."""
    releases = []
    release = None
    with open(path, encoding="utf-8") as changelog:
        for line in changelog:
            line = line.rstrip("\n")
            if line.startswith("## "):
                heading = RELEASE_HEADING.match(line)
                release = (heading[1], heading[2], []) if heading else None
                if release:
                    releases.append(release)
            elif release is None or not line.strip():
                continue
            elif line.startswith("### "):
                release[2].append((line[4:], []))
            elif line.startswith("- "):
                release[2][-1][1].append(line[2:])
            else:
                release[2][-1][1][-1] += " " + line
    return [(version, date, [(kind, [words(item) for item in items]) for kind, items in groups])
            for version, date, groups in releases]


def read_metainfo(path):
    releases = []
    for release in ElementTree.parse(path).getroot().iter("release"):
        groups = []
        for element in release.find("description"):
            if element.tag == "p":
                groups.append((words(element.text).removesuffix(":"), []))
            else:
                groups[-1][1].extend(words(item.text) for item in element.iter("li"))
        releases.append((release.get("version"), release.get("date"), groups))
    return releases


def read_debian_changelog(path):
    """As read_changelog, the date as the signature's "Www, DD Mon YYYY"."""
    releases = []
    with gzip.open(path, "rt", encoding="utf-8") as changelog:
        for line in changelog:
            line = line.rstrip("\n")
            if header := re.match(r"^vosgrave \(([^)]+)\) unstable; urgency=medium$", line):
                releases.append([header[1], None, []])
            elif kind := re.match(r"^  \* (.+):$", line):
                releases[-1][2].append((kind[1], []))
            elif line.startswith("    - "):
                releases[-1][2][-1][1].append(line[6:])
            elif line.startswith("      "):
                releases[-1][2][-1][1][-1] += " " + line.strip()
            elif signature := re.match(r"^ -- .+ <.+@.+>  (\w{3}, \d{2} \w{3} \d{4}) \d\d:\d\d:\d\d \+0000$", line):
                releases[-1][1] = signature[1]
            elif line:
                sys.exit(f"{path}: a line Debian's changelog form does not have: {line!r}")
    return [(version, date, [(kind, [words(item) for item in items]) for kind, items in groups])
            for version, date, groups in releases]


def debian_date(iso_date):
    # Names of days and months in English whatever the locale, as Debian writes them.
    day = datetime.date.fromisoformat(iso_date)
    weekday = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")[day.weekday()]
    month = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")[day.month - 1]
    return f"{weekday}, {day.day:02} {month} {day.year}"


def main():
    changelog_path, metainfo_path, debian_path, project_version = sys.argv[1:5]
    releases = read_changelog(changelog_path)
    if not releases:
        sys.exit(f"{changelog_path} holds no release")
    latest_version, latest_date, latest_groups = releases[0]
    failures = []
    if latest_version != project_version:
        failures.append(f"CHANGELOG.md's latest release is {latest_version}, not the project's version {project_version}")
    expected_debian = [(version, debian_date(date), groups) for version, date, groups in releases]
    for name, told, expected in (
        ("metainfo", read_metainfo(metainfo_path), releases),
        ("Debian changelog", read_debian_changelog(debian_path), expected_debian),
    ):
        if [release[0] for release in told] != [release[0] for release in expected]:
            failures.append(f"the {name} tells releases {[r[0] for r in told]}, CHANGELOG.md {[r[0] for r in expected]}")
            continue
        if told[0][1] != expected[0][1]:
            failures.append(f"the {name} dates {latest_version} {told[0][1]!r}, CHANGELOG.md {expected[0][1]!r}")
        if told[0][2] != latest_groups:
            failures.append(f"the {name}'s notes of {latest_version} are not CHANGELOG.md's:\n"
                            f"  told:     {told[0][2]}\n  expected: {latest_groups}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
