#!/usr/bin/env python3
"""The client configuration files read back by real parsers.

For a table of states, many of them with hostile passwords and other texts, the
helper executable (brenlo-client-files) prints the files; the Hysteria file is read
with PyYAML, the Xray and Trojan files with json, and every value read back must equal
the value of the state. The two line formats are read the way their programs read
them (wg-quick's line splitting, OpenVPN's directives and inline blocks): a value they
could not carry must be refused with an error naming its field, every other value must
come back as it was.

    client_files_roundtrip.py TOOL
"""

import json
import re
import subprocess
import sys
import unittest

import yaml

TOOL = None

# Texts that a quoted format must carry through unchanged.
HOSTILE = [
    "a:b", "a: b", "#comment", "x #y", '"quoted"', "back\\slash", "\\", "line\nbreak", "cr\rlf\r\n",
    " leading blank", "trailing blank ", "\ttab", "- dash", "&anchor", "*alias", "!tag", "{flow: map}",
    "[x, y]", "'single'", "%percent", "@at", "`tick`", "|", ">", "yes", "no", "null", "~", "true", "123",
    "0x1F", "1e3", "", " ", "---", "...", "key: value\nother: 1", "\x01\x02\x1f\x7f", "ümlaut 日本",
    "\u2028sep", "\u0085nel", "\ufeffbom", "\u00a0nbsp", "$HOME", "${x}", "'\"\\", "<<", "=", "? q",
    "\x00nul", "\U0001F600", "\ufffe", "end\\",
]

# Values of the line formats: printable ones must survive, the others be refused.
LINE_VALUES = ["10.0.0.2/32", "abc=", "a b", "a\tb", "a=b", "[Peer]", "x\ny", "x\rDNS = 1.1.1.1", "x\x01",
               "x\x7f", "x#y", "#", "ü", "'\"\\"]


