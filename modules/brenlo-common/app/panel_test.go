package app

import (
	"bytes"
	"log"
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"strings"
	"testing"

	"brenlo.local/common/nav"
	"brenlo.local/common/web"
	"brenlo.local/common/webtest"
)

func testPanel(t *testing.T, withNav bool) (*httptest.Server, *Panel) {
	t.Helper()
	static := t.TempDir()
	if err := os.WriteFile(filepath.Join(static, "index.html"), []byte("<title>Panel</title>"), 0o644); err != nil {
		t.Fatal(err)
	}
	p := &Panel{
		Codec: webtest.Codec(t), Group: "web-admin", Static: static, Version: "1.2.3",
		Members: webtest.Members{"admin": "web-admin", "guest": "other"},
		Links:   []nav.Link{{ID: "main-admin", URL: "https://node.example/main/"}},
	}
	h := p.Handler(Routes{Module: "wg-admin", Port: "wg-admin", Nav: withNav, API: func(api *http.ServeMux) {
		api.Handle("/api/own", Get(func(w http.ResponseWriter, r *http.Request) {
			web.WriteJSON(w, http.StatusOK, map[string]string{"user": User(r)})
		}))
	}})
	srv := httptest.NewServer(web.Standard(h))
	t.Cleanup(srv.Close)
	return srv, p
}

func TestPanelRoutes(t *testing.T) {
	srv, p := testPanel(t, true)
	webtest.Check(t, srv.URL, p.Codec, []webtest.Case{
		webtest.Get("/api/health", "").Want(200, `"status":"ok"`),
		webtest.Get("/api/version", "").Want(401, "login required"),
		webtest.Get("/api/own", "").Want(401, "login required"),
		webtest.Get("/api/own", "guest").Want(403, "not in group web-admin"),
		webtest.Get("/api/version", "admin").Want(200, `"module":"wg-admin","version":"1.2.3"`),
		webtest.Get("/api/session", "admin").Want(200, `"user":"admin"`),
		webtest.Get("/api/nav", "admin").Want(200, `"url":"https://node.example/main/"`),
		webtest.Get("/api/own", "admin").Want(200, `{"user":"admin"}`),
		webtest.Request{Method: "POST", Path: "/api/own", User: "admin", Header: []string{"Content-Type", "application/json"}}.Want(405, ""),
		webtest.Get("/api/nothing", "admin").Want(404, "not found"),
		webtest.Get("/", "admin").Want(200, "<title>Panel"),
		webtest.Get("/static/brenlo.js", "admin").Want(200, "function renderNav"),
		webtest.Get("/static/brenlo.css", "").Want(303, ""),
	})
	a := webtest.Do(t, srv.URL, p.Codec, webtest.Get("/", ""))
	if a.Status != 303 || a.Header.Get("Location") != "/auth/?next=%2Fwg-admin%2F" {
		t.Fatalf("page without a session: %d to %q", a.Status, a.Header.Get("Location"))
	}
}

func TestPanelWithoutNav(t *testing.T) {
	srv, p := testPanel(t, false)
	webtest.Check(t, srv.URL, p.Codec, []webtest.Case{webtest.Request{Path: "/api/nav", User: "admin"}.Want(404, "not found")})
}

func TestLogf(t *testing.T) {
	var buf bytes.Buffer
	p := &Panel{Log: log.New(&buf, "", 0)}
	p.Logf("x=%d", 1)
	if strings.TrimSpace(buf.String()) != "x=1" {
		t.Fatalf("log %q", buf.String())
	}
}
