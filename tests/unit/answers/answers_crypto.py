#!/usr/bin/env python3
"""Seals and opens answers files with an implementation independent of the installer
(python3-cryptography), so the tests can check that both sides agree on the format.

  answers_crypto.py decrypt FILE PASSWORD OUT   writes the plaintext of FILE to OUT
  answers_crypto.py encrypt STATE PASSWORD OUT  writes an answers file sealing STATE
"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt

FORMAT = "brenlo-installer-answers"


def derive(password, salt):
    return Scrypt(salt=salt, length=32, n=32768, r=8, p=1).derive(password.encode("utf-8"))


def decrypt(file_path, password, out_path):
    with open(file_path, "rb") as f:
        doc = json.load(f)
    if doc.get("format") != FORMAT or doc.get("encrypted") is not True or doc.get("kdf") != "scrypt":
        sys.exit("not a sealed answers file")
    salt = base64.b64decode(doc["salt"], validate=True)
    nonce = base64.b64decode(doc["nonce"], validate=True)
    sealed = base64.b64decode(doc["ciphertext"], validate=True)
    if len(salt) != 16 or len(nonce) != 12:
        sys.exit("salt or nonce has the wrong size")
    plain = AESGCM(derive(password, salt)).decrypt(nonce, sealed, None)
    with open(out_path, "wb") as f:
        f.write(plain)


def encrypt(state_path, password, out_path):
    with open(state_path, "rb") as f:
        plain = f.read()
    salt, nonce = os.urandom(16), os.urandom(12)
    sealed = AESGCM(derive(password, salt)).encrypt(nonce, plain, None)
    doc = {
        "format": FORMAT,
        "schema_version": 1,
        "schema_min_compatible": 1,
        "installer_version": "cross-check",
        "encrypted": True,
        "kdf": "scrypt",
        "salt": base64.b64encode(salt).decode("ascii"),
        "nonce": base64.b64encode(nonce).decode("ascii"),
        "ciphertext": base64.b64encode(sealed).decode("ascii"),
    }
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("decrypt", "encrypt"):
        sys.exit(__doc__)
    action = decrypt if sys.argv[1] == "decrypt" else encrypt
    action(sys.argv[2], sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    main()
