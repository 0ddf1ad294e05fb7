package certsync

import (
	"bytes"
	"context"
	"errors"
	"log"
	"os"
	"path/filepath"
	"strings"
	"testing"

	"brenlo.local/cluster-agent/internal/identity"
)

func pair(t *testing.T) ([]byte, []byte) {
	t.Helper()
	cert, key, err := identity.NewCA("site")
	if err != nil {
		t.Fatal(err)
	}
	return []byte(cert), []byte(key)
}

func TestOnceInstallsChangesOnlyAndLogsAFailedReload(t *testing.T) {
	dir := t.TempDir()
	cert, key := pair(t)
	var logs bytes.Buffer
	log.SetOutput(&logs)
	defer log.SetOutput(os.Stderr)
	reloads := 0
	s := &Syncer{
		Fetch:    func(context.Context) ([]byte, []byte, error) { return cert, key, nil },
		CertFile: filepath.Join(dir, "le.crt"), KeyFile: filepath.Join(dir, "le.key"),
		Reload: func() error { reloads++; return errors.New("nginx: not running") },
	}
	for i, want := range []bool{true, false} {
		changed, err := s.Once(context.Background())
		if err != nil || changed != want {
			t.Fatalf("round %d: changed %v, %v", i, changed, err)
		}
	}
	if reloads != 1 || !strings.Contains(logs.String(), "nginx: not running") {
		t.Fatalf("%d reloads, log %q", reloads, logs.String())
	}
	if got, _ := os.ReadFile(s.KeyFile); !bytes.Equal(got, key) {
		t.Fatal("key not installed")
	}
}

func TestInstallRefusesABadPair(t *testing.T) {
	dir := t.TempDir()
	cert, _ := pair(t)
	_, otherKey := pair(t)
	certFile, keyFile := filepath.Join(dir, "le.crt"), filepath.Join(dir, "le.key")
	os.WriteFile(certFile, []byte("old"), 0o644)
	cases := map[string][2][]byte{
		"key of another certificate": {cert, otherKey},
		"empty":                      {nil, nil},
		"not PEM":                    {[]byte("x"), []byte("y")},
	}
	for name, c := range cases {
		if _, err := Install(c[0], c[1], certFile, keyFile); err == nil {
			t.Errorf("%s: installed", name)
		}
	}
	if got, _ := os.ReadFile(certFile); string(got) != "old" {
		t.Fatal("the old certificate was replaced")
	}
	if _, err := os.Stat(keyFile); err == nil {
		t.Fatal("a key was written")
	}
}

func TestFetchFailureChangesNothing(t *testing.T) {
	dir := t.TempDir()
	s := &Syncer{
		Fetch:    func(context.Context) ([]byte, []byte, error) { return nil, nil, errors.New("primary down") },
		CertFile: filepath.Join(dir, "le.crt"), KeyFile: filepath.Join(dir, "le.key"),
	}
	if changed, err := s.Once(context.Background()); changed || err == nil || !strings.Contains(err.Error(), "primary down") {
		t.Fatalf("changed %v, %v", changed, err)
	}
}
