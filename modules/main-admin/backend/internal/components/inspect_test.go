package components

import (
	"context"
	"os"
	"path/filepath"
	"reflect"
	"testing"
)

func TestInspect(t *testing.T) {
	root := t.TempDir()
	files := map[string]string{
		"opt/main-admin/main-admin-backend":  "bin",
		"opt/main-admin/VERSION":             "1.0.0\n",
		"opt/web-admin/web-admin-backend":    "bin",
		"opt/web-admin/VERSION":              "2.3.4\n",
		"opt/wg-admin/wg-admin-backend":      "bin",     // no VERSION file
		"opt/server-admin/VERSION":           "9.9.9\n", // VERSION without a binary: not installed
		"usr/local/bin/brenlo-cluster-agent": "bin",
		"etc/brenlo-cluster/VERSION":         "0.4.0\n",
		"opt/firewall-sync/firewall-sync.sh": "#!/bin/sh\n",
	}
	for name, content := range files {
		p := filepath.Join(root, name)
		if err := os.MkdirAll(filepath.Dir(p), 0o755); err != nil {
			t.Fatal(err)
		}
		if err := os.WriteFile(p, []byte(content), 0o644); err != nil {
			t.Fatal(err)
		}
	}
	// A folder where the binary should be is not an installed binary.
	if err := os.MkdirAll(filepath.Join(root, "opt/fwadmin/fwadmin-backend"), 0o755); err != nil {
		t.Fatal(err)
	}
	var asked []string
	states := func(ctx context.Context, units []string) map[string]string {
		asked = units
		return map[string]string{"main-admin.service": "active", "web-admin.service": "failed", "firewall-sync.service": "active"}
	}
	in := Inspector{Root: root, Entries: Catalog("/opt/firewall-sync/firewall-sync.sh", "/opt/brenlo-update/brenlo-update.sh"), States: states}
	got := map[string]Status{}
	for _, s := range in.Inspect(context.Background()) {
		got[s.ID] = s
	}
	cases := []struct {
		id        string
		installed bool
		version   string
		state     string
		path      string
	}{
		{"main-admin", true, "1.0.0", "active", "/main/"},
		{"brenlo-auth", false, "", "", "/auth/"},
		{"web-admin", true, "2.3.4", "failed", "/web-admin/"},
		{"wg-admin", true, "unknown", "unknown", "/wg-admin/"},
		{"server-admin", false, "", "", "/server-admin/"},
		{"firewall-sync-admin", false, "", "", "/firewall/"},
		{"cluster-agent", true, "0.4.0", "unknown", ""},
		{"firewall-sync", true, "", "active", ""},
		{"brenlo-update", false, "", "", ""},
	}
	if len(got) != len(cases) {
		t.Fatalf("got %d components, want %d", len(got), len(cases))
	}
	for _, tc := range cases {
		s := got[tc.id]
		if s.Installed != tc.installed || s.Version != tc.version || s.State != tc.state || s.Path != tc.path {
			t.Errorf("%s: installed %v version %q state %q path %q; want %v %q %q %q",
				tc.id, s.Installed, s.Version, s.State, s.Path, tc.installed, tc.version, tc.state, tc.path)
		}
	}
	wantUnits := []string{"main-admin.service", "web-admin.service", "wg-admin.service", "brenlo-cluster-agent.service", "firewall-sync.service"}
	if !reflect.DeepEqual(asked, wantUnits) {
		t.Errorf("asked systemd about %q, want %q (installed components only, one call)", asked, wantUnits)
	}
	wantUpdatable := []string{"main-admin", "brenlo-auth", "web-admin", "wg-admin", "server-admin", "firewall-sync-admin", "cluster-agent"}
	if ids := UpdatableIDs(in.Entries); !reflect.DeepEqual(ids, wantUpdatable) {
		t.Errorf("updatable %q, want the updater's modules %q", ids, wantUpdatable)
	}
}

func TestParseStates(t *testing.T) {
	units := []string{"a.service", "b.service"}
	cases := []struct {
		output string
		want   map[string]string
	}{
		{"active\ninactive\n", map[string]string{"a.service": "active", "b.service": "inactive"}},
		{"active\n", map[string]string{}},
		{"", map[string]string{}},
		{"active\nfailed\nextra\n", map[string]string{}},
	}
	for _, tc := range cases {
		if got := parseStates(units, tc.output); !reflect.DeepEqual(got, tc.want) {
			t.Errorf("parseStates(%q) = %v, want %v", tc.output, got, tc.want)
		}
	}
}
