package panel

import (
	"bytes"
	"context"
	"encoding/json"
	"errors"
	"log"
	"net/http"
	"net/http/httptest"
	"reflect"
	"strings"
	"sync"
	"testing"
	"time"

	"brenlo.local/common/app"
	"brenlo.local/common/nav"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/common/webtest"
	"brenlo.local/server-admin/internal/services"
)

// fakeSystemctl: every unit is active, restarting stunnel fails; calls are recorded.
type fakeSystemctl struct {
	mu    sync.Mutex
	calls []string
}

func (f *fakeSystemctl) Run(ctx context.Context, args ...string) (string, string, error) {
	f.mu.Lock()
	f.calls = append(f.calls, strings.Join(args, " "))
	f.mu.Unlock()
	switch {
	case args[0] == "is-active":
		return "active\n", "", nil
	case args[0] == "is-enabled":
		return "enabled\n", "", nil
	case args[0] == "restart" && args[2] == "stunnel4.service":
		return "", "Job for stunnel4.service failed because the control process exited with error code.\n", errors.New("exit status 1")
	}
	return "", "", nil
}

func (f *fakeSystemctl) restarts() []string {
	f.mu.Lock()
	defer f.mu.Unlock()
	var out []string
	for _, c := range f.calls {
		if strings.HasPrefix(c, "restart ") {
			out = append(out, c)
		}
	}
	return out
}

type fixture struct {
	srv       *httptest.Server
	codec     *session.Codec
	systemctl *fakeSystemctl
	logs      *bytes.Buffer
}

func newFixture(t *testing.T) *fixture {
	t.Helper()
	codec := webtest.Codec(t)
	f := &fixture{codec: codec, systemctl: &fakeSystemctl{}, logs: &bytes.Buffer{}}
	s := &Server{
		Panel: app.Panel{Codec: codec, Group: "web-admin", Members: webtest.Members{"admin": "web-admin"},
			Static: "../../../frontend", Version: "1.0.0", Log: log.New(f.logs, "", 0),
			Links: []nav.Link{{ID: "main-admin", URL: "https://node.example/main/"}}},
		Services: services.Manager{Systemctl: f.systemctl, Units: services.Catalog,
			QueryTimeout: time.Second, RestartTimeout: time.Second},
	}
	f.srv = httptest.NewServer(web.Standard(s.Routes()))
	t.Cleanup(f.srv.Close)
	return f
}

func (f *fixture) do(t *testing.T, method, path, user, contentType string, header ...string) (int, http.Header, []byte) {
	t.Helper()
	if contentType != "" {
		header = append([]string{"Content-Type", contentType}, header...)
	}
	a := webtest.Do(t, f.srv.URL, f.codec, webtest.Request{Method: method, Path: path, User: user, Body: "{}", Header: header})
	return a.Status, a.Header, []byte(a.Body)
}

func TestGuardedRoutes(t *testing.T) {
	f := newFixture(t)
	cases := []struct {
		method, path, user string
		status             int
		bodyHas            string
	}{
		{"GET", "/api/health", "", 200, `"status":"ok"`},
		{"GET", "/api/services", "", 401, "login required"},
		{"POST", "/api/services/xray@vless.service/restart", "", 401, "login required"},
		{"GET", "/api/version", "", 401, ""},
		{"GET", "/", "", 303, ""},
		{"GET", "/api/services", "guest", 403, "not in group web-admin"},
		{"POST", "/api/services/xray@vless.service/restart", "guest", 403, ""},
		{"GET", "/", "guest", 403, "не входит в группу web-admin"},
		{"GET", "/", "admin", 200, "VPN-сервер"},
		{"GET", "/app.js", "admin", 200, "textContent"},
		{"GET", "/api/version", "admin", 200, `"module":"server-admin","version":"1.0.0"`},
		{"GET", "/api/session", "admin", 200, `"user":"admin"`},
		{"GET", "/api/nav", "admin", 200, `"url":"https://node.example/main/"`},
		{"GET", "/api/nothing", "admin", 404, "not found"},
		{"DELETE", "/api/services", "admin", 405, ""},
	}
	for _, tc := range cases {
		status, header, body := f.do(t, tc.method, tc.path, tc.user, "application/json")
		if status != tc.status || !strings.Contains(string(body), tc.bodyHas) {
			t.Errorf("%s %s as %q: %d %q, want %d with %q", tc.method, tc.path, tc.user, status, body, tc.status, tc.bodyHas)
		}
		if status == 303 && header.Get("Location") != "/auth/?next=%2Fserver-admin%2F" {
			t.Errorf("%s: redirected to %q", tc.path, header.Get("Location"))
		}
	}
	if r := f.systemctl.restarts(); len(r) != 0 {
		t.Fatalf("refused requests restarted %q", r)
	}
}

