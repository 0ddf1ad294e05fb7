package cli

import (
	"bytes"
	"crypto/x509"
	"encoding/pem"
	"log"
	"os"
	"path/filepath"
	"regexp"
	"strings"
	"testing"

	"brenlo.local/cluster-agent/internal/api"
	"brenlo.local/cluster-agent/internal/bundle"
)

var hex32 = regexp.MustCompile(`^[0-9a-f]{32}$`)
var hex64 = regexp.MustCompile(`^[0-9a-f]{64}$`)

func TestInitPrimaryWritesIdentity(t *testing.T) {
	p := newNode(t)
	p.mustRun(nodeArgs("init-primary", "alpha", "10.0.0.1:7443")...)
	paths := p.app().Paths
	if m := mode(t, paths.Config()); m != 0o600 {
		t.Errorf("cluster.json mode %o", m)
	}
	if m := mode(t, paths.Dir); m != 0o700 {
		t.Errorf("directory mode %o", m)
	}
	if m := mode(t, paths.Members()); m != 0o600 {
		t.Errorf("members.json mode %o", m)
	}
	cfg := p.config()
	if !hex64.MatchString(cfg["sync_token"].(string)) || !hex32.MatchString(cfg["node_id"].(string)) {
		t.Fatalf("sync_token / node_id: %v / %v", cfg["sync_token"], cfg["node_id"])
	}
	if cfg["role"] != "primary" || !hex64.MatchString(cfg["join_token"].(string)) {
		t.Fatalf("role %v, join credential %v", cfg["role"], cfg["join_token"])
	}
	c := p.load()
	if c.Services[0].Name != "web-admin" || c.PublicIP != "203.0.113.7" || c.Priority != 100 {
		t.Fatalf("settings: %+v", c)
	}
	// The node certificate names the node and chains to the cluster's CA.
	pool := x509.NewCertPool()
	pool.AppendCertsFromPEM([]byte(c.TLS.CACert))
	block, _ := pem.Decode([]byte(c.TLS.Cert))
	cert, err := x509.ParseCertificate(block.Bytes)
	if err != nil {
		t.Fatal(err)
	}
	if _, err := cert.Verify(x509.VerifyOptions{Roots: pool}); err != nil || cert.Subject.CommonName != c.NodeID {
		t.Fatalf("node certificate: %v, CN %q", err, cert.Subject.CommonName)
	}
	if cert.IPAddresses[0].String() != "10.0.0.1" {
		t.Errorf("certificate address %v", cert.IPAddresses)
	}
	p.mustRun("status")
	for _, want := range []string{"role:       primary", "agent:      not running", "alpha", "members:    1"} {
		if !strings.Contains(p.out.String(), want) {
			t.Errorf("status lacks %q:\n%s", want, p.out.String())
		}
	}
	members, err := api.ReadMembers(paths.Members())
	if err != nil || len(members) != 1 || members[0].NodeID != c.NodeID {
		t.Fatalf("members: %v %+v", err, members)
	}
	for _, secret := range []string{c.SyncToken, c.JoinToken} {
		if strings.Contains(p.out.String()+p.err.String(), secret) {
			t.Fatal("a secret was printed")
		}
	}
}

func TestCommandLineErrors(t *testing.T) {
	cases := []struct {
		name string
		args []string
		want string
	}{
		{"no command", nil, "missing command"},
		{"unknown command", []string{"frobnicate"}, "unknown command"},
		{"no name", nodeArgs("init-primary", "", "10.0.0.1:7443"), "node name"},
		{"no port", nodeArgs("init-primary", "a", "10.0.0.1"), "advertise address"},
		{"bad port", nodeArgs("init-primary", "a", "10.0.0.1:99999"), "bad port"},
		{"bad ip", nodeArgs("init-primary", "a", "10.0.0.1:7443", "--public-ip", "nope"), "public IP"},
		{"bad services", nodeArgs("init-primary", "a", "10.0.0.1:7443", "--services", "web-admin"), "name=url"},
		{"service url", nodeArgs("init-primary", "a", "10.0.0.1:7443", "--services", "x=ftp://h"), "http(s)"},
		{"dns incomplete", nodeArgs("init-primary", "a", "10.0.0.1:7443", "--dns-failover"), "--dns-zone"},
		{"dns no password", nodeArgs("init-primary", "a", "10.0.0.1:7443", "--dns-failover", "--dns-zone", "ex.com",
			"--dns-record", "vpn", "--regru-login", "me"), "REGRU_API_Password"},
		{"password flag", nodeArgs("init-primary", "a", "10.0.0.1:7443", "--regru-password", "x"), "not defined"},
		{"cert-sync incomplete", nodeArgs("init-primary", "a", "10.0.0.1:7443", "--cert-sync"), "--cert-file"},
		{"stray argument", append(nodeArgs("init-primary", "a", "10.0.0.1:7443"), "extra"), "unexpected argument"},
		{"join without bundle", nodeArgs("join", "b", "10.0.0.2:7443"), "--bundle"},
		{"join missing bundle", nodeArgs("join", "b", "10.0.0.2:7443", "--bundle", "/nonexistent"), "no such file"},
		{"export without out", []string{"export-bundle"}, "--out"},
		{"export unconfigured", []string{"export-bundle", "--out", "x"}, "not part of a cluster"},
		{"status unconfigured", []string{"status"}, "not part of a cluster"},
		{"run unconfigured", []string{"run"}, "not part of a cluster"},
		{"version args", []string{"version", "x"}, "no arguments"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			n := newNode(t)
			err := n.run(tc.args...)
			if err == nil || !strings.Contains(err.Error(), tc.want) {
				t.Fatalf("error %v, want %q", err, tc.want)
			}
			if entries, _ := os.ReadDir(n.app().Paths.Dir); len(entries) > 0 {
				t.Fatalf("files written: %v", entries)
			}
		})
	}
}

