package panel

import (
	"context"
	"encoding/json"
	"net/http"
	"net/http/httptest"
	"os/exec"
	"path/filepath"
	"reflect"
	"strings"
	"testing"

	"brenlo.local/common/app"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/common/webtest"
	"brenlo.local/web-admin/internal/store"
)

const hostile = `<img src=x onerror=alert(1)>'); DROP TABLE configs; --`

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
	st, err := store.Open(ctx, filepath.Join(t.TempDir(), "web-admin.db"))
	if err != nil {
		t.Fatal(err)
	}
	items := []string{
		`{"name":"x","type":"trojan_port_forward","local_host":"127.0.0.1","local_port":8443,"remote_host":"127.0.0.1","remote_port":443,` +
			`"protocol":"tcp","mode":"port_forward","enabled":true,"settings":{"password":"hunter2-secret","server_address":"trojan.example","server_port":443,"tls_server_name":""}}`,
		`{"name":"y","type":"hysteria_l3","mode":"l3_uplink","interface_name":"hy0","mtu":1280,"enabled":false,` +
			`"settings":{"server":"hy.example:443","auth_password":"auth-secret","obfs_password":"","tls_sni":"hy.example"}}`,
	}
	err = st.ImportConfigs(ctx, []store.Config{
		{Name: hostile, Type: "trojan_port_forward", Mode: "port_forward", Enabled: true, Item: json.RawMessage(items[0])},
		{Name: "hysteria", Type: "hysteria_l3", Mode: "l3_uplink", Enabled: false, Item: json.RawMessage(items[1])},
	})
	if err != nil {
		t.Fatal(err)
	}
	codec := webtest.Codec(t)
	s := &Server{Panel: app.Panel{Codec: codec, Group: "web-admin", Members: webtest.Members{"admin": "web-admin"}, Static: "../../../frontend", Version: "1.0.0"}, Store: st}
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
		webtest.Get("/api/configs", "").Want(401, "login required"),
		webtest.Get("/api/nav", "").Want(401, "login required"),
		webtest.Get("/", "").Want(303, ""),
		webtest.Get("/api/configs", "outsider").Want(403, "not in group web-admin"),
		webtest.Get("/api/version", "admin").Want(200, `"module":"web-admin","version":"1.0.0"`),
		webtest.Get("/api/session", "admin").Want(200, `"user":"admin"`),
		webtest.Get("/api/nav", "admin").Want(200, `"links":[]`),
		webtest.Get("/", "admin").Want(200, "<title>Туннели"),
		webtest.Get("/app.js", "admin").Want(200, "textContent"),
		webtest.Get("/api/nothing", "admin").Want(404, "not found"),
	})
	if _, header, _ := f.get(t, "/", ""); header.Get("Location") != "/auth/?next=%2Fweb-admin%2F" {
		t.Errorf("a page without a session is sent to %q", header.Get("Location"))
	}
}

func TestConfigsMaskedAndData(t *testing.T) {
	f := newFixture(t)
	status, _, body := f.get(t, "/api/configs", "admin")
	if status != 200 {
		t.Fatalf("%d %s", status, body)
	}
	for _, secret := range []string{"hunter2-secret", "auth-secret"} {
		if strings.Contains(body, secret) {
			t.Fatalf("secret %q in the answer: %s", secret, body)
		}
	}
	var got struct{ Configs []configView }
	if err := json.Unmarshal([]byte(body), &got); err != nil || len(got.Configs) != 2 {
		t.Fatalf("%v %s", err, body)
	}
	forward, hy := got.Configs[0], got.Configs[1]
	if forward.ID != 1 || forward.Name != hostile || forward.Type != "trojan_port_forward" || !forward.Enabled || forward.LocalPort != 8443 ||
		forward.Settings["password"] != Masked || forward.Settings["server_address"] != "trojan.example" || forward.Settings["server_port"] != float64(443) {
		t.Fatalf("forward %+v", forward)
	}
	if hy.Enabled || hy.InterfaceName != "hy0" || hy.MTU != 1280 || hy.Settings["auth_password"] != Masked || hy.Settings["obfs_password"] != "" ||
		hy.Settings["tls_sni"] != "hy.example" {
		t.Fatalf("hysteria %+v", hy)
	}
}

func TestMaskSettings(t *testing.T) {
	in := map[string]any{
		"password": "p", "auth_password": "a", "obfs_password": "", "user_id": "uuid-value", "private_key": "k",
		"API_Token": "t", "psk": 7.0, "server": "s.example", "server_port": 443.0, "tls_enabled": true, "host": "",
		"nested": map[string]any{"secret": "x", "plain": "y"}, "list": []any{map[string]any{"pass_key": "z"}, "kept"},
		"keys": []any{"one", "two"}, "nothing": nil,
	}
	want := map[string]any{
		"password": Masked, "auth_password": Masked, "obfs_password": "", "user_id": Masked, "private_key": Masked,
		"API_Token": Masked, "psk": Masked, "server": "s.example", "server_port": 443.0, "tls_enabled": true, "host": "",
		"nested": map[string]any{"secret": Masked, "plain": "y"}, "list": []any{map[string]any{"pass_key": Masked}, "kept"},
		"keys": []any{Masked, Masked}, "nothing": nil,
	}
	if got := MaskSettings(in); !reflect.DeepEqual(got, want) {
		t.Fatalf("got  %v\nwant %v", got, want)
	}
	if in["password"] != "p" {
		t.Fatal("the input was changed")
	}
}
