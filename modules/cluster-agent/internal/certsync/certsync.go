// Package certsync installs the primary's site certificate on a replica.
package certsync

import (
	"bytes"
	"context"
	"crypto/tls"
	"fmt"
	"log"
	"os"
	"os/exec"
	"syscall"

	"brenlo.local/cluster-agent/internal/identity"
)

// Source gives the primary's certificate and key (PEM).
type Source func(ctx context.Context) (cert, key []byte, err error)

// Syncer keeps CertFile and KeyFile equal to the primary's.
type Syncer struct {
	Fetch    Source
	CertFile string
	KeyFile  string
	Reload   func() error // run after a change; nginx reload on a node
}

// ReloadNginx is the reload of a node's site.
func ReloadNginx() error {
	out, err := exec.Command("systemctl", "reload", "nginx").CombinedOutput()
	if err != nil {
		return fmt.Errorf("systemctl reload nginx: %v: %s", err, bytes.TrimSpace(out))
	}
	return nil
}

// Once fetches and installs; it tells whether the files changed. A failing
// reload is logged, not returned: the files are in place for the next one.
func (s *Syncer) Once(ctx context.Context) (bool, error) {
	cert, key, err := s.Fetch(ctx)
	if err != nil {
		return false, fmt.Errorf("certificate sync: %w", err)
	}
	changed, err := Install(cert, key, s.CertFile, s.KeyFile)
	if err != nil || !changed {
		return false, err
	}
	log.Printf("certificate sync: installed the primary's certificate to %s", s.CertFile)
	if s.Reload != nil {
		if err := s.Reload(); err != nil {
			log.Printf("certificate sync: %v", err)
		}
	}
	return true, nil
}

// Install writes the pair when it differs from what is there: certificate 0644,
// key 0640 (keeping the owner and group of a key file that exists). A pair
// whose key does not match the certificate is refused.
func Install(cert, key []byte, certFile, keyFile string) (bool, error) {
	if _, err := tls.X509KeyPair(cert, key); err != nil {
		return false, fmt.Errorf("certificate sync: the primary's pair is not valid: %w", err)
	}
	oldCert, errC := os.ReadFile(certFile)
	oldKey, errK := os.ReadFile(keyFile)
	if errC == nil && errK == nil && bytes.Equal(oldCert, cert) && bytes.Equal(oldKey, key) {
		return false, nil
	}
	uid, gid, haveOwner := owner(keyFile)
	if err := identity.WriteFileAtomic(keyFile, key, 0o640); err != nil {
		return false, fmt.Errorf("certificate sync: %w", err)
	}
	if haveOwner {
		if err := os.Chown(keyFile, uid, gid); err != nil {
			log.Printf("certificate sync: keeping the owner of %s: %v", keyFile, err)
		}
	}
	if err := identity.WriteFileAtomic(certFile, cert, 0o644); err != nil {
		return false, fmt.Errorf("certificate sync: %w", err)
	}
	return true, nil
}

func owner(path string) (int, int, bool) {
	info, err := os.Stat(path)
	if err != nil {
		return 0, 0, false
	}
	st, ok := info.Sys().(*syscall.Stat_t)
	if !ok {
		return 0, 0, false
	}
	return int(st.Uid), int(st.Gid), true
}
