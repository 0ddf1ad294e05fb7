package cli

import (
	"bytes"
	"os"
	"path/filepath"
	"strings"
	"sync/atomic"
	"testing"
	"time"

	"brenlo.local/cluster-agent/internal/identity"
)

func TestDNSPasswordStaysOutOfConfigAndLogs(t *testing.T) {
	logs := captureLog(t)
	const password = "S3cret-DNS-pass"
	dns := []string{"--dns-failover", "--dns-zone", "example.com", "--dns-record", "vpn", "--regru-login", "me@example.com"}
	p := newNode(t)
	p.env[PasswordEnv] = password
	ln := listen(t)
	p.mustRun(nodeArgs("init-primary", "alpha", ln.Addr().String(), dns...)...)
	p.mustRun("export-bundle", "--out", filepath.Join(p.dir, "bundle.txt"))
	p.start(ln, nil)

	r := newNode(t)
	r.env[PasswordEnv] = password
	r.mustRun(nodeArgs("join", "beta", "127.0.0.1:17443", append(dns, "--bundle", filepath.Join(p.dir, "bundle.txt"))...)...)
	p.mustRun("status")
	r.mustRun("status")

	for _, n := range []*node{p, r} {
		raw, _ := os.ReadFile(n.app().Paths.Config())
		c := n.load()
		if !c.DNS.Enabled || c.DNS.Record != "vpn" || c.DNS.Login != "me@example.com" || c.DNS.Provider != "regru" {
			t.Fatalf("DNS settings: %+v", c.DNS)
		}
		if bytes.Contains(raw, []byte(password)) {
			t.Fatal("the DNS password is in cluster.json")
		}
		if strings.Contains(n.out.String()+n.err.String(), password) {
			t.Fatal("the DNS password was printed")
		}
		secret := n.app().Paths.DNSPassword()
		if got, _ := os.ReadFile(secret); string(got) != password || mode(t, secret) != 0o600 {
			t.Fatalf("password file: %q, mode %o", got, mode(t, secret))
		}
		if !strings.Contains(n.out.String(), "not active") {
			t.Errorf("status does not say failover is inactive:\n%s", n.out.String())
		}
	}
	members, _ := os.ReadFile(p.app().Paths.Members())
	if bytes.Contains(members, []byte(password)) || strings.Contains(logs.String(), password) {
		t.Fatal("the DNS password leaked into members.json or the log")
	}
	if !strings.Contains(logs.String(), "failover is not active") {
		t.Errorf("log does not say failover is inactive:\n%s", logs.String())
	}
}

// sitePair writes a fresh certificate and key as a site would have them.
func sitePair(t *testing.T, dir, label string) (string, string) {
	t.Helper()
	cert, key, err := identity.NewCA(label)
	if err != nil {
		t.Fatal(err)
	}
	certFile, keyFile := filepath.Join(dir, label+".crt"), filepath.Join(dir, label+".key")
	os.WriteFile(certFile, []byte(cert), 0o644)
	os.WriteFile(keyFile, []byte(key), 0o600)
	return certFile, keyFile
}

func TestCertSyncCopiesThePrimarysCertificate(t *testing.T) {
	site := t.TempDir()
	pCert, pKey := sitePair(t, site, "primary")
	_, bundleFile := primaryWithBundle(t, "--cert-sync", "--cert-file", pCert, "--cert-key-file", pKey)
	rCert, rKey := sitePair(t, site, "replica-bootstrap")

	r := newNode(t)
	rln := listen(t)
	r.mustRun(nodeArgs("join", "beta", rln.Addr().String(), "--bundle", bundleFile,
		"--cert-sync", "--cert-file", rCert, "--cert-key-file", rKey)...)
	var reloads atomic.Int32
	r.start(rln, func() error { reloads.Add(1); return nil })

	want, _ := os.ReadFile(pCert)
	wantKey, _ := os.ReadFile(pKey)
	waitFor(t, "the certificate", func() bool { got, _ := os.ReadFile(rCert); return bytes.Equal(got, want) })
	waitFor(t, "the reload", func() bool { return reloads.Load() == 1 })
	if got, _ := os.ReadFile(rKey); !bytes.Equal(got, wantKey) {
		t.Fatal("key not copied")
	}
	if m := mode(t, rKey); m != 0o640 {
		t.Errorf("key mode %o", m)
	}
	if m := mode(t, rCert); m != 0o644 {
		t.Errorf("certificate mode %o", m)
	}
	time.Sleep(200 * time.Millisecond) // several more sync rounds: nothing changed, no reload
	if n := reloads.Load(); n != 1 {
		t.Fatalf("%d reloads", n)
	}
}
