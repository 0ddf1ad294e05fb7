#!/usr/bin/python3
"""Stand-ins for what the admin steps take from outside, for the admin node test
(e2e/node/admin.sh):

    admin_standins.py DIR

- DIR/sums.txt: the pins file (empty: the admin steps download nothing here);
- DIR/brenlo-update.sh: the module updater as the installer unpacks it, a stand-in
  that only says what it is;
- DIR/acme.sh: an acme.sh that records the DNS credentials its hook would get and
  fails to issue, as it does on a node without the Internet.
"""
import os
import sys

UPDATER = """#!/bin/bash
echo "brenlo-update stand-in"
"""

ACME = """#!/bin/bash
# Records the hook's credential and fails every order.
case " $* " in
  *" --issue "*) printf '%s' "$CF_Token" >/root/acme-token; exit 1 ;;
esac
exit 0
"""


def write(path, text, mode):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def main():
    out = sys.argv[1]
    write(os.path.join(out, "sums.txt"), "", 0o644)
    write(os.path.join(out, "brenlo-update.sh"), UPDATER, 0o755)
    write(os.path.join(out, "acme.sh"), ACME, 0o755)


if __name__ == "__main__":
    main()
