package tool

import (
	"context"
	"fmt"
	"os"
	"path/filepath"
	"reflect"
	"strings"
	"testing"
	"time"
)

// script writes an executable fake of the tool into a temp folder.
func script(t *testing.T, body string) string {
	t.Helper()
	path := filepath.Join(t.TempDir(), "firewall-sync.sh")
	if err := os.WriteFile(path, []byte("#!/bin/sh\n"+body), 0o755); err != nil {
		t.Fatal(err)
	}
	return path
}

func TestReload(t *testing.T) {
	cases := []struct {
		name     string
		body     string
		timeout  time.Duration
		ok       bool
		exit     int
		timedOut bool
		output   []string
	}{
		{"applies", `echo "[firewall-sync] $1 with $FIREWALL_SYNC_CONFIG"; echo "[firewall-sync] rules applied"`, 5 * time.Second,
			true, 0, false, []string{"[firewall-sync] reload with /etc/test/firewall.conf", "[firewall-sync] rules applied"}},
		{"refuses", `echo "[firewall-sync] ERROR: invalid rule at f:3" >&2; exit 1`, 5 * time.Second,
			false, 1, false, []string{"[firewall-sync] ERROR: invalid rule at f:3"}},
		{"last lines only", `i=1; while [ $i -le 50 ]; do echo "line $i"; i=$((i+1)); done`, 5 * time.Second,
			true, 0, false, []string{"line 48", "line 49", "line 50"}},
		// The child keeps the output open: the time-out must end it too.
		{"hangs", `echo started; sleep 30 & sleep 30`, 300 * time.Millisecond,
			false, -1, true, []string{"started"}},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			tl := Tool{Script: script(t, tc.body), Config: "/etc/test/firewall.conf", Timeout: tc.timeout, MaxLines: 3}
			start := time.Now()
			res := tl.Reload(context.Background())
			if time.Since(start) > 5*time.Second {
				t.Fatalf("took %v", time.Since(start))
			}
			if res.OK != tc.ok || res.ExitCode != tc.exit || res.TimedOut != tc.timedOut || !reflect.DeepEqual(res.Output, tc.output) {
				t.Fatalf("result %+v", res)
			}
		})
	}
}

func TestReloadWithoutTool(t *testing.T) {
	res := Tool{Script: filepath.Join(t.TempDir(), "missing.sh"), Timeout: time.Second, MaxLines: 3}.Reload(context.Background())
	if res.OK || !strings.Contains(res.Error, "cannot run") || len(res.Output) != 0 {
		t.Fatalf("result %+v", res)
	}
}

func TestTail(t *testing.T) {
	tl := &tail{max: 10}
	for i := 0; i < 5; i++ {
		fmt.Fprintf(tl, "%d-abc|", i)
	}
	if got := tl.String(); got != "abc|4-abc|" {
		t.Fatalf("tail %q", got)
	}
}
