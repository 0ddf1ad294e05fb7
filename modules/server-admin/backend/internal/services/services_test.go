package services

import (
	"context"
	"errors"
	"reflect"
	"strings"
	"testing"
	"time"
)

var testUnits = []Unit{
	{"wg-quick@wg0.service", "WireGuard"},
	{"xray@vless.service", "Xray"},
	{"telemt.service", "MTProxy"},
}

func newManager(f *fakeSystemctl) Manager {
	return Manager{Systemctl: f, Units: testUnits, QueryTimeout: time.Second, RestartTimeout: time.Second}
}

func TestStates(t *testing.T) {
	f := &fakeSystemctl{answers: map[string]fakeAnswer{
		"is-active -- wg-quick@wg0.service":  {stdout: "active\n"},
		"is-enabled -- wg-quick@wg0.service": {stdout: "enabled\n"},
		"is-active -- xray@vless.service":    {stdout: "failed\n", fail: true},
		"is-enabled -- xray@vless.service":   {stdout: "disabled\n", fail: true},
		// A unit that is not installed: inactive, and is-enabled only complains.
		"is-active -- telemt.service":  {stdout: "inactive\n", fail: true},
		"is-enabled -- telemt.service": {stderr: "Failed to get unit file state for telemt.service: No such file or directory\n", fail: true},
	}}
	got := newManager(f).States(context.Background())
	want := []State{
		{testUnits[0], "active", "enabled"},
		{testUnits[1], "failed", "disabled"},
		{testUnits[2], "inactive", "not-found"},
	}
	if !reflect.DeepEqual(got, want) {
		t.Fatalf("states %+v, want %+v", got, want)
	}
	for _, call := range f.calls {
		if len(call) != 3 || call[1] != "--" {
			t.Errorf("call %q: want <verb> -- <unit>", call)
		}
	}
}

func TestStateWords(t *testing.T) {
	cases := []struct{ stdout, want string }{
		{"activating\n", "activating"},
		{"  active  \nextra line\n", "active"},
		{"", "unknown"},
		{"<script>\n", "unknown"},
		{"Active State\n", "unknown"},
	}
	for _, tc := range cases {
		f := &fakeSystemctl{answers: map[string]fakeAnswer{"is-active -- telemt.service": {stdout: tc.stdout}}}
		if got := newManager(f).ask(context.Background(), "is-active", "telemt.service", "unknown"); got != tc.want {
			t.Errorf("answer %q read as %q, want %q", tc.stdout, got, tc.want)
		}
	}
}

func TestRestart(t *testing.T) {
	cases := []struct {
		name    string
		unit    string
		answer  fakeAnswer
		block   bool
		err     string
		restart bool // systemctl restart was called
	}{
		{"unit of the list", "xray@vless.service", fakeAnswer{}, false, "", true},
		{"systemd refuses", "xray@vless.service", fakeAnswer{stderr: "Job for xray@vless.service failed.\n", fail: true}, false, "Job for xray@vless.service failed.", true},
		{"restart hangs", "xray@vless.service", fakeAnswer{}, true, "did not finish", true},
		{"unknown unit", "ssh.service", fakeAnswer{}, false, ErrUnknownUnit.Error(), false},
		{"name without suffix", "xray@vless", fakeAnswer{}, false, ErrUnknownUnit.Error(), false},
		{"option as a name", "--force", fakeAnswer{}, false, ErrUnknownUnit.Error(), false},
		{"two names", "xray@vless.service ssh.service", fakeAnswer{}, false, ErrUnknownUnit.Error(), false},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			f := &fakeSystemctl{block: tc.block, answers: map[string]fakeAnswer{
				"restart -- xray@vless.service":   tc.answer,
				"is-active -- xray@vless.service": {stdout: "active\n"},
			}}
			m := newManager(f)
			m.RestartTimeout = 50 * time.Millisecond
			st, err := m.Restart(context.Background(), tc.unit)
			if tc.err == "" && err != nil || tc.err != "" && (err == nil || !strings.Contains(err.Error(), tc.err)) {
				t.Fatalf("error %v, want %q", err, tc.err)
			}
			if tc.err == ErrUnknownUnit.Error() && !errors.Is(err, ErrUnknownUnit) {
				t.Fatalf("error %v is not ErrUnknownUnit", err)
			}
			restarted := len(f.calls) > 0 && reflect.DeepEqual(f.calls[0], []string{"restart", "--", "xray@vless.service"})
			if restarted != tc.restart || !tc.restart && len(f.calls) != 0 {
				t.Fatalf("calls %q", f.calls)
			}
			if tc.restart && st.Active != "active" {
				t.Fatalf("state after restart %+v", st)
			}
		})
	}
}