func TestServiceList(t *testing.T) {
	f := newFixture(t)
	status, _, body := f.do(t, "GET", "/api/services", "admin", "")
	var got struct{ Services []services.State }
	if err := json.Unmarshal(body, &got); err != nil || status != 200 {
		t.Fatalf("%d %s %v", status, body, err)
	}
	if len(got.Services) != len(services.Catalog) {
		t.Fatalf("%d services, want the catalog's %d", len(got.Services), len(services.Catalog))
	}
	for i, st := range got.Services {
		if st.Name != services.Catalog[i].Name || st.Active != "active" || st.Enabled != "enabled" {
			t.Errorf("service %d: %+v", i, st)
		}
	}
	if !strings.Contains(string(body), `"unit":"wg-quick@wg0.service"`) {
		t.Errorf("answer lacks the unit names: %s", body)
	}
}

func TestRestartThroughAPI(t *testing.T) {
	cases := []struct {
		name, method, path, contentType string
		header                          []string
		status                          int
		restarted                       []string
	}{
		{"unit of the list", "POST", "/api/services/xray@vless.service/restart", "application/json", nil, 200,
			[]string{"restart -- xray@vless.service"}},
		{"escaped name of a listed unit", "POST", "/api/services/wg-quick%40wg0.service/restart", "application/json", nil, 200,
			[]string{"restart -- wg-quick@wg0.service"}},
		{"restart fails", "POST", "/api/services/stunnel4.service/restart", "application/json", nil, 502,
			[]string{"restart -- stunnel4.service"}},
		{"unknown unit", "POST", "/api/services/ssh.service/restart", "application/json", nil, 404, nil},
		{"text smuggled into the name", "POST", "/api/services/xray@vless.service;reboot/restart", "application/json", nil, 404, nil},
		{"name as an option", "POST", "/api/services/--no-block/restart", "application/json", nil, 404, nil},
		// The mux sends the client to the cleaned path, which is no API path.
		{"path into another folder", "POST", "/api/services/..%2f..%2fssh.service/restart", "application/json", nil, 301, nil},
		{"other action", "POST", "/api/services/xray@vless.service/stop", "application/json", nil, 404, nil},
		{"GET is not a restart", "GET", "/api/services/xray@vless.service/restart", "", nil, 405, nil},
		{"plain form refused", "POST", "/api/services/xray@vless.service/restart", "application/x-www-form-urlencoded", nil, 415, nil},
		{"cross-site request refused", "POST", "/api/services/xray@vless.service/restart", "application/json",
			[]string{"Origin", "https://evil.example"}, 403, nil},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			f := newFixture(t)
			status, _, body := f.do(t, tc.method, tc.path, "admin", tc.contentType, tc.header...)
			if status != tc.status {
				t.Fatalf("status %d %s, want %d", status, body, tc.status)
			}
			if got := f.systemctl.restarts(); !reflect.DeepEqual(got, tc.restarted) {
				t.Fatalf("restarts %q, want %q", got, tc.restarted)
			}
			switch status {
			case 200:
				if !strings.Contains(string(body), `"active":"active"`) || !strings.Contains(f.logs.String(), `"admin" restarted`) {
					t.Fatalf("answer %s, log %s", body, f.logs)
				}
			case 502:
				if !strings.Contains(string(body), "control process exited") {
					t.Fatalf("answer %s lacks systemd's message", body)
				}
			}
		})
	}
}
