package bootstrap

import (
	"context"
	"errors"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"

	"brenlo.local/wg-admin/internal/store"
)

const (
	keyServer = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
	keyPublic = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA="
	keyA      = "YEocP0e2o1WT5GlvBvQzVF7h6ZmXF2WWoTl1oCvh1Gs="
	keyB      = "pNg3Zn3b0mUXzMuQv6J5ej8dTq3ncK1FnVx/wR4ZPTE="
	keyC      = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCA="
)

// serverConf is the server file as the installer writes it.
const serverConf = `[Interface]
Address = 10.66.66.1/24
ListenPort = 51820
MTU = 1420
PrivateKey = ` + keyServer + `
PostUp = iptables -t nat -A POSTROUTING -s 10.66.66.0/24 -o eth0 -j MASQUERADE

[Peer]
# laptop
PublicKey = ` + keyA + `
AllowedIPs = 10.66.66.2/32
PersistentKeepalive = 25
`

// seedPeers is the installer's peer list, as it writes it.
const seedPeers = `[
  {
    "name": "laptop'); DROP TABLE peers; --",
    "public_key": "` + keyA + `",
    "private_key": "` + keyC + `",
    "allocated_ip": "10.66.66.2",
    "persistent_keepalive": 25
  },
  {
    "name": "phone",
    "public_key": "` + keyB + `",
    "private_key": "",
    "allocated_ip": "10.66.66.3",
    "persistent_keepalive": 25
  },
  {
    "name": "broken",
    "public_key": "not a key",
    "private_key": "",
    "allocated_ip": "10.66.66.4",
    "persistent_keepalive": 25
  }
]`

const sampleUplinks = `{
  "kind": "wg-admin",
  "version": 1,
  "exported_at": "2026-12-16T00:00:00Z",
  "source": "installer",
  "contains_secrets": false,
  "tunnels": [
    {
      "name": "L3 wg up!",
      "type": "external",
      "interface_name": "wg up!",
      "allowed_ips": "0.0.0.0/0",
      "table_off": true,
      "enabled": true,
      "provider": "web-admin",
      "external_id": "installer-wg-up-",
      "external_unit": "webadmin-installer-wg-up-.service",
      "dns_resolver_auto": false,
      "dns_probe_enabled": true
    }
  ]
}`

type node struct {
	dir, db string
	src     Sources
	logs    []string
}

func newNode(t *testing.T) *node {
	t.Helper()
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("sqlite3 is not installed")
	}
	dir := t.TempDir()
	n := &node{dir: dir, db: filepath.Join(dir, "lib/wg-admin.db")}
	os.MkdirAll(filepath.Join(dir, "lib"), 0o755)
	os.MkdirAll(filepath.Join(dir, "wireguard"), 0o700)
	n.src = Sources{
		WGDir:     filepath.Join(dir, "wireguard"),
		SeedPeers: SeedPathBeside(n.db),
		Uplinks:   filepath.Join(dir, "bootstrap-external-uplinks.json"),
		Derive: func(private string) (string, error) {
			if private != keyServer {
				return "", errors.New("unexpected private key")
			}
			return keyPublic, nil
		},
		Logf: func(format string, args ...any) { n.logs = append(n.logs, format) },
	}
	return n
}

func (n *node) write(t *testing.T, path, text string) {
	t.Helper()
	if err := os.WriteFile(path, []byte(text), 0o600); err != nil {
		t.Fatal(err)
	}
}

// start is one start of the panel: open the database and run the first-start steps.
func (n *node) start(t *testing.T) *store.Store {
	t.Helper()
	st, err := store.Open(context.Background(), n.db)
	if err != nil {
		t.Fatal(err)
	}
	if err := Run(context.Background(), st, n.src); err != nil {
		t.Fatal(err)
	}
	return st
}

func peersOf(t *testing.T, st *store.Store) []store.Peer {
	t.Helper()
	peers, err := st.Peers(context.Background())
	if err != nil {
		t.Fatal(err)
	}
	return peers
}

