#!/usr/bin/python3
"""Small stand-ins for the runtimes the proxy steps install and for acme.sh, packed the
way the module repository serves them, for the TLS node test (e2e/node/tls.sh).

    tls_runtimes.py DIR

writes DIR/runtimes/ID/FILE (what BRENLO_EMBEDDED_RUNTIMES points at on the node) and
DIR/sums.txt, the pins "ID VERSION ARCH SHA256" for BRENLO_RUNTIME_SUMS, so the node
checks every file as it would check the real ones.

The proxy stand-ins check their configuration the way the programs would where the
test needs it (JSON that parses, certificate and key files that exist) and, when
running, hold the ports their configuration names, so the checks can see them.
"""
import hashlib
import io
import os
import sys
import tarfile
import zipfile

ARCHES = ("amd64", "arm64")

# One program for the three runtimes; which one it is comes from its first line.
PROXY = r'''#!/usr/bin/python3
import json, os, socket, sys, time
KIND = "@KIND@"

def fail(text):
    print(f"{KIND}: {text}", file=sys.stderr)
    sys.exit(1)

def need_files(*paths):
    for path in paths:
        if not path or not os.path.isfile(path):
            fail(f"cannot read certificate file {path!r}")

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\"": "\"", "\\": "\\", "/": "/", "b": "\b",
           "f": "\f", "e": "\x1b", "a": "\a", "v": "\v", " ": " "}

def yaml_double_quoted(text):
    # The body of a YAML double-quoted scalar: \xHH, \uHHHH, \UHHHHHHHH and the short escapes.
    out, i = [], 1
    while i < len(text) - 1:
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        kind = text[i + 1]
        width = {"x": 2, "u": 4, "U": 8}.get(kind)
        if width:
            out.append(chr(int(text[i + 2:i + 2 + width], 16)))
            i += 2 + width
        else:
            out.append(ESCAPES[kind])
            i += 2
    return "".join(out)

def hysteria_config(path):
    # The real server reads YAML; a flat reading of the keys the step writes will do.
    values, section = {}, ""
    for line in open(path, encoding="utf-8"):
        if not line.strip():
            continue
        key, _, value = line.strip().partition(":")
        if not line.startswith(" "):
            section = key
        value = value.strip()
        values[f"{section}.{key}"] = yaml_double_quoted(value) if value.startswith('"') else value
    return values

def serve(tcp=(), udp=()):
    held = []
    for port in tcp:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", port))
        s.listen(8)
        held.append(s)
    for port in udp:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("0.0.0.0", port))
        held.append(s)
    print(f"{KIND}: serving tcp {list(tcp)} udp {list(udp)}", flush=True)
    while True:
        time.sleep(3600)

def json_config(path):
    try:
        return json.load(open(path, encoding="utf-8"))
    except (OSError, ValueError) as error:
        fail(f"bad configuration {path}: {error}")

args = sys.argv[1:]
if KIND == "hysteria" and args[:2] == ["server", "--config"]:
    config = hysteria_config(args[2])
    need_files(config.get("tls.cert"), config.get("tls.key"))
    serve(udp=[int(config["listen.listen"].rsplit(":", 1)[1])])
elif KIND == "xray" and args[:1] == ["run"]:
    test = "-test" in args
    config = json_config(args[args.index("-config") + 1])
    ports = []
    for inbound in config["inbounds"]:
        for cert in inbound["streamSettings"]["tlsSettings"]["certificates"]:
            need_files(cert["certificateFile"], cert["keyFile"])
        ports.append(inbound["port"])
    if test:
        print("Configuration OK.")
        sys.exit(0)
    serve(tcp=ports)
elif KIND == "sing-box" and args[:1] in (["check"], ["run"]):
    config = json_config(args[args.index("-c") + 1])
    inbound = config["inbounds"][0]
    need_files(inbound["tls"]["certificate_path"], inbound["tls"]["key_path"])
    if args[0] == "check":
        sys.exit(0)
    serve(udp=[inbound["listen_port"]])
else:
    fail(f"unexpected arguments {args}")
'''