def run_tool(state):
    result = subprocess.run([TOOL], input=json.dumps(state).encode(), capture_output=True, check=False)
    if result.returncode != 0:
        raise AssertionError(f"tool failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return json.loads(result.stdout)


def text_of(test, entry):
    test.assertIn("text", entry, entry.get("error"))
    return entry["text"]


# ---- what the programs read ---------------------------------------------------------

def wg_quick_read(text):
    """The sections of a WireGuard file as wg-quick reads it: each line cut at its first
    '#', the key before the first '=' and the value after it, both trimmed of blanks."""
    sections = []
    for line in text.split("\n"):
        stripped = line.split("#", 1)[0]
        if re.fullmatch(r"\s*\[[^\]]*\]\s*", stripped):
            sections.append((stripped.strip(), {}))
            continue
        if not stripped.strip():
            continue
        key, _, value = stripped.partition("=")
        sections[-1][1].setdefault(key.strip(), []).append(value.strip(" \t"))
    return sections


def openvpn_read(text):
    """Directives (lists of words) and inline blocks of an OpenVPN profile: a line whose
    first word starts with '#' or ';' is a comment, a line "<tag>" opens a block that
    the first line starting with "</tag>" (after blanks) closes."""
    directives, blocks = [], {}
    lines = iter(text.split("\n"))
    for line in lines:
        words = line.split()
        if not words or words[0][0] in "#;":
            continue
        opened = re.fullmatch(r"<([a-z-]+)>", words[0])
        if opened and len(words) == 1:
            tag, body = opened.group(1), []
            for inner in lines:
                if inner.lstrip().startswith(f"</{tag}>"):
                    break
                body.append(inner)
            else:
                raise AssertionError(f"block <{tag}> is not closed")
            blocks[tag] = "\n".join(body)
            continue
        directives.append(words)
    return directives, blocks


def join_host_port(host, port):
    if ":" in host and not host.startswith("["):
        host = f"[{host}]"
    return f"{host}:{port}"


def hysteria_server(public_ip, listen):
    port = listen.rsplit(":", 1)[-1]
    return public_ip if port == "" else join_host_port(public_ip, port)


# ---- the tests ----------------------------------------------------------------------

class Hysteria(unittest.TestCase):
    def check(self, public_ip, hysteria, domain="vpn.example.org"):
        files = run_tool({"system": {"domain": domain, "public_ip": public_ip}, "hysteria": hysteria})
        text = text_of(self, files["hysteria"])
        doc = yaml.safe_load(text)
        want = {"server": hysteria_server(public_ip, hysteria["listen"]), "auth": hysteria["auth_password"],
                "bandwidth": {"up": "100 mbps", "down": "100 mbps"}}
        if hysteria["obfs_type"]:
            want["obfs"] = {"type": hysteria["obfs_type"],
                            hysteria["obfs_type"]: {"password": hysteria["obfs_password"]}}
        if hysteria["socks5_listen"]:
            want["socks5"] = {"listen": hysteria["socks5_listen"]}
        if hysteria["http_listen"]:
            want["http"] = {"listen": hysteria["http_listen"]}
        self.assertEqual(doc, want, text)
        self.assertTrue(text.endswith("\n"))
        self.assertNotIn("\n\n\n", text)

    def test_defaults(self):
        self.check("203.0.113.10", {"listen": ":443", "auth_password": "secret", "obfs_type": "salamander",
                                    "obfs_password": "obfs", "socks5_listen": "127.0.0.1:1080",
                                    "http_listen": "127.0.0.1:8080"})

    def test_listen_port_and_addresses(self):
        for public_ip, listen in [("198.51.100.7", ":8443"), ("198.51.100.7", "0.0.0.0:9443"),
                                  ("2001:db8::7", ":443"), ("198.51.100.7", "[::]:443"), ("198.51.100.7", "")]:
            with self.subTest(public_ip=public_ip, listen=listen):
                self.check(public_ip, {"listen": listen, "auth_password": "p", "obfs_type": "", "obfs_password": "",
                                       "socks5_listen": "127.0.0.1:1080", "http_listen": ""})

    def test_hostile_texts(self):
        for text in HOSTILE:
            with self.subTest(text=text):
                self.check("203.0.113.10", {"listen": ":443", "auth_password": text, "obfs_type": "salamander",
                                            "obfs_password": text, "socks5_listen": text or "127.0.0.1:1080",
                                            "http_listen": text or "127.0.0.1:8080"})

    def test_hostile_obfuscation_type_and_address(self):
        for text in HOSTILE:
            if text in ("", "type"):
                continue
            with self.subTest(text=text):
                self.check(text, {"listen": ":443", "auth_password": "p", "obfs_type": text,
                                  "obfs_password": text, "socks5_listen": "127.0.0.1:1080", "http_listen": ""})


class Xray(unittest.TestCase):
    def read(self, system, xray):
        files = run_tool({"system": system, "xray": xray})
        text = text_of(self, files["xray"])
        self.assertFalse(text.endswith("\n"))
        doc = json.loads(text)
        self.assertEqual(list(doc), ["outbounds"])
        self.assertEqual(len(doc["outbounds"]), 1)
        return doc["outbounds"][0]

    def test_hostile_texts(self):
        for text in HOSTILE:
            with self.subTest(text=text):
                out = self.read({"domain": "d", "public_ip": text},
                                {"client_uuid": text, "public_host": "h" + text, "public_port": 10443,
                                 "path": "/" + text, "transport_mode": text, "security": "s" + text})
                self.assertEqual(out, {
                    "protocol": "vless",
                    "settings": {"vnext": [{"address": text, "port": 10443,
                                            "users": [{"id": text, "encryption": "none"}]}]},
                    "streamSettings": {"network": "xhttp", "security": "s" + text,
                                       "tlsSettings": {"serverName": "h" + text},
                                       "xhttpSettings": {"host": "h" + text, "path": "/" + text, "mode": text}},
                })

    def test_server_defaults(self):
        out = self.read({"domain": "node.example.org", "public_ip": "198.51.100.7"},
                        {"client_uuid": "u", "public_host": "", "public_port": 0, "path": "", "security": "",
                         "transport_mode": "packet-up"})
        self.assertEqual(out["settings"]["vnext"][0]["port"], 8443)
        self.assertEqual(out["settings"]["vnext"][0]["address"], "198.51.100.7")
        self.assertEqual(out["streamSettings"]["tlsSettings"]["serverName"], "node.example.org")
        self.assertEqual(out["streamSettings"]["xhttpSettings"]["path"], "/app-tcp")
        self.assertEqual(out["streamSettings"]["security"], "tls")


class Trojan(unittest.TestCase):
    def read(self, system, trojan):
        files = run_tool({"system": system, "trojan": trojan})
        text = text_of(self, files["trojan"])
        self.assertFalse(text.endswith("\n"))
        lines = text.split("\n")
        self.assertIn('    {"tag": "socks", "port": 10808, "protocol": "socks", '
                      '"settings": {"auth": "noauth", "udp": true}},', lines)
        self.assertIn('    {"tag": "http", "port": 10809, "protocol": "http"}', lines)
        return json.loads(text)

    def test_hostile_texts(self):
        for text in HOSTILE:
            for transport in ("tcp", "ws"):
                with self.subTest(text=text, transport=transport):
                    doc = self.read({"domain": text, "public_ip": "203.0.113.10"},
                                    {"public_host": "h" + text, "public_port": 9555, "password": text,
                                     "transport": transport, "path": "/" + text})
                    address = text or "203.0.113.10"
                    stream = {"network": transport, "security": "tls", "tlsSettings": {"serverName": "h" + text}}
                    if transport == "ws":
                        stream["wsSettings"] = {"host": "h" + text, "path": "/" + text}
                    self.assertEqual(doc, {
                        "inbounds": [
                            {"tag": "socks", "port": 10808, "protocol": "socks",
                             "settings": {"auth": "noauth", "udp": True}},
                            {"tag": "http", "port": 10809, "protocol": "http"},
                        ],
                        "outbounds": [
                            {"tag": "proxy", "protocol": "trojan",
                             "settings": {"servers": [{"address": address, "port": 9555, "password": text}]},
                             "streamSettings": stream},
                            {"tag": "direct", "protocol": "freedom"},
                            {"tag": "block", "protocol": "blackhole"},
                        ],
                        "routing": {"rules": [{"type": "field", "outboundTag": "proxy", "port": "0-65535"}]},
                    })
                    self.assertEqual(list(doc), ["inbounds", "outbounds", "routing"])

    def test_server_defaults(self):
        doc = self.read({"domain": "", "public_ip": "203.0.113.10"},
                        {"public_host": "", "public_port": 0, "password": "p", "transport": "ws", "path": ""})
        proxy = doc["outbounds"][0]
        self.assertEqual(proxy["settings"]["servers"][0]["port"], 9444)
        self.assertEqual(proxy["streamSettings"]["wsSettings"], {"host": "203.0.113.10", "path": "/app-ip"})


def line_value_ok(value, hash_ok=False):
    return not re.search(r"[\x00-\x08\x0a-\x1f\x7f]", value) and (hash_ok or "#" not in value)


class WireGuard(unittest.TestCase):
    def test_values(self):
        server = {"listen_port": 51820, "public_key": "SERVERKEY="}
        for value in LINE_VALUES:
            for field in ("private_key", "allowed_ips", "server key", "endpoint"):
                with self.subTest(value=value, field=field):
                    peer = {"name": "p", "private_key": "k=", "allowed_ips": "10.0.0.2/32", "keepalive": 25}
                    wg = dict(server, peers=[peer])
                    system = {"domain": "", "public_ip": "203.0.113.10"}
                    if field == "server key":
                        wg["public_key"] = value
                    elif field == "endpoint":
                        system["domain"] = value
                    else:
                        peer[field] = value
                    entry = run_tool({"system": system, "wireguard": wg})["wg/0"]
                    if not line_value_ok(value):
                        self.assertIn("error", entry)
                        self.assertRegex(entry["error"], r"^wireguard client file: \S")
                        continue
                    sections = wg_quick_read(text_of(self, entry))
                    self.assertEqual([name for name, _ in sections], ["[Interface]", "[Peer]"])
                    interface, peer_section = sections[0][1], sections[1][1]
                    self.assertEqual(interface, {"PrivateKey": [peer["private_key"].strip(" \t")],
                                                 "Address": [peer["allowed_ips"].strip(" \t")],
                                                 "DNS": ["8.8.8.8"]})
                    self.assertEqual(peer_section, {
                        "PublicKey": [wg["public_key"].strip(" \t")], "AllowedIPs": ["0.0.0.0/0"],
                        "Endpoint": [join_host_port(system["domain"] or system["public_ip"], "51820").strip(" \t")],
                        "PersistentKeepalive": ["25"]})


class OpenVPN(unittest.TestCase):
    CA = "-----BEGIN CERTIFICATE-----\nQ0E=\n-----END CERTIFICATE-----"
    TA = "#\n# static key\n#\n-----BEGIN OpenVPN Static key V1-----\n00ff\n-----END OpenVPN Static key V1-----"

    def profile(self, listener, user, public_ip="203.0.113.10"):
        listener = dict({"port": 3344, "proto": "tcp", "ca_cert": self.CA, "tls_auth_key": self.TA}, **listener)
        listener["ccd_users"] = [dict({"username": "u", "password": "p", "client_cert": "", "client_key": ""},
                                      **user)]
        return run_tool({"system": {"domain": "d.example", "public_ip": public_ip},
                         "openvpn_" + ("udp" if listener["proto"] == "udp" else "tcp"): listener})

    def test_directives_and_blocks(self):
        for proto in ("tcp", "udp"):
            files = self.profile({"proto": proto}, {"client_cert": "CERT", "client_key": "KEY"})
            directives, blocks = openvpn_read(text_of(self, files[f"ovpn/{proto}/0"]))
            self.assertEqual(directives, [
                ["client"], ["dev", "tun"], ["disable-dco"], ["proto", proto], ["remote", "203.0.113.10", "3344"],
                ["resolv-retry", "infinite"], ["nobind"], ["persist-key"], ["persist-tun"],
                ["remote-cert-tls", "server"], ["data-ciphers", "AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305"],
                ["cipher", "AES-256-GCM"], ["auth", "SHA256"], ["verb", "3"], ["auth-user-pass"],
                ["key-direction", "1"]])
            self.assertEqual(blocks, {"ca": self.CA, "cert": "CERT", "key": "KEY", "tls-auth": self.TA})

    def test_pem_texts(self):
        texts = ["", "\n\n", " CERT \n", "A\r\nB\r\n", "<ca>", "</ca>", "x\n</cert>\ny", "</cert>", "   </cert>",
                 "x</cert>", "#not a comment", "a\x00b", "ü"]
        for text in texts:
            with self.subTest(text=text):
                files = self.profile({}, {"client_cert": text})
                entry = files["ovpn/tcp/0"]
                if "</cert>" in text or "\x00" in text:
                    self.assertIn("error", entry)
                    self.assertTrue(entry["error"].startswith("openvpn client profile: client_cert of user \"u\""))
                    continue
                _, blocks = openvpn_read(text_of(self, entry))
                self.assertEqual(blocks["cert"], text.strip(" \t\r\n"))

    def test_words(self):
        for value in LINE_VALUES + ["", ";x", "tcp", "udp"]:
            for field in ("proto", "public_ip"):
                with self.subTest(value=value, field=field):
                    if field == "proto":
                        files = run_tool({"system": {"public_ip": "203.0.113.10"},
                                          "openvpn_tcp": {"port": 3344, "proto": value,
                                                          "ccd_users": [{"username": "u"}]}})
                    else:
                        files = run_tool({"system": {"public_ip": value},
                                          "openvpn_tcp": {"port": 3344, "proto": "tcp",
                                                          "ccd_users": [{"username": "u"}]}})
                    entry = files["ovpn/tcp/0"]
                    if value == "" or re.search(r"[\x00-\x20\x7f\"'\\]", value) or value[0] in "#;":
                        self.assertIn("error", entry)
                        continue
                    directives, _ = openvpn_read(text_of(self, entry))
                    if field == "proto":
                        self.assertIn(["proto", value], directives)
                    else:
                        self.assertIn(["remote", value, "3344"], directives)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: client_files_roundtrip.py TOOL [unittest arguments]")
    TOOL = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
