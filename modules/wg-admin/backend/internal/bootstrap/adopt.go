package bootstrap

import (
	"bytes"
	"errors"
	"fmt"
	"os"
	"os/exec"
	"path/filepath"
	"sort"
	"strings"

	"brenlo.local/wg-admin/internal/store"
	"brenlo.local/wg-admin/internal/wgconf"
)

// ServerFile finds the server's configuration in dir: wg0.conf, or else the first
// *.conf by name. ok is false when there is none.
func ServerFile(dir string) (path string, ok bool) {
	first := filepath.Join(dir, "wg0.conf")
	if _, err := os.Stat(first); err == nil {
		return first, true
	}
	matches, _ := filepath.Glob(filepath.Join(dir, "*.conf"))
	sort.Strings(matches)
	if len(matches) == 0 {
		return "", false
	}
	return matches[0], true
}

// ReadServer reads the server file into what the store keeps, and the server's
// private key (only to derive the public key: it is never stored).
func ReadServer(path string) (store.Server, []store.Peer, string, error) {
	f, err := os.Open(path)
	if err != nil {
		return store.Server{}, nil, "", err
	}
	defer f.Close()
	conf, err := wgconf.Parse(f)
	if err != nil {
		return store.Server{}, nil, "", fmt.Errorf("%s: %w", path, err)
	}
	srv := store.Server{Interface: strings.TrimSuffix(filepath.Base(path), ".conf"), Address: CleanText(conf.Address), ListenPort: conf.ListenPort}
	peers := make([]store.Peer, 0, len(conf.Peers))
	for _, p := range conf.Peers {
		peers = append(peers, store.Peer{Name: CleanText(p.Name), PublicKey: p.PublicKey, Address: p.Address, Keepalive: p.Keepalive})
	}
	return srv, peers, conf.PrivateKey, nil
}

// PublicKey derives the server's public key from its private key with derive,
// and checks what comes back.
func PublicKey(private string, derive func(string) (string, error)) (string, error) {
	if !wgconf.ValidKey(private) {
		return "", errors.New("the server file has no valid PrivateKey")
	}
	public, err := derive(private)
	if err != nil {
		return "", err
	}
	if !wgconf.ValidKey(public) {
		return "", errors.New("the derived public key is not a key")
	}
	return public, nil
}

// WGPublicKey derives a public key with the node's wg tool ("wg pubkey").
func WGPublicKey(private string) (string, error) {
	cmd := exec.Command("wg", "pubkey")
	cmd.Stdin = strings.NewReader(private + "\n")
	var stderr bytes.Buffer
	cmd.Stderr = &stderr
	out, err := cmd.Output()
	if err != nil {
		return "", fmt.Errorf("wg pubkey: %v %s", err, strings.TrimSpace(stderr.String()))
	}
	return strings.TrimSpace(string(out)), nil
}
