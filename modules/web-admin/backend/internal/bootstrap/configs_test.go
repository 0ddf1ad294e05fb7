package bootstrap

import (
	"context"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"

	"brenlo.local/web-admin/internal/store"
)

// SampleFile is the installer's file as it writes it: an L3 uplink and a port forward.
const SampleFile = `{
  "kind": "web-admin",
  "version": 1,
  "exported_at": "2026-12-16T03:00:00+03:00",
  "source": "installer",
  "contains_secrets": true,
  "configs": [
    {
      "name": "L3 wg up!",
      "type": "vless_l3",
      "local_host": "",
      "local_port": 0,
      "remote_host": "",
      "remote_port": 0,
      "protocol": "tcp",
      "mode": "l3_uplink",
      "interface_name": "wg up!",
      "mtu": 1280,
      "dns_resolver_ip": "1.1.1.1",
      "dns_resolver_auto": false,
      "enabled": true,
      "settings": {
        "bootstrap_id": "installer-wg-up-",
        "host": "",
        "mode": "packet-up",
        "path": "/",
        "server_address": "vless.example",
        "server_port": 443,
        "tls_enabled": true,
        "tls_server_name": "vless.example",
        "transport": "xhttp",
        "tun_address": "172.19.0.2/30",
        "user_id": "6f1c2d9e-0000-4000-8000-123456789abc"
      }
    },
    {
      "name": "<b>forward</b>'); DROP TABLE configs; --",
      "type": "trojan_port_forward",
      "local_host": "127.0.0.1",
      "local_port": 8443,
      "remote_host": "127.0.0.1",
      "remote_port": 443,
      "protocol": "tcp",
      "mode": "port_forward",
      "interface_name": "",
      "mtu": 0,
      "dns_resolver_auto": false,
      "enabled": true,
      "settings": {
        "host": "",
        "network": "ws",
        "password": "s3cret-'pass\"word",
        "server_address": "trojan.example",
        "server_port": 443,
        "tls_server_name": "",
        "transport": "ws",
        "ws_path": "/app-ip"
      }
    }
  ]
}`

type node struct {
	db, file string
	logs     []string
}

func newNode(t *testing.T) *node {
	t.Helper()
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("sqlite3 is not installed")
	}
	dir := t.TempDir()
	return &node{db: filepath.Join(dir, "web-admin.db"), file: filepath.Join(dir, "bootstrap-configs.json")}
}

// start is one start of the panel: open the database and run the import.
func (n *node) start(t *testing.T) []store.Config {
	t.Helper()
	ctx := context.Background()
	st, err := store.Open(ctx, n.db)
	if err != nil {
		t.Fatal(err)
	}
	if err := Import(ctx, st, n.file, func(f string, a ...any) { n.logs = append(n.logs, f) }); err != nil {
		t.Fatal(err)
	}
	configs, err := st.Configs(ctx)
	if err != nil {
		t.Fatal(err)
	}
	return configs
}

func (n *node) write(t *testing.T, text string) {
	t.Helper()
	if err := os.WriteFile(n.file, []byte(text), 0o640); err != nil {
		t.Fatal(err)
	}
}

func TestImportOnce(t *testing.T) {
	n := newNode(t)
	if got := n.start(t); len(got) != 0 {
		t.Fatalf("configurations without a file: %+v", got)
	}
	n.write(t, SampleFile)
	got := n.start(t)
	if len(got) != 2 {
		t.Fatalf("imported %+v", got)
	}
	first, second := got[0], got[1]
	if first.Name != "L3 wg up!" || first.Type != "vless_l3" || first.Mode != "l3_uplink" || !first.Enabled || first.Source != "installer" ||
		!strings.Contains(string(first.Item), `"user_id":"6f1c2d9e-0000-4000-8000-123456789abc"`) {
		t.Fatalf("first %+v %s", first, first.Item)
	}
	if second.Name != "<b>forward</b>'); DROP TABLE configs; --" || !strings.Contains(string(second.Item), `"password":"s3cret-'pass\"word"`) {
		t.Fatalf("second %+v %s", second, second.Item)
	}
	// Later starts leave the database as it is, whatever the file says now.
	n.write(t, strings.Replace(SampleFile, "L3 wg up!", "changed", 1))
	if again := n.start(t); len(again) != 2 || again[0].Name != "L3 wg up!" {
		t.Fatalf("a second start imported again: %+v", again)
	}
}

func TestBrokenFilesAreNotRecorded(t *testing.T) {
	cases := map[string]string{
		"not JSON":       "{",
		"wrong kind":     `{"kind":"wg-admin","version":1,"tunnels":null}`,
		"wrong version":  `{"kind":"web-admin","version":2,"configs":[]}`,
		"bad entry type": `{"kind":"web-admin","version":1,"configs":[{"name":5}]}`,
	}
	for name, text := range cases {
		t.Run(name, func(t *testing.T) {
			n := newNode(t)
			n.write(t, text)
			if got := n.start(t); len(got) != 0 || len(n.logs) == 0 {
				t.Fatalf("imported %+v, logs %q", got, n.logs)
			}
			// Once the file is right, the import still happens.
			n.write(t, SampleFile)
			if got := n.start(t); len(got) != 2 {
				t.Fatalf("after the repair: %+v", got)
			}
		})
	}
}