# acme.sh: installs itself like the real one; what --issue does is read from
# /etc/brenlo-e2e/acme-mode ("reject": the provider refuses the order; "valid": a
# certificate exists and is not due, status 2). Each call's environment is kept.
ACME = r'''#!/bin/bash
set -u
home=/root/.acme.sh
mode=$(cat /etc/brenlo-e2e/acme-mode 2>/dev/null || echo reject)
mkdir -p /var/lib/brenlo-e2e
printf '%s\n' "$*" >>/var/lib/brenlo-e2e/acme-calls
case "${1:-}" in
  --install)
    mkdir -p "$home" && cp "$0" "$home/acme.sh" && chmod 0755 "$home/acme.sh"
    ;;
  --register-account) ;;
  --issue)
    printf '%s' "${CF_Token-unset}" >/var/lib/brenlo-e2e/acme-cf-token
    printf '%s' "${CF_Account_ID-unset}" >/var/lib/brenlo-e2e/acme-cf-account
    if [ "$mode" = valid ]; then
      mkdir -p "$home/issued"
      [ -s "$home/issued/cert.pem" ] || openssl req -x509 -newkey rsa:2048 -nodes -days 90 \
        -subj "/CN=acme-standin" -keyout "$home/issued/key.pem" -out "$home/issued/cert.pem" 2>/dev/null
      exit 2
    fi
    echo "Invalid status, the provider refused the order" >&2
    exit 1
    ;;
  --install-cert)
    shift
    while [ $# -gt 0 ]; do
      case "$1" in
        --key-file) cat "$home/issued/key.pem" >"$2"; shift ;;
        --fullchain-file) cat "$home/issued/cert.pem" >"$2"; shift ;;
        --reloadcmd) printf '%s\n' "$2" >"$home/reloadcmd"; shift ;;
      esac
      shift
    done
    ;;
  *) echo "acme.sh stand-in: unexpected $*" >&2; exit 1 ;;
esac
'''

RUNTIMES = {
    "hysteria": ["2.9.1", "2.8.2", "2.7.0"],
    "xray": ["26.3.27"],
    "sing-box": ["1.13.14"],
}


def program(kind):
    return PROXY.replace("@KIND@", kind).encode()


def zip_bytes(name, data):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        info = zipfile.ZipInfo(name)
        info.external_attr = 0o755 << 16
        z.writestr(info, data)
    return out.getvalue()


def tar_gz_bytes(name, data):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as t:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        info.mode = 0o755
        t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def files():
    for version in RUNTIMES["hysteria"]:
        for arch in ARCHES:
            yield "hysteria", version, arch, f"hysteria-{version}-linux-{arch}", program("hysteria")
    for arch in ARCHES:
        yield "xray", "26.3.27", arch, f"xray-26.3.27-linux-{arch}.zip", zip_bytes("xray", program("xray"))
        folder = f"sing-box-1.13.14-linux-{arch}"
        yield "sing-box", "1.13.14", arch, f"{folder}.tar.gz", tar_gz_bytes(f"{folder}/sing-box", program("sing-box"))
    yield "acme.sh", "3.1.1", "any", "acme.sh-3.1.1.tar.gz", tar_gz_bytes("acme.sh-3.1.1/acme.sh", ACME.encode())


def main():
    out = sys.argv[1]
    pins = []
    for runtime, version, arch, name, data in files():
        folder = os.path.join(out, "runtimes", runtime)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        pins.append(f"{runtime} {version} {arch} {hashlib.sha256(data).hexdigest()}\n")
    with open(os.path.join(out, "sums.txt"), "w", encoding="utf-8") as f:
        f.writelines(pins)


if __name__ == "__main__":
    main()
