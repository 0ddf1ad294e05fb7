#!/usr/bin/env python3
"""Prints the Debian/Ubuntu package sources of this machine for one release.

    apt_sources.py CODENAME

One line per enabled "deb" entry whose suite is the release or one of its pockets
(CODENAME, CODENAME-updates, CODENAME-security, ...), as

    URI SUITE COMPONENTS(comma-separated) KEYRING(or -)

from /etc/apt/sources.list, /etc/apt/sources.list.d/*.list (one-line form) and
/etc/apt/sources.list.d/*.sources (deb822 form). The entry of the release itself comes
first. Nothing is printed when the machine has no such entry.
"""
import glob
import re
import sys

APT = "/etc/apt"


def one_line_entries(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line.startswith("deb "):
                continue
            options = {}
            match = re.match(r"deb\s+\[([^\]]*)\]\s+(.*)", line)
            rest = line[4:]
            if match:
                for option in match.group(1).split():
                    key, _, value = option.partition("=")
                    options[key] = value
                rest = match.group(2)
            words = rest.split()
            if len(words) >= 3:
                yield words[0], [words[1]], words[2:], options.get("signed-by", "")


def deb822_entries(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for stanza in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for raw in stanza.splitlines():
            if raw.startswith("#"):
                continue
            if raw[:1] in (" ", "\t") and key:
                fields[key] += "\n" + raw.strip()
                continue
            key, _, value = raw.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        keyring = fields.get("signed-by", "")
        if "\n" in keyring or "BEGIN PGP" in keyring:
            keyring = ""  # an inline key: the mirror is still usable, the keyring is not a file
        for uri in fields.get("uris", "").split():
            yield uri, fields.get("suites", "").split(), fields.get("components", "").split(), keyring


def main():
    codename = sys.argv[1]
    found = []
    paths = [f"{APT}/sources.list"] + sorted(glob.glob(f"{APT}/sources.list.d/*.list"))
    for path in paths:
        try:
            found.extend(one_line_entries(path))
        except OSError:
            pass
    for path in sorted(glob.glob(f"{APT}/sources.list.d/*.sources")):
        try:
            found.extend(deb822_entries(path))
        except OSError:
            pass
    lines = []
    for uri, suites, components, keyring in found:
        for suite in suites:
            if suite == codename or suite.startswith(codename + "-"):
                order = 0 if suite == codename else 1
                lines.append((order, f"{uri.rstrip('/')} {suite} {','.join(components)} {keyring or '-'}"))
    for _, line in sorted(lines, key=lambda entry: entry[0]):
        print(line)


if __name__ == "__main__":
    main()