func TestIdentityIsCreatedOnce(t *testing.T) {
	p := newNode(t)
	p.mustRun(nodeArgs("init-primary", "alpha", "10.0.0.1:7443")...)
	before := p.config()["node_id"]
	err := p.run(nodeArgs("init-primary", "alpha", "10.0.0.1:7443")...)
	if err == nil || !strings.Contains(err.Error(), "already configured") {
		t.Fatalf("second init: %v", err)
	}
	err = p.run(nodeArgs("join", "alpha", "10.0.0.1:7443", "--bundle", "x")...)
	if err == nil || !strings.Contains(err.Error(), "already configured") {
		t.Fatalf("join on a primary: %v", err)
	}
	if p.config()["node_id"] != before {
		t.Fatal("identity replaced")
	}
}

func TestExportBundle(t *testing.T) {
	p := newNode(t)
	p.mustRun(nodeArgs("init-primary", "alpha", "10.0.0.1:7443")...)
	out := filepath.Join(p.dir, "bundle.txt")
	p.mustRun("export-bundle", "--out", out)
	if m := mode(t, out); m != 0o600 {
		t.Errorf("bundle mode %o", m)
	}
	raw, _ := os.ReadFile(out)
	if strings.Count(string(raw), "\n") != 1 {
		t.Errorf("bundle is not one line")
	}
	b, err := bundle.Decode(string(raw))
	if err != nil {
		t.Fatal(err)
	}
	c := p.load()
	if b.Primary != "10.0.0.1:7443" || b.JoinToken != c.JoinToken || b.ClusterID != c.ClusterID || b.CACert != c.TLS.CACert {
		t.Fatalf("bundle %+v", b)
	}
	if strings.Contains(p.out.String(), c.JoinToken) {
		t.Fatal("join credential printed")
	}
}

func TestVersion(t *testing.T) {
	raw, err := os.ReadFile("../../VERSION")
	if err != nil {
		t.Fatal(err)
	}
	if strings.TrimSpace(string(raw)) != Version {
		t.Fatalf("VERSION says %q, the program %q", raw, Version)
	}
	n := newNode(t)
	n.mustRun("version")
	if n.out.String() != Version+"\n" {
		t.Fatalf("version %q", n.out.String())
	}
	// After an update the updater's VERSION in the agent's directory wins.
	os.MkdirAll(n.app().Paths.Dir, 0o700)
	os.WriteFile(filepath.Join(n.app().Paths.Dir, "VERSION"), []byte("1.2.3+build.7\n"), 0o644)
	n.out = safeBuffer{}
	n.mustRun("version")
	if n.out.String() != "1.2.3+build.7\n" {
		t.Fatalf("version after an update %q", n.out.String())
	}
}

func TestMainExitStatus(t *testing.T) {
	t.Setenv("BRENLO_CLUSTER_DIR", t.TempDir())
	defer log.SetOutput(os.Stderr)
	cases := []struct {
		args []string
		code int
		out  string
		err  string
	}{
		{[]string{"version"}, 0, Version + "\n", ""},
		{[]string{"status"}, 1, "", "brenlo-cluster-agent: this node is not part of a cluster"},
		{[]string{"bogus"}, 1, "", `unknown command "bogus"`},
	}
	for _, tc := range cases {
		var out, errOut bytes.Buffer
		code := Main(tc.args, &out, &errOut)
		if code != tc.code || out.String() != tc.out || !strings.Contains(errOut.String(), tc.err) {
			t.Errorf("%v: exit %d, out %q, err %q", tc.args, code, out.String(), errOut.String())
		}
	}
}
