"""Unit files as the sandbox's systemctl stand-in reads them.

Finds a unit's file (instances through their template), merges its drop-ins, applies
the specifiers (%i, %I, %n, %N, %p, %t, %h, %%) and splits command lines the way
systemd does for the parts that step scripts use: the prefixes "-", "@", ":", "+",
"!", quoted words and ${NAME} / $NAME expansion from the unit's environment.
"""
import fnmatch
import os
import shlex

UNIT_DIRS = ["/etc/systemd/system", "/run/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system",
             "/run/systemd/generator.late"]
SYSV_UNIT_DIR = "/run/systemd/generator.late"
# What systemd's SysV generator makes of an init script that has no unit of its own
# (stunnel4 on Debian and Ubuntu, for one).
SYSV_UNIT = """[Unit]
Description=LSB: {name} (generated from /etc/init.d/{name})
SourcePath=/etc/init.d/{name}

[Service]
Type=forking
Restart=no
RemainAfterExit=yes
ExecStart=/etc/init.d/{name} start
ExecStop=/etc/init.d/{name} stop
ExecReload=/etc/init.d/{name} reload
"""
RECORD_ONLY_FILE = "/etc/sandbox/record-only.units"
SERVICE_ENV_FILE = "/etc/sandbox/service.env"
UNIT_SUFFIXES = (".service", ".socket", ".timer", ".target", ".path", ".mount", ".slice", ".scope")


def normalize(name):
    """"nginx" is "nginx.service"; names with a unit suffix stay as they are."""
    return name if name.endswith(UNIT_SUFFIXES) else name + ".service"


def split_name(name):
    """("prefix", "instance" or None, ".suffix") of a unit name."""
    base, dot, suffix = name.rpartition(".")
    if "@" in base:
        prefix, _, instance = base.partition("@")
        return prefix, instance, dot + suffix
    return base, None, dot + suffix


def unescape(text):
    """systemd's unit-name unescaping: "-" is "/", "\\xNN" is that byte."""
    out, i = [], 0
    while i < len(text):
        if text.startswith("\\x", i) and i + 4 <= len(text):
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
        else:
            out.append("/" if text[i] == "-" else text[i])
            i += 1
    return "".join(out)


def masked(name):
    path = os.path.join("/etc/systemd/system", name)
    return os.path.islink(path) and os.readlink(path) == "/dev/null"


def find_file(name):
    """The unit's own file, or its template's for an instance; None when there is none."""
    prefix, instance, suffix = split_name(name)
    candidates = [name] + ([f"{prefix}@{suffix}"] if instance is not None else [])
    for candidate in candidates:
        for directory in UNIT_DIRS:
            path = os.path.join(directory, candidate)
            if os.path.exists(path) and not masked(candidate):
                return os.path.realpath(path)
    if instance is None and suffix == ".service" and os.path.isfile(f"/etc/init.d/{prefix}") and not masked(name):
        return sysv_unit(name, prefix)
    return None


