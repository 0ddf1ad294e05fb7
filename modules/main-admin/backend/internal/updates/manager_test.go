package updates

import (
	"errors"
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"testing"
	"time"
)

// script writes an executable shell script into dir.
func script(t *testing.T, dir, name, body string) string {
	t.Helper()
	p := filepath.Join(dir, name)
	if err := os.WriteFile(p, []byte("#!/bin/sh\n"+body), 0o755); err != nil {
		t.Fatal(err)
	}
	return p
}

// echoArgs prints each argument in brackets, the inherited secret (if any) and
// exits with $FAKE_EXIT.
const echoArgs = `for a in "$@"; do printf '<%s>\n' "$a"; done
echo "secret=${BRENLO_SESSION_SECRET-unset}"
echo "to stderr" >&2
exit "${FAKE_EXIT:-0}"
`

func newManager(t *testing.T, updater string, env ...string) *Manager {
	t.Helper()
	return NewManager(Config{
		Updater: updater, SystemdRun: filepath.Join(filepath.Dir(updater), "systemd-run"), Self: "main-admin",
		Modules: testModules, Timeout: 10 * time.Second, Env: append([]string{"PATH=/usr/bin:/bin"}, env...),
	})
}

func wait(t *testing.T, m *Manager, id string) Job {
	t.Helper()
	deadline := time.Now().Add(10 * time.Second)
	for time.Now().Before(deadline) {
		if j, ok := m.Get(id); ok && j.State != StateRunning {
			return j
		}
		time.Sleep(10 * time.Millisecond)
	}
	t.Fatalf("job %s still running", id)
	return Job{}
}

func TestRunsUpdaterWithArgumentVector(t *testing.T) {
	t.Setenv("BRENLO_SESSION_SECRET", "must-not-reach-the-updater")
	dir := t.TempDir()
	updater := script(t, dir, "brenlo-update.sh", echoArgs)
	cases := []struct {
		name   string
		req    Request
		exit   int
		state  string
		output string
	}{
		{"apply", Request{Action: "apply", Module: "web-admin", Version: "1.2.3"}, 0, StateSucceeded, "<apply>\n<web-admin>\n<1.2.3>\n"},
		{"prepare-deps", Request{Action: "prepare-deps"}, 0, StateSucceeded, "<prepare-deps>\n"},
		{"failing update", Request{Action: "apply", Module: "cluster-agent", Version: "0.5.0-rc.1"}, 3, StateFailed, "<apply>\n<cluster-agent>\n<0.5.0-rc.1>\n"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			m := newManager(t, updater, "FAKE_EXIT="+strconv.Itoa(tc.exit))
			started, err := m.Start(tc.req, "admin")
			if err != nil {
				t.Fatal(err)
			}
			if started.State != StateRunning || started.User != "admin" || started.Argv[0] != updater {
				t.Fatalf("started job %+v", started)
			}
			j := wait(t, m, started.ID)
			if j.State != tc.state || j.ExitCode == nil || *j.ExitCode != tc.exit || j.Finished == nil {
				t.Fatalf("job ended %q with %v, want %q with %d", j.State, j.ExitCode, tc.state, tc.exit)
			}
			want := tc.output + "secret=unset\nto stderr\n"
			if j.Output != want {
				t.Fatalf("output %q, want %q", j.Output, want)
			}
		})
	}
}

func TestOneRunAtATime(t *testing.T) {
	dir := t.TempDir()
	gate := filepath.Join(dir, "gate")
	updater := script(t, dir, "brenlo-update.sh", `while [ ! -e "$GATE" ]; do sleep 0.02; done; echo done`)
	m := newManager(t, updater, "GATE="+gate)
	first, err := m.Start(Request{Action: "apply", Module: "wg-admin", Version: "1.0.1"}, "admin")
	if err != nil {
		t.Fatal(err)
	}
	if _, err := m.Start(Request{Action: "prepare-deps"}, "admin"); !errors.Is(err, ErrBusy) {
		t.Fatalf("second start while running: %v, want ErrBusy", err)
	}
	os.WriteFile(gate, nil, 0o644)
	if j := wait(t, m, first.ID); j.State != StateSucceeded || j.Output != "done\n" {
		t.Fatalf("first job %+v", j)
	}
	second, err := m.Start(Request{Action: "prepare-deps"}, "admin")
	if err != nil {
		t.Fatalf("start after the first ended: %v", err)
	}
	wait(t, m, second.ID)
	list := m.List()
	if len(list) != 2 || list[0].ID != second.ID || list[1].ID != first.ID || list[0].Output != "" {
		t.Fatalf("list %+v: want both jobs, newest first, without output", list)
	}
}

