package updates

import (
	"os"
	"path/filepath"
	"strings"
	"testing"
)

var testModules = []string{"main-admin", "brenlo-auth", "web-admin", "wg-admin", "server-admin", "firewall-sync-admin", "cluster-agent"}

func TestRequestValidate(t *testing.T) {
	cases := []struct {
		req Request
		ok  bool
	}{
		{Request{Action: "apply", Module: "web-admin", Version: "1.2.3"}, true},
		{Request{Action: "apply", Module: "cluster-agent", Version: "10"}, true},
		{Request{Action: "apply", Module: "main-admin", Version: "1.2.3.4-rc.1"}, true},
		{Request{Action: "prepare-deps"}, true},
		{Request{Action: "prepare-deps", Module: "web-admin"}, false},
		{Request{Action: "apply", Module: "nginx", Version: "1.2.3"}, false},
		{Request{Action: "apply", Module: "", Version: "1.2.3"}, false},
		{Request{Action: "apply", Module: "web-admin", Version: ""}, false},
		{Request{Action: "apply", Module: "web-admin", Version: "1.2.3; reboot"}, false},
		{Request{Action: "apply", Module: "web-admin", Version: "-rf"}, false},
		{Request{Action: "apply", Module: "web-admin", Version: "1.2.3\n"}, false},
		{Request{Action: "apply", Module: "web-admin", Version: "../1.2"}, false},
		{Request{Action: "apply", Module: "web-admin", Version: "1.2.3-" + strings.Repeat("a", 40)}, false},
		{Request{Action: "rollback", Module: "web-admin", Version: "1.2.3"}, false},
		{Request{}, false},
	}
	for _, tc := range cases {
		err := tc.req.Validate(testModules)
		if (err == nil) != tc.ok {
			t.Errorf("%+v: %v, want ok=%v", tc.req, err, tc.ok)
		}
	}
}

func TestTail(t *testing.T) {
	out := newTail(8)
	out.Write([]byte("abcd"))
	if s, cut := out.snapshot(); s != "abcd" || cut {
		t.Fatalf("%q %v", s, cut)
	}
	out.Write([]byte("efghij"))
	if s, cut := out.snapshot(); s != "cdefghij" || !cut {
		t.Fatalf("%q %v, want the last 8 bytes", s, cut)
	}
}

func TestTailFile(t *testing.T) {
	dir := t.TempDir()
	p := filepath.Join(dir, "update.log")
	os.WriteFile(p, []byte("first line\nsecond line\nthird\n"), 0o644)
	cases := []struct {
		max  int64
		want string
	}{
		{1 << 20, "first line\nsecond line\nthird\n"},
		{20, "second line\nthird\n"}, // the cut-off part of "first line" is dropped
		{10, "third\n"},
		{6, "third\n"}, // a cut on a line boundary keeps the line
		{5, ""},
	}
	for _, tc := range cases {
		if got, err := TailFile(p, tc.max); err != nil || got != tc.want {
			t.Errorf("TailFile(%d) = %q, %v; want %q", tc.max, got, err, tc.want)
		}
	}
	if got, err := TailFile(filepath.Join(dir, "missing"), 10); err != nil || got != "" {
		t.Errorf("missing file: %q %v", got, err)
	}
	if _, err := TailFile(dir, 10); err == nil {
		t.Error("a folder was read as a log")
	}
}
