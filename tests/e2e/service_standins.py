#!/usr/bin/python3
"""Stand-ins for what the MTProxy and DNS steps take from outside, for the services
node test (e2e/node/services.sh):

    service_standins.py DIR

- DIR/runtimes/telemt/telemt-VERSION-linux-ARCH.tar.gz: a telemt that reads its TOML
  configuration (refusing what telemt would) and holds the port it names;
- DIR/sums.txt: the pins for BRENLO_RUNTIME_SUMS (the telemt archives and the image
  digest of the official container);
- DIR/docker: a docker command that records "compose -f FILE up -d" and checks the
  image reference is pinned;
- DIR/dnscrypt-proxy/: the tree of a dnscrypt-proxy package (the release has none): a
  resolver that listens where its socket unit's drop-in says and answers every query,
  or never answers while /etc/dnscrypt-proxy/standin-silent exists.
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tls_runtimes import ARCHES, tar_gz_bytes  # noqa: E402

TELEMT_VERSION = "3.1.3"
IMAGE_DIGEST = hashlib.sha256(b"telegrammessenger/proxy stand-in").hexdigest()

TELEMT = r'''#!/usr/bin/python3
import socket, sys, time, tomllib
with open(sys.argv[1], "rb") as f:
    config = tomllib.load(f)
user = config["access"]["users"]["user"]
if len(user) != 32 or any(c not in "0123456789abcdefABCDEF" for c in user):
    sys.exit("telemt: the user secret must be 32 hex digits")
if not config["general"]["modes"]["tls"] or not config["censorship"]["tls_domain"]:
    sys.exit("telemt: Fake-TLS needs a domain")
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((config["server"]["listeners"][0]["ip"], config["server"]["port"]))
server.listen(8)
print("telemt stand-in listening", flush=True)
while True:
    connection, _ = server.accept()
    connection.close()
'''

DOCKER = r'''#!/bin/bash
# docker stand-in: records its calls; "compose -f FILE up -d" needs a pinned image.
echo "docker $*" >>/var/log/sandbox/docker.log
if [ "$1 $2" = "compose -f" ] && [ "$4 $5" = "up -d" ]; then
  grep -q 'image: "telegrammessenger/proxy@sha256:[0-9a-f]\{64\}"' "$3" || { echo "unpinned image" >&2; exit 1; }
  cp "$3" /var/log/sandbox/docker-compose.yml
  exit 0
fi
echo "docker stand-in: $* is not known" >&2
exit 1
'''

RESOLVER = r'''#!/usr/bin/python3
# dnscrypt-proxy stand-in: answers every query with NOERROR and no records, on the
# address of its socket unit (the drop-in's last ListenDatagram=, else 127.0.2.1:53).
import os, socket, struct, threading
address = ("127.0.2.1", 53)
try:
    with open("/etc/systemd/system/dnscrypt-proxy.socket.d/override.conf", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "ListenDatagram" and value:
                host, _, port = value.rpartition(":")
                address = (host, int(port))
except FileNotFoundError:
    pass
silent = os.path.exists("/etc/dnscrypt-proxy/standin-silent")

def reply(query):
    flags = 0x8180 | (query[2] & 0x01) << 8
    return query[:2] + struct.pack(">HHHHH", flags, 1, 0, 0, 0) + query[12:]

def tcp():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(address)
    server.listen(8)
    while True:
        connection, _ = server.accept()
        with connection:
            data = connection.recv(65535)
            if len(data) > 14 and not silent:
                answer = reply(data[2:])
                connection.sendall(struct.pack(">H", len(answer)) + answer)

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(address)
threading.Thread(target=tcp, daemon=True).start()
print(f"dnscrypt-proxy stand-in on {address[0]}:{address[1]}", flush=True)
while True:
    data, peer = udp.recvfrom(65535)
    if len(data) > 12 and not silent:
        udp.sendto(reply(data), peer)
'''

PACKAGE = {
    "DEBIAN/control": "Package: dnscrypt-proxy\nVersion: 2.0.0-standin\nArchitecture: all\n"
                      "Maintainer: brenlo tests <tests@example.test>\nDescription: stand-in resolver\n",
    "usr/sbin/dnscrypt-proxy": RESOLVER,
    "etc/dnscrypt-proxy/dnscrypt-proxy.toml": "listen_addresses = []\n",
    "lib/systemd/system/dnscrypt-proxy.socket": "[Unit]\nDescription=dnscrypt-proxy listening socket\n\n"
                                                "[Socket]\nListenStream=127.0.2.1:53\nListenDatagram=127.0.2.1:53\n\n"
                                                "[Install]\nWantedBy=sockets.target\n",
    "lib/systemd/system/dnscrypt-proxy.service": "[Unit]\nDescription=DNSCrypt client proxy\n"
                                                 "Requires=dnscrypt-proxy.socket\n\n[Service]\nType=simple\n"
                                                 "ExecStart=/usr/sbin/dnscrypt-proxy -config "
                                                 "/etc/dnscrypt-proxy/dnscrypt-proxy.toml\n\n"
                                                 "[Install]\nWantedBy=multi-user.target\n",
    "lib/systemd/system/dnscrypt-proxy-resolvconf.service": "[Unit]\nDescription=resolvconf registration\n\n"
                                                            "[Service]\nType=oneshot\nExecStart=/bin/false\n",
}


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


def main():
    out = sys.argv[1]
    pins = [f"telegrammessenger/proxy latest any {IMAGE_DIGEST}\n"]
    for arch in ARCHES:
        name = f"telemt-{TELEMT_VERSION}-linux-{arch}.tar.gz"
        data = tar_gz_bytes(f"telemt-{TELEMT_VERSION}/telemt", TELEMT.encode())
        write(os.path.join(out, "runtimes", "telemt", name), data)
        pins.append(f"telemt {TELEMT_VERSION} {arch} {hashlib.sha256(data).hexdigest()}\n")
    write(os.path.join(out, "sums.txt"), "".join(pins))
    write(os.path.join(out, "docker"), DOCKER, 0o755)
    for path, text in PACKAGE.items():
        write(os.path.join(out, "dnscrypt-proxy", path), text, 0o755 if "/sbin/" in path else 0o644)


if __name__ == "__main__":
    main()
