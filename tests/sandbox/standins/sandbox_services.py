"""Starting and stopping services in the sandbox without systemd.

A unit of Type simple, exec, notify or idle runs under a small supervisor process
that keeps its exit status; forking units are followed through their PIDFile=;
oneshot units run to their end (RemainAfterExit=yes keeps them active). Units that
match /etc/sandbox/record-only.units only change their recorded state. The state of
each unit is a JSON file under /run/sandbox-systemd (a tmpfs of the sandbox run).
"""
import fcntl
import json
import os
import pwd
import signal
import subprocess
import sys
import time

from sandbox_units import Unit, UnitError

STATE_DIR = "/run/sandbox-systemd"
UNIT_LOG_DIR = "/var/log/sandbox/units"
SUPERVISED = ("simple", "exec", "notify", "notify-reload", "idle", "dbus")
STOP_TIMEOUT = 10.0


class StartError(Exception):
    pass


def state_path(name):
    return os.path.join(STATE_DIR, name + ".json")


def read_state(name):
    try:
        with open(state_path(name), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"state": "inactive"}


def write_state(name, **state):
    os.makedirs(STATE_DIR, exist_ok=True)
    state["at"] = int(time.time())
    tmp = state_path(name) + f".{os.getpid()}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(state, f)
    os.replace(tmp, state_path(name))


def alive(pid):
    if not pid:
        return False
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def active_state(name):
    """active, inactive or failed, looking at the process where there is one."""
    state = read_state(name)
    if state.get("state") == "active" and state.get("pid") and not alive(state["pid"]):
        if state.get("supervisor") and alive(state["supervisor"]):
            return "active"  # the supervisor is about to record the exit
        return "failed"
    return state.get("state", "inactive")


class UnitLock:
    def __init__(self, name):
        os.makedirs(STATE_DIR, exist_ok=True)
        self.file = open(os.path.join(STATE_DIR, name + ".lock"), "w")

    def __enter__(self):
        fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.file.close()


def log_file(name):
    os.makedirs(UNIT_LOG_DIR, exist_ok=True)
    return open(os.path.join(UNIT_LOG_DIR, name + ".log"), "ab")


def credentials(unit):
    """A function that switches to the unit's User=/Group= in the child, or None."""
    user, group = unit.value("Service", "User"), unit.value("Service", "Group")
    if not user and not group:
        return None
    entry = pwd.getpwnam(user) if user else None

    def switch():
        import grp
        gid = grp.getgrnam(group).gr_gid if group else entry.pw_gid
        os.setgid(gid)
        if entry:
            os.initgroups(entry.pw_name, gid)
            os.setuid(entry.pw_uid)

    return switch


def spawn(unit, argv, env, new_session=True):
    """Starts one command of the unit with its output in the unit's log."""
    cwd = unit.value("Service", "WorkingDirectory", "/").lstrip("-") or "/"
    if cwd == "~":
        cwd = "/root"
    with log_file(unit.name) as out:
        return subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=new_session,
                                preexec_fn=credentials(unit))


def run_commands(unit, key, env, main_pid=None):
    """Runs every command of an Exec*= key in order; a failure ends the run."""
    for argv, ignore in unit.commands(key, env, main_pid):
        try:
            code = spawn(unit, argv, env).wait()
        except OSError as error:
            code = 203
            with log_file(unit.name) as out:
                out.write(f"{argv[0]}: {error}\n".encode())
        if code != 0 and not ignore:
            raise StartError(f"{key} {argv[0]} exited with status {code}")


DIRECTORY_KEYS = {"RuntimeDirectory": "/run", "StateDirectory": "/var/lib", "CacheDirectory": "/var/cache",
                  "LogsDirectory": "/var/log", "ConfigurationDirectory": "/etc"}


def make_directories(unit):
    """The folders of RuntimeDirectory= and its kin, owned by the unit's user."""
    user, group = unit.value("Service", "User"), unit.value("Service", "Group")
    for key, base in DIRECTORY_KEYS.items():
        mode = int(unit.value("Service", key + "Mode", "0755"), 8)
        for line in unit.values("Service", key):
            for name in line.split():
                path = os.path.join(base, name)
                os.makedirs(path, exist_ok=True)
                os.chmod(path, mode)
                if user or group:
                    import shutil
                    shutil.chown(path, user or None, group or None)


def pid_from_file(unit):
    path = unit.value("Service", "PIDFile")
    deadline = time.time() + 3
    while path and time.time() < deadline:
        try:
            with open(path, encoding="utf-8") as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            time.sleep(0.05)
    return None


