package cli

import (
	"context"
	"net/http"
	"os"
	"path/filepath"
	"regexp"
	"strconv"
	"strings"
	"testing"

	"brenlo.local/cluster-agent/internal/api"
	"brenlo.local/cluster-agent/internal/bundle"
	"brenlo.local/cluster-agent/internal/identity"
)

func TestJoinAgainstRunningPrimary(t *testing.T) {
	logs := captureLog(t)
	p, bundleFile := primaryWithBundle(t)
	r := newNode(t)
	rln := listen(t)
	r.mustRun(nodeArgs("join", "beta", rln.Addr().String(), "--bundle", bundleFile)...)

	pc, rc := p.load(), r.load()
	if rc.Role != identity.RoleReplica || rc.SyncToken != pc.SyncToken || rc.NodeID == pc.NodeID || rc.ClusterID != pc.ClusterID {
		t.Fatalf("primary %s/%s, replica %s %s/%s", pc.NodeID, pc.ClusterID, rc.Role, rc.NodeID, rc.ClusterID)
	}
	if rc.JoinToken != "" || rc.TLS.CAKey != "" {
		t.Fatal("the replica holds the join credential or the CA key")
	}
	if m := mode(t, r.app().Paths.Config()); m != 0o600 {
		t.Errorf("replica cluster.json mode %o", m)
	}
	members, _ := api.ReadMembers(p.app().Paths.Members())
	if len(members) != 2 || members[1].Name != "beta" || members[1].NodeID != rc.NodeID {
		t.Fatalf("primary's members: %+v", members)
	}

	r.start(rln, nil)
	health := func() api.Health { return socketHealth(t, r.app().Socket, rc.SyncToken, http.StatusOK) }
	waitFor(t, "heartbeat", func() bool { h := health(); return h.Reached != nil && *h.Reached })
	if h := health(); len(h.Members) != 2 || h.Role != "replica" || h.Primary != pc.Advertise {
		t.Fatalf("replica health: %+v", h)
	}
	waitFor(t, "last seen", func() bool {
		h := socketHealth(t, p.app().Socket, pc.SyncToken, http.StatusOK)
		return len(h.Members) == 2 && !h.Members[1].LastSeen.IsZero()
	})
	socketHealth(t, r.app().Socket, "", http.StatusUnauthorized)
	socketHealth(t, r.app().Socket, strings.Repeat("0", 64), http.StatusUnauthorized)
	if m := mode(t, r.app().Socket); m != 0o660 {
		t.Errorf("socket mode %o", m)
	}

	p.mustRun("status")
	if !strings.Contains(p.out.String(), "agent:      running") || !regexp.MustCompile(`beta .* last seen 20`).MatchString(p.out.String()) {
		t.Errorf("primary status:\n%s", p.out.String())
	}
	r.out = safeBuffer{}
	r.mustRun("status")
	status := r.out.String()
	for _, want := range []string{"role:       replica", "beta", "alpha", rc.NodeID, "reached"} {
		if !strings.Contains(status, want) {
			t.Errorf("status lacks %q:\n%s", want, status)
		}
	}
	if strings.Contains(status, "NOT reached") || strings.Contains(status, rc.SyncToken) {
		t.Errorf("status:\n%s", status)
	}
	for _, secret := range []string{pc.SyncToken, pc.JoinToken} {
		if strings.Contains(p.out.String()+p.err.String()+r.out.String()+r.err.String()+logs.String(), secret) {
			t.Fatal("a secret was printed")
		}
	}
}

// socketHealth asks the agent's panel socket with the token.
func socketHealth(t *testing.T, sock, token string, want int) api.Health {
	t.Helper()
	h, err := api.AskLocal(context.Background(), sock, token)
	switch {
	case want == http.StatusOK && err != nil:
		t.Fatal(err)
	case want != http.StatusOK && (err == nil || !strings.Contains(err.Error(), strconv.Itoa(want))):
		t.Fatalf("socket answered %v, want %d", err, want)
	}
	return h
}