def sysv_unit(name, script):
    os.makedirs(SYSV_UNIT_DIR, exist_ok=True)
    path = os.path.join(SYSV_UNIT_DIR, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(SYSV_UNIT.format(name=script))
    return path


def drop_in_files(name):
    prefix, instance, suffix = split_name(name)
    owners = ([f"{prefix}@{suffix}"] if instance is not None else []) + [name]
    chosen = {}
    for owner in owners:
        for directory in reversed(UNIT_DIRS):
            folder = os.path.join(directory, owner + ".d")
            if os.path.isdir(folder):
                for entry in os.listdir(folder):
                    if entry.endswith(".conf"):
                        chosen[entry] = os.path.join(folder, entry)
    return [chosen[key] for key in sorted(chosen)]


def parse_into(sections, path):
    """Adds the settings of one unit file; an empty assignment resets a list."""
    section = None
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read().replace("\\\n", " ")
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("[") and line.endswith("]"):
            section = sections.setdefault(line[1:-1], {})
            continue
        if section is None or "=" not in line:
            continue
        key, _, value = line.partition("=")
        key, value = key.strip(), value.strip()
        if value == "":
            section[key] = []
        else:
            section.setdefault(key, []).append(value)


class Unit:
    def __init__(self, name):
        self.name = normalize(name)
        self.prefix, self.instance, self.suffix = split_name(self.name)
        self.path = find_file(self.name)
        self.drop_ins = drop_in_files(self.name) if self.path else []
        self.sections = {}
        for path in ([self.path] if self.path else []) + self.drop_ins:
            parse_into(self.sections, path)

    @property
    def exists(self):
        return self.path is not None

    def values(self, section, key):
        return [self.specifiers(v) for v in self.sections.get(section, {}).get(key, [])]

    def value(self, section, key, default=""):
        found = self.values(section, key)
        return found[-1] if found else default

    def specifiers(self, text):
        instance = self.instance or ""
        table = {"i": instance, "I": unescape(instance), "n": self.name,
                 "N": self.name[: -len(self.suffix)], "p": self.prefix, "P": unescape(self.prefix),
                 "t": "/run", "h": "/root", "%": "%"}
        out, i = [], 0
        while i < len(text):
            if text[i] == "%" and i + 1 < len(text) and text[i + 1] in table:
                out.append(table[text[i + 1]])
                i += 2
            else:
                out.append(text[i])
                i += 1
        return "".join(out)

    @property
    def record_only(self):
        return any(fnmatch.fnmatch(self.name, pattern) for pattern in record_only_patterns())

    @property
    def service_type(self):
        return self.value("Service", "Type", "simple")

    def environment(self):
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}
        env.update(read_env_file(SERVICE_ENV_FILE))
        for path in self.values("Service", "EnvironmentFile"):
            optional = path.startswith("-")
            path = path.lstrip("-")
            if not os.path.exists(path):
                if optional:
                    continue
                raise UnitError(f"Failed to load environment files: {path}")
            env.update(read_env_file(path))
        for line in self.values("Service", "Environment"):
            for item in shlex.split(line):
                key, sep, value = item.partition("=")
                if sep:
                    env[key] = value
        return env

    def commands(self, key, env, main_pid=None):
        """The command lines of an Exec*= key: (argv, ignore_failure) pairs."""
        if main_pid is not None:
            env = dict(env, MAINPID=str(main_pid))
        out = []
        for line in self.values("Service", key):
            ignore = False
            while line[:1] in "-@:+!":
                ignore = ignore or line[0] == "-"
                line = line[1:]
            out.append((expand(shlex.split(line), env), ignore))
        return out


class UnitError(Exception):
    pass


def read_env_file(path):
    env = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for raw in f:
                line = raw.strip()
                if not line or line[0] in "#;" or "=" not in line:
                    continue
                key, _, value = line.partition("=")
                value = value.strip()
                if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
                    value = value[1:-1]
                env[key.strip()] = value
    except OSError:
        pass
    return env


def expand(words, env):
    """${NAME} anywhere in a word; a word that is exactly $NAME splits on blanks."""
    out = []
    for word in words:
        if word.startswith("$") and not word.startswith("${") and word[1:].isidentifier():
            out.extend(env.get(word[1:], "").split())
            continue
        for key, value in env.items():
            word = word.replace("${" + key + "}", value)
        out.append(word)
    return out


def record_only_patterns():
    try:
        with open(RECORD_ONLY_FILE, encoding="utf-8") as f:
            return [line.split("#", 1)[0].strip() for line in f if line.split("#", 1)[0].strip()]
    except OSError:
        return []


def install_targets(unit):
    """The symbolic links `systemctl enable` makes: (link path, target file) pairs."""
    links = []
    link_name = unit.name
    for key, kind in (("WantedBy", ".wants"), ("RequiredBy", ".requires")):
        for line in unit.values("Install", key):
            for target in line.split():
                links.append((os.path.join("/etc/systemd/system", target + kind, link_name), unit.path))
    for line in unit.values("Install", "Alias"):
        for alias in line.split():
            links.append((os.path.join("/etc/systemd/system", alias), unit.path))
    return links


def all_unit_names():
    names = set()
    for directory in UNIT_DIRS:
        if os.path.isdir(directory):
            names.update(e for e in os.listdir(directory) if e.endswith(UNIT_SUFFIXES) and "@." not in e)
    return sorted(names)
