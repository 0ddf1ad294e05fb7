package panel

import (
	"context"
	"encoding/json"
	"net/http"
	"net/http/httptest"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"

	"brenlo.local/common/app"
	"brenlo.local/common/nav"
	"brenlo.local/common/session"
	"brenlo.local/common/settings"
	"brenlo.local/common/web"
	"brenlo.local/common/webtest"
	"brenlo.local/wg-admin/internal/store"
)

const (
	keyServer = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA="
	keyA      = "YEocP0e2o1WT5GlvBvQzVF7h6ZmXF2WWoTl1oCvh1Gs="
	keyB      = "pNg3Zn3b0mUXzMuQv6J5ej8dTq3ncK1FnVx/wR4ZPTE="
	keyC      = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCA="
	hostile   = `<img src=x onerror=alert(1)>"'); DROP TABLE peers; --` + "\n[Peer]"
)

type fixture struct {
	srv   *httptest.Server
	codec *session.Codec
}

func newFixture(t *testing.T) *fixture {
	t.Helper()
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("sqlite3 is not installed")
	}
	ctx := context.Background()
	st, err := store.Open(ctx, filepath.Join(t.TempDir(), "wg-admin.db"))
	if err != nil {
		t.Fatal(err)
	}
	err = st.AdoptServer(ctx, store.Server{Interface: "wg0", Address: "10.66.66.1/24", ListenPort: 51820, PublicKey: keyServer},
		[]store.Peer{{Name: hostile, PublicKey: keyA, Address: "10.66.66.2", Keepalive: 25}, {Name: "no key", PublicKey: keyB, Address: "10.66.66.3"}})
	if err != nil {
		t.Fatal(err)
	}
	if err := st.ImportSeed(ctx, []store.Peer{{PublicKey: keyA, PrivateKey: keyC, Keepalive: 21}}); err != nil {
		t.Fatal(err)
	}
	uplink := `{"name":"L3 wg up!","interface_name":"wg up!","enabled":true,"external_unit":"webadmin-installer-wg-up-.service"}`
	if err := st.ImportUplinks(ctx, []store.Uplink{{Name: "L3 wg up!", InterfaceName: "wg up!", Enabled: true, Item: json.RawMessage(uplink)}}); err != nil {
		t.Fatal(err)
	}
	codec := webtest.Codec(t)
	s := &Server{
		Panel: app.Panel{Codec: codec, Group: "web-admin", Members: webtest.Members{"admin": "web-admin"},
			Static: "../../../frontend", Version: "1.0.0",
			Links: nav.FromSettings(settings.FromMap(map[string]string{"MAIN_ADMIN_URL": "https://node.example:443/main/"}))},
		Store: st, EndpointHost: "vpn.example",
	}
	f := &fixture{srv: httptest.NewServer(web.Standard(s.Routes())), codec: codec}
	t.Cleanup(f.srv.Close)
	return f
}

func (f *fixture) get(t *testing.T, path, user string) (int, http.Header, string) {
	t.Helper()
	a := webtest.Do(t, f.srv.URL, f.codec, webtest.Request{Path: path, User: user})
	return a.Status, a.Header, a.Body
}

func TestGuardedRoutes(t *testing.T) {
	f := newFixture(t)
	webtest.Check(t, f.srv.URL, f.codec, []webtest.Case{
		webtest.Get("/api/health", "").Want(200, `"status":"ok"`),
		webtest.Get("/api/version", "").Want(401, "login required"),
		webtest.Get("/api/session", "").Want(401, "login required"),
		webtest.Get("/api/peers", "").Want(401, "login required"),
		webtest.Get("/api/peers/1/config", "").Want(401, "login required"),
		webtest.Get("/api/uplinks", "").Want(401, "login required"),
		webtest.Get("/api/nav", "").Want(401, "login required"),
		webtest.Get("/", "").Want(303, ""),
		webtest.Get("/api/peers", "outsider").Want(403, "not in group web-admin"),
		webtest.Get("/api/version", "admin").Want(200, `"module":"wg-admin","version":"1.0.0"`),
		webtest.Get("/api/session", "admin").Want(200, `"user":"admin"`),
		webtest.Get("/api/nav", "admin").Want(200, `"url":"https://node.example:443/main/"`),
		webtest.Get("/api/uplinks", "admin").Want(200, `"external_unit":"webadmin-installer-wg-up-.service"`),
		webtest.Get("/", "admin").Want(200, "<title>WireGuard"),
		webtest.Get("/app.js", "admin").Want(200, "textContent"),
		webtest.Get("/api/peers/2/config", "admin").Want(404, "закрытый ключ"),
		webtest.Get("/api/peers/99/config", "admin").Want(404, ""),
		webtest.Get("/api/peers/1", "admin").Want(404, "not found"),
		webtest.Get("/api/peers/x/config", "admin").Want(404, "not found"),
		webtest.Get("/api/nothing", "admin").Want(404, "not found"),
	})
	if _, header, _ := f.get(t, "/", ""); header.Get("Location") != "/auth/?next=%2Fwg-admin%2F" {
		t.Errorf("a page without a session is sent to %q", header.Get("Location"))
	}
}

func TestPeersAreData(t *testing.T) {
	f := newFixture(t)
	status, header, body := f.get(t, "/api/peers", "admin")
	if status != 200 || header.Get("Content-Type") != "application/json" {
		t.Fatalf("%d %s", status, body)
	}
	var got struct {
		Server map[string]any   `json:"server"`
		Peers  []map[string]any `json:"peers"`
	}
	if err := json.Unmarshal([]byte(body), &got); err != nil {
		t.Fatal(err)
	}
	if got.Server["listen_port"] != float64(51820) || len(got.Peers) != 2 {
		t.Fatalf("answer %s", body)
	}
	first := got.Peers[0]
	if first["name"] != hostile || first["address"] != "10.66.66.2" || first["public_key"] != keyA || first["has_config"] != true {
		t.Fatalf("first peer %v", first)
	}
	if got.Peers[1]["has_config"] != false {
		t.Fatalf("a peer without private key offers a configuration: %v", got.Peers[1])
	}
	if strings.Contains(body, keyC) || strings.Contains(body, "<img") {
		t.Fatalf("a private key or raw markup in the answer: %s", body)
	}
}

func TestClientConfig(t *testing.T) {
	f := newFixture(t)
	status, header, body := f.get(t, "/api/peers/1/config", "admin")
	want := "[Interface]\nPrivateKey = " + keyC + "\nAddress = 10.66.66.2/32\n\n[Peer]\nPublicKey = " + keyServer +
		"\nEndpoint = vpn.example:51820\nAllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 21\n"
	if status != 200 || body != want {
		t.Fatalf("%d %q", status, body)
	}
	if got := header.Get("Content-Disposition"); got != `attachment; filename="img-src-x-onerror-alert-1-DROP-TABLE-pee.conf"` {
		t.Fatalf("Content-Disposition %q", got)
	}
	if header.Get("Cache-Control") != "no-store" || !strings.HasPrefix(header.Get("Content-Type"), "text/plain") {
		t.Fatalf("headers %v", header)
	}
}