func TestJoinRefused(t *testing.T) {
	logs := captureLog(t)
	p, bundleFile := primaryWithBundle(t)
	raw, _ := os.ReadFile(bundleFile)
	good, err := bundle.Decode(string(raw))
	if err != nil {
		t.Fatal(err)
	}
	other := newNode(t)
	other.mustRun(nodeArgs("init-primary", "gamma", "10.9.9.9:7443")...)
	otherFP, _ := identity.CertFingerprint(other.load().TLS.Cert)
	closed := listen(t)
	closed.Close()

	cases := []struct {
		name   string
		change func(*bundle.Bundle)
		want   string
	}{
		{"wrong credential", func(b *bundle.Bundle) { b.JoinToken = strings.Repeat("1", 64) }, "403"},
		{"empty credential", func(b *bundle.Bundle) { b.JoinToken = " " }, "403"},
		{"wrong pinned certificate", func(b *bundle.Bundle) { b.Fingerprint = otherFP }, "pinned"},
		{"other cluster", func(b *bundle.Bundle) { b.ClusterID = "c0ffee" }, "does not match"},
		{"primary unreachable", func(b *bundle.Bundle) { b.Primary = closed.Addr().String() }, "refused"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			b := good
			tc.change(&b)
			text, err := bundle.Encode(b)
			if err != nil {
				t.Fatal(err)
			}
			file := filepath.Join(t.TempDir(), "bundle.txt")
			os.WriteFile(file, []byte(text), 0o600)
			r := newNode(t)
			err = r.run(nodeArgs("join", "beta", "127.0.0.1:17443", "--bundle", file)...)
			if err == nil || !strings.Contains(err.Error(), tc.want) {
				t.Fatalf("join: %v, want %q", err, tc.want)
			}
			if entries, _ := os.ReadDir(r.app().Paths.Dir); len(entries) > 0 {
				t.Fatalf("files written: %v", entries)
			}
		})
	}
	members, _ := api.ReadMembers(p.app().Paths.Members())
	if len(members) != 2 { // the "other cluster" join got through the primary, the others did not
		t.Fatalf("members: %+v", members)
	}
	if strings.Contains(logs.String(), good.JoinToken) || !strings.Contains(logs.String(), "wrong join credential") {
		t.Fatalf("primary log:\n%s", logs.String())
	}
}

func TestMemberRoutesNeedMemberCertificate(t *testing.T) {
	p, _ := primaryWithBundle(t)
	c := p.load()
	fp, _ := identity.CertFingerprint(c.TLS.Cert)
	client := api.NewClient(c.Advertise, fp, nil)
	defer client.CloseIdle()
	ctx := context.Background()
	if _, err := client.Heartbeat(ctx); err == nil || !strings.Contains(err.Error(), "401") {
		t.Fatalf("heartbeat without certificate: %v", err)
	}
	if _, err := client.Cert(ctx); err == nil || !strings.Contains(err.Error(), "401") {
		t.Fatalf("certificate without member certificate: %v", err)
	}
}

func TestReplicaStatusWhenThePrimaryIsDown(t *testing.T) {
	_, bundleFile := primaryWithBundle(t)
	r := newNode(t)
	r.mustRun(nodeArgs("join", "beta", "127.0.0.1:17443", "--bundle", bundleFile)...)
	closed := listen(t)
	closed.Close()
	path := r.app().Paths.Config()
	raw, _ := os.ReadFile(path)
	c := r.load()
	os.WriteFile(path, []byte(strings.Replace(string(raw), c.Primary.Advertise, closed.Addr().String(), 1)), 0o600)

	r.mustRun("status")
	if out := r.out.String(); !strings.Contains(out, "NOT reached") || !strings.Contains(out, "members:    unknown") {
		t.Fatalf("status:\n%s", out)
	}
}