func TestSelfUpdateRunsInItsOwnUnit(t *testing.T) {
	dir := t.TempDir()
	updater := script(t, dir, "brenlo-update.sh", "exit 99\n") // must not be run directly
	script(t, dir, "systemd-run", echoArgs)
	m := newManager(t, updater)
	started, err := m.Start(Request{Action: "apply", Module: "main-admin", Version: "2.0.0"}, "admin")
	if err != nil {
		t.Fatal(err)
	}
	j := wait(t, m, started.ID)
	unit := "brenlo-update-main-admin-" + j.ID
	wantArgv := []string{filepath.Join(dir, "systemd-run"), "--unit=" + unit, "--collect", "--quiet",
		"--description=Brenlo module update: main-admin 2.0.0", "--setenv=HOME=/root",
		updater, "apply", "main-admin", "2.0.0"}
	if strings.Join(j.Argv, "|") != strings.Join(wantArgv, "|") {
		t.Fatalf("argv %q, want %q", j.Argv, wantArgv)
	}
	if j.State != StateDetached || j.Unit != unit+".service" || *j.ExitCode != 0 {
		t.Fatalf("job %+v", j)
	}
	if !strings.Contains(j.Output, "<"+updater+">\n<apply>\n<main-admin>\n<2.0.0>\n") {
		t.Fatalf("systemd-run was not handed the updater's argument vector: %q", j.Output)
	}
}

func TestFailuresToRun(t *testing.T) {
	dir := t.TempDir()
	t.Run("updater missing", func(t *testing.T) {
		m := newManager(t, filepath.Join(dir, "missing.sh"))
		started, _ := m.Start(Request{Action: "prepare-deps"}, "admin")
		j := wait(t, m, started.ID)
		if j.State != StateFailed || j.ExitCode != nil || !strings.Contains(j.Error, "did not start") {
			t.Fatalf("job %+v", j)
		}
	})
	t.Run("time-out kills the whole process group", func(t *testing.T) {
		pidFile := filepath.Join(dir, "child.pid")
		updater := script(t, dir, "slow.sh", `sleep 30 & echo $! > "$PIDFILE"; wait`)
		m := newManager(t, updater, "PIDFILE="+pidFile)
		m.cfg.Timeout = 300 * time.Millisecond
		started, _ := m.Start(Request{Action: "prepare-deps"}, "admin")
		j := wait(t, m, started.ID)
		if j.State != StateFailed || j.ExitCode != nil || !strings.Contains(j.Error, "killed after") {
			t.Fatalf("job %+v", j)
		}
		raw, err := os.ReadFile(pidFile)
		if err != nil {
			t.Fatal(err)
		}
		pid, _ := strconv.Atoi(strings.TrimSpace(string(raw)))
		deadline := time.Now().Add(2 * time.Second)
		for syscall.Kill(pid, 0) == nil {
			if time.Now().After(deadline) {
				t.Fatalf("the updater's child %d outlived the time-out", pid)
			}
			time.Sleep(10 * time.Millisecond)
		}
	})
	t.Run("invalid request starts nothing", func(t *testing.T) {
		m := newManager(t, filepath.Join(dir, "missing.sh"))
		if _, err := m.Start(Request{Action: "apply", Module: "web-admin", Version: "$(reboot)"}, "admin"); err == nil {
			t.Fatal("accepted")
		}
		if len(m.List()) != 0 {
			t.Fatal("an invalid request left a job")
		}
	})
}
