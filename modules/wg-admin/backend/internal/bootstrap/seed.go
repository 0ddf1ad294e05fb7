// Package bootstrap fills wg-admin's database on its first starts: it adopts the
// WireGuard server that the installer set up and imports the installer's peer
// list and external uplinks, each exactly once.
package bootstrap

import (
	"encoding/json"
	"fmt"
	"log"
	"os"
	"strings"

	"brenlo.local/wg-admin/internal/store"
	"brenlo.local/wg-admin/internal/wgconf"
)

// seedPeer is one entry of the installer's peer list.
type seedPeer struct {
	Name                string `json:"name"`
	PublicKey           string `json:"public_key"`
	PrivateKey          string `json:"private_key"`
	AllocatedIP         string `json:"allocated_ip"`
	PersistentKeepalive int    `json:"persistent_keepalive"`
}

const defaultKeepalive = 25

// ReadSeed reads the peer list. An entry without a valid public key is skipped,
// an invalid private key or address is dropped: each with a line on logf.
func ReadSeed(path string, logf func(string, ...any)) ([]store.Peer, error) {
	raw, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	var entries []seedPeer
	if err := json.Unmarshal(raw, &entries); err != nil {
		return nil, fmt.Errorf("bootstrap: %s: %w", path, err)
	}
	peers := make([]store.Peer, 0, len(entries))
	for i, e := range entries {
		if !wgconf.ValidKey(e.PublicKey) {
			logf("seed peer %d (%q): no valid public key, skipped", i+1, e.Name)
			continue
		}
		p := store.Peer{Name: CleanText(e.Name), PublicKey: e.PublicKey, Address: wgconf.HostAddress(e.AllocatedIP), Keepalive: e.PersistentKeepalive}
		if e.PrivateKey != "" && wgconf.ValidKey(e.PrivateKey) {
			p.PrivateKey = e.PrivateKey
		} else if e.PrivateKey != "" {
			logf("seed peer %d (%q): invalid private key dropped", i+1, e.Name)
		}
		if p.Address == "" && e.AllocatedIP != "" {
			logf("seed peer %d (%q): invalid address %q dropped", i+1, e.Name, e.AllocatedIP)
		}
		if p.Keepalive <= 0 || p.Keepalive > 65535 {
			p.Keepalive = defaultKeepalive
		}
		peers = append(peers, p)
	}
	return peers, nil
}

// CleanText makes a name storable: invalid UTF-8 replaced, NUL characters removed.
func CleanText(s string) string {
	return strings.ReplaceAll(strings.ToValidUTF8(s, "\uFFFD"), "\x00", "")
}

// stdLog is the default log line writer.
func stdLog(format string, args ...any) { log.Printf(format, args...) }