func TestFirstStartAdoptsAndImportsOnce(t *testing.T) {
	n := newNode(t)
	n.write(t, filepath.Join(n.src.WGDir, "wg0.conf"), serverConf)
	n.write(t, n.src.SeedPeers, seedPeers)
	n.write(t, n.src.Uplinks, sampleUplinks)
	st := n.start(t)
	ctx := context.Background()

	srv, ok, err := st.GetServer(ctx)
	if err != nil || !ok || srv != (store.Server{Interface: "wg0", Address: "10.66.66.1/24", ListenPort: 51820, PublicKey: keyPublic}) {
		t.Fatalf("server %+v %v %v", srv, ok, err)
	}
	want := []store.Peer{
		{ID: 1, Name: "laptop'); DROP TABLE peers; --", PublicKey: keyA, PrivateKey: keyC, Address: "10.66.66.2", Keepalive: 25, Source: "server"},
		{ID: 2, Name: "phone", PublicKey: keyB, Address: "10.66.66.3", Keepalive: 25, Source: "seed"},
	}
	if got := peersOf(t, st); len(got) != 2 || got[0] != want[0] || got[1] != want[1] {
		t.Fatalf("peers %+v\nwant %+v", got, want)
	}
	uplinks, err := st.Uplinks(ctx)
	if err != nil || len(uplinks) != 1 || uplinks[0].Name != "L3 wg up!" || uplinks[0].InterfaceName != "wg up!" || !uplinks[0].Enabled ||
		!strings.Contains(string(uplinks[0].Item), `"external_unit":"webadmin-installer-wg-up-.service"`) {
		t.Fatalf("uplinks %+v %v", uplinks, err)
	}
	if !strings.Contains(strings.Join(n.logs, "\n"), "no valid public key, skipped") {
		t.Errorf("the broken seed entry was not reported: %q", n.logs)
	}

	// The next start finds changed files and imports nothing from them.
	n.write(t, n.src.SeedPeers, strings.Replace(seedPeers, `"name": "phone"`, `"name": "renamed"`, 1))
	n.write(t, filepath.Join(n.src.WGDir, "wg0.conf"), strings.Replace(serverConf, "51820", "51999", 1))
	n.write(t, n.src.Uplinks, strings.Replace(sampleUplinks, "L3 wg up!", "other", 1))
	st = n.start(t)
	if got := peersOf(t, st); len(got) != 2 || got[1].Name != "phone" {
		t.Fatalf("a second start changed the peers: %+v", got)
	}
	if srv, _, _ := st.GetServer(ctx); srv.ListenPort != 51820 {
		t.Fatalf("a second start adopted again: %+v", srv)
	}
	if uplinks, _ := st.Uplinks(ctx); len(uplinks) != 1 || uplinks[0].Name != "L3 wg up!" {
		t.Fatalf("a second start imported uplinks again: %+v", uplinks)
	}
}

func TestStartsWithMissingOrBrokenFiles(t *testing.T) {
	n := newNode(t)
	ctx := context.Background()
	// Nothing there yet: nothing is recorded, so the files are still taken later.
	st := n.start(t)
	for _, key := range []string{store.ServerAdopted, store.SeedImported, store.UplinksImported} {
		if done, _ := st.Done(ctx, key); done {
			t.Fatalf("%s recorded without its file", key)
		}
	}
	// A broken uplinks file and a server file that cannot be parsed are skipped.
	n.write(t, n.src.Uplinks, `{"kind":"web-admin","version":1}`)
	n.write(t, filepath.Join(n.src.WGDir, "wg0.conf"), "[Peer]\nPublicKey = nope\n")
	n.write(t, n.src.SeedPeers, seedPeers)
	st = n.start(t)
	if done, _ := st.Done(ctx, store.UplinksImported); done {
		t.Fatal("a file of the wrong kind was imported")
	}
	if _, ok, _ := st.GetServer(ctx); ok {
		t.Fatal("a broken server file was adopted")
	}
	if got := peersOf(t, st); len(got) != 2 || got[0].Source != "seed" {
		t.Fatalf("seed peers %+v", got)
	}
	// Once the server file is right it is adopted, and its peers join the seed's.
	n.write(t, filepath.Join(n.src.WGDir, "wg0.conf"), serverConf)
	st = n.start(t)
	if _, ok, _ := st.GetServer(ctx); !ok {
		t.Fatal("the server was not adopted once its file was readable")
	}
	if got := peersOf(t, st); len(got) != 2 || got[0].PrivateKey != keyC {
		t.Fatalf("peers after adoption %+v", got)
	}
}

func TestPublicKey(t *testing.T) {
	derive := func(p string) (string, error) { return map[string]string{keyA: keyB, keyB: "junk"}[p], nil }
	if got, err := PublicKey(keyA, derive); err != nil || got != keyB {
		t.Fatalf("PublicKey = %q %v", got, err)
	}
	for _, private := range []string{"", "short", keyB} {
		if got, err := PublicKey(private, derive); err == nil {
			t.Errorf("PublicKey(%q) = %q, want an error", private, got)
		}
	}
}

func TestPublicKeyDerivedAtALaterStart(t *testing.T) {
	n := newNode(t)
	n.write(t, filepath.Join(n.src.WGDir, "wg0.conf"), serverConf)
	derive := n.src.Derive
	n.src.Derive = func(string) (string, error) { return "", errors.New("wg: not installed") }
	st := n.start(t)
	if srv, ok, _ := st.GetServer(context.Background()); !ok || srv.PublicKey != "" {
		t.Fatalf("server %+v adopted %v", srv, ok)
	}
	n.src.Derive = derive
	st = n.start(t)
	if srv, _, _ := st.GetServer(context.Background()); srv.PublicKey != keyPublic || srv.ListenPort != 51820 {
		t.Fatalf("server after the next start %+v", srv)
	}
}
