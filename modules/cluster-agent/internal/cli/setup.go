package cli

import (
	"context"
	"crypto/tls"
	"crypto/x509"
	"encoding/pem"
	"errors"
	"fmt"
	"os"
	"time"

	"brenlo.local/cluster-agent/internal/api"
	"brenlo.local/cluster-agent/internal/bundle"
	"brenlo.local/cluster-agent/internal/identity"
)

// joinTimeout bounds the whole join exchange.
const joinTimeout = 30 * time.Second

func (a *App) initPrimary(args []string) error {
	var f nodeFlags
	fs := a.flagSet("init-primary")
	f.register(fs)
	if err := parse(fs, args); err != nil {
		return err
	}
	s, err := f.settings(identity.RolePrimary, a.Getenv)
	if err != nil {
		return err
	}
	if a.Paths.Exists() {
		return fmt.Errorf("%s exists: this node is already configured", a.Paths.Config())
	}
	c, err := newPrimary(s)
	if err != nil {
		return err
	}
	if err := a.saveIdentity(c, s.password); err != nil {
		return err
	}
	if _, err := api.LoadMembers(a.Paths.Members(), c.Self()); err != nil {
		return err
	}
	fmt.Fprintf(a.Out, "primary %q initialised: node id %s, cluster %s, advertise %s\n", c.Name, c.NodeID, c.ClusterID, c.Advertise)
	return nil
}

func newPrimary(s settings) (*identity.Config, error) {
	var ids [4]string
	for i, n := range []int{16, 16, 32, 32} {
		id, err := identity.RandomHex(n)
		if err != nil {
			return nil, err
		}
		ids[i] = id
	}
	c := newConfig(s, ids[0], ids[1], ids[2])
	c.JoinToken = ids[3]
	var err error
	if c.TLS.CACert, c.TLS.CAKey, err = identity.NewCA(c.ClusterID); err != nil {
		return nil, err
	}
	key, keyPEM, err := identity.NewKey()
	if err != nil {
		return nil, err
	}
	c.TLS.Key = keyPEM
	c.TLS.Cert, err = identity.Issue(c.TLS.CACert, c.TLS.CAKey, &key.PublicKey, c.NodeID, c.Advertise)
	return c, err
}

func newConfig(s settings, clusterID, nodeID, syncToken string) *identity.Config {
	return &identity.Config{Version: 1, Role: s.self.Role, ClusterID: clusterID, NodeID: nodeID, SyncToken: syncToken,
		Name: s.self.Name, Advertise: s.self.Advertise, PublicIP: s.self.PublicIP, Priority: s.self.Priority,
		Services: s.self.Services, DNS: s.dns, CertSync: s.certSync}
}

// saveIdentity writes the DNS password (when given) and then cluster.json, whose
// presence marks the node as configured; nothing stays behind on failure.
func (a *App) saveIdentity(c *identity.Config, password string) error {
	if password != "" {
		if err := identity.WriteFileAtomic(a.Paths.DNSPassword(), []byte(password), 0o600); err != nil {
			return fmt.Errorf("DNS password: %w", err)
		}
	}
	if err := identity.Save(a.Paths, c); err != nil {
		if password != "" {
			os.Remove(a.Paths.DNSPassword())
		}
		return err
	}
	return nil
}

func (a *App) exportBundle(args []string) error {
	fs := a.flagSet("export-bundle")
	out := fs.String("out", "", "file to write the bundle to (0600)")
	if err := parse(fs, args); err != nil {
		return err
	}
	if *out == "" {
		return errors.New("export-bundle needs --out FILE")
	}
	c, err := identity.Load(a.Paths)
	if err != nil {
		return err
	}
	if c.Role != identity.RolePrimary {
		return errors.New("only the primary exports a bundle")
	}
	fp, err := identity.CertFingerprint(c.TLS.Cert)
	if err != nil {
		return err
	}
	text, err := bundle.Encode(bundle.Bundle{ClusterID: c.ClusterID, Primary: c.Advertise, Fingerprint: fp,
		CACert: c.TLS.CACert, JoinToken: c.JoinToken})
	if err != nil {
		return err
	}
	if err := identity.WriteFileAtomic(*out, []byte(text+"\n"), 0o600); err != nil {
		return err
	}
	fmt.Fprintf(a.Out, "bundle for replicas written to %s\n", *out)
	return nil
}