def start(unit):
    """Starts the unit for real (or records it); raises StartError on failure."""
    with UnitLock(unit.name):
        if active_state(unit.name) == "active":
            return
        if unit.record_only or unit.suffix != ".service":
            write_state(unit.name, state="active", recorded=True)
            return
        try:
            env = unit.environment()
            make_directories(unit)
            run_commands(unit, "ExecStartPre", env)
            kind = unit.service_type
            if kind in SUPERVISED:
                start_supervised(unit, kind)
            elif kind == "forking":
                run_commands(unit, "ExecStart", env)
                write_state(unit.name, state="active", pid=pid_from_file(unit), type=kind)
            elif kind == "oneshot":
                run_commands(unit, "ExecStart", env)
                keep = unit.value("Service", "RemainAfterExit", "no").lower() in ("yes", "true", "1", "on")
                write_state(unit.name, state="active" if keep else "inactive", type=kind)
            else:
                raise StartError(f"unit type {kind} is not known to the sandbox")
            run_commands(unit, "ExecStartPost", env, read_state(unit.name).get("pid"))
        except (StartError, UnitError, OSError, KeyError) as error:
            write_state(unit.name, state="failed", error=str(error))
            raise StartError(str(error)) from error


def start_supervised(unit, kind):
    """Leaves a supervisor running the main process; waits until it has started."""
    if not unit.commands("ExecStart", {}):
        raise StartError("no ExecStart= line")
    write_state(unit.name, state="starting")
    subprocess.Popen([sys.executable, os.path.abspath(sys.argv[0]), "--sandbox-supervise", unit.name],
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True)
    deadline = time.time() + 5
    while read_state(unit.name).get("state") == "starting" and time.time() < deadline:
        time.sleep(0.02)
    if kind.startswith("notify"):
        # A notify service that dies at once has failed its start, as under systemd.
        time.sleep(0.5)
    state = read_state(unit.name)
    if state.get("state") == "failed" or (state.get("state") == "active" and not alive(state.get("pid"))
                                          and state.get("status", 0) != 0):
        raise StartError(state.get("error") or f"main process exited with status {state.get('status')}")


def supervise(name):
    """The supervisor process: runs the main command and records how it ended."""
    unit = Unit(name)
    try:
        env = unit.environment()
        argv, _ = unit.commands("ExecStart", env)[0]
        child = spawn(unit, argv, env)
    except (OSError, UnitError, IndexError) as error:
        write_state(name, state="failed", error=str(error))
        return
    write_state(name, state="active", pid=child.pid, supervisor=os.getpid(), type=unit.service_type)
    code = child.wait()
    current = read_state(name)
    if current.get("pid") != child.pid:
        return  # restarted meanwhile: the new run owns the state
    stopping = current.get("stopping", False)
    ended = "inactive" if code == 0 or stopping else "failed"
    write_state(name, state=ended, status=code)


def signal_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except OSError:
        try:
            os.kill(pid, sig)
        except OSError:
            pass


def stop(unit):
    with UnitLock(unit.name):
        state = read_state(unit.name)
        if state.get("state") not in ("active", "starting"):
            if state.get("state") == "failed":
                write_state(unit.name, state="inactive")
            return
        pid = state.get("pid")
        if not state.get("recorded"):
            write_state(unit.name, **dict(state, stopping=True))
            env = unit.environment()
            try:
                run_commands(unit, "ExecStop", env, pid)
            except StartError:
                pass
            if pid and alive(pid):
                signal_group(pid, signal.SIGTERM)
                deadline = time.time() + STOP_TIMEOUT
                while alive(pid) and time.time() < deadline:
                    time.sleep(0.05)
                if alive(pid):
                    signal_group(pid, signal.SIGKILL)
            # The supervisor reaps the main process and records its end.
            deadline = time.time() + STOP_TIMEOUT
            while alive(state.get("supervisor")) and time.time() < deadline:
                time.sleep(0.05)
            try:
                run_commands(unit, "ExecStopPost", env, pid)
            except StartError:
                pass
        write_state(unit.name, state="inactive")


def reload(unit):
    state = read_state(unit.name)
    if active_state(unit.name) != "active":
        raise StartError(f"Unit {unit.name} is not active, cannot reload.")
    if state.get("recorded"):
        return
    if not unit.values("Service", "ExecReload"):
        raise StartError(f"Job type reload is not applicable for unit {unit.name}.")
    run_commands(unit, "ExecReload", unit.environment(), state.get("pid"))


def send_signal(unit, sig):
    pid = read_state(unit.name).get("pid")
    if pid and alive(pid):
        signal_group(pid, sig)