func (a *App) join(args []string) error {
	var f nodeFlags
	fs := a.flagSet("join")
	bundleFile := fs.String("bundle", "", "the primary's enrolment bundle")
	f.register(fs)
	if err := parse(fs, args); err != nil {
		return err
	}
	if *bundleFile == "" {
		return errors.New("join needs --bundle FILE")
	}
	s, err := f.settings(identity.RoleReplica, a.Getenv)
	if err != nil {
		return err
	}
	if a.Paths.Exists() {
		return fmt.Errorf("%s exists: this node is already configured", a.Paths.Config())
	}
	raw, err := identity.ReadLimited(*bundleFile, bundle.MaxSize)
	if err != nil {
		return err
	}
	b, err := bundle.Decode(string(raw))
	if err != nil {
		return err
	}
	c, err := enrol(b, s)
	if err != nil {
		return fmt.Errorf("join via %s failed: %w", b.Primary, err)
	}
	if err := a.saveIdentity(c, s.password); err != nil {
		return err
	}
	fmt.Fprintf(a.Out, "joined cluster %s via %s as replica %q (node id %s)\n", c.ClusterID, b.Primary, c.Name, c.NodeID)
	return nil
}

// enrol asks the primary for membership and builds the replica's identity.
func enrol(b bundle.Bundle, s settings) (*identity.Config, error) {
	nodeID, err := identity.RandomHex(16)
	if err != nil {
		return nil, err
	}
	csr, keyPEM, err := identity.NewCSR(nodeID)
	if err != nil {
		return nil, err
	}
	ctx, cancel := context.WithTimeout(context.Background(), joinTimeout)
	defer cancel()
	client := api.NewClient(b.Primary, b.Fingerprint, nil)
	defer client.CloseIdle()
	ans, err := client.Join(ctx, api.JoinRequest{JoinToken: b.JoinToken, Member: s.self, CSR: csr})
	if err != nil {
		return nil, err
	}
	if err := checkAnswer(b, ans, keyPEM); err != nil {
		return nil, err
	}
	c := newConfig(s, b.ClusterID, nodeID, ans.SyncToken)
	c.TLS = identity.TLS{CACert: b.CACert, Cert: ans.Cert, Key: keyPEM}
	c.Primary = &identity.Peer{Advertise: b.Primary, Fingerprint: b.Fingerprint}
	return c, nil
}

// checkAnswer makes sure the primary gave a usable identity: same cluster, a
// sync token, and a certificate for our key signed by the cluster's CA.
func checkAnswer(b bundle.Bundle, ans api.JoinAnswer, keyPEM string) error {
	if ans.ClusterID != b.ClusterID || len(ans.SyncToken) < 32 {
		return errors.New("the primary's answer does not match the bundle")
	}
	if _, err := tls.X509KeyPair([]byte(ans.Cert), []byte(keyPEM)); err != nil {
		return fmt.Errorf("issued certificate: %w", err)
	}
	pool := x509.NewCertPool()
	if !pool.AppendCertsFromPEM([]byte(b.CACert)) {
		return errors.New("bundle: CA is not PEM")
	}
	block, _ := pem.Decode([]byte(ans.Cert))
	if block == nil {
		return errors.New("issued certificate: not PEM")
	}
	cert, err := x509.ParseCertificate(block.Bytes)
	if err != nil {
		return fmt.Errorf("issued certificate: %w", err)
	}
	_, err = cert.Verify(x509.VerifyOptions{Roots: pool, KeyUsages: []x509.ExtKeyUsage{x509.ExtKeyUsageClientAuth}})
	if err != nil {
		return fmt.Errorf("issued certificate: %w", err)
	}
	return nil
}
