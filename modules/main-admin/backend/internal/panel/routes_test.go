package panel

import (
	"bytes"
	"context"
	"encoding/json"
	"log"
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"

	"brenlo.local/common/app"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/common/webtest"
	"brenlo.local/main-admin/internal/components"
	"brenlo.local/main-admin/internal/updates"
)

type fixture struct {
	srv   *httptest.Server
	codec *session.Codec
	logs  *bytes.Buffer
}

func newFixture(t *testing.T) *fixture {
	t.Helper()
	codec := webtest.Codec(t)
	dir := t.TempDir()
	updater := filepath.Join(dir, "brenlo-update.sh")
	os.WriteFile(updater, []byte("#!/bin/sh\necho \"updating $2 to $3\"\n[ \"$3\" != 6.6.6 ]\n"), 0o755)
	updateLog := filepath.Join(dir, "brenlo-update.log")
	os.WriteFile(updateLog, []byte("=== ОБНОВЛЕНИЕ web-admin → 1.2.3 ===\n"), 0o644)
	os.MkdirAll(filepath.Join(dir, "opt/web-admin"), 0o755)
	os.WriteFile(filepath.Join(dir, "opt/web-admin/web-admin-backend"), nil, 0o755)
	os.WriteFile(filepath.Join(dir, "opt/web-admin/VERSION"), []byte("1.2.0\n"), 0o644)

	catalog := components.Catalog("/opt/firewall-sync/firewall-sync.sh", "/opt/brenlo-update/brenlo-update.sh")
	logs := &bytes.Buffer{}
	s := &Server{
		Panel: app.Panel{Codec: codec, Group: "web-admin", Members: webtest.Members{"admin": "web-admin"},
			Static: "../../../frontend", Version: "1.0.0", Log: log.New(logs, "", 0)},
		Components: components.Inspector{Root: dir, Entries: catalog, States: func(ctx context.Context, units []string) map[string]string {
			return map[string]string{"web-admin.service": "active"}
		}},
		Updates: updates.NewManager(updates.Config{Updater: updater, SystemdRun: "/nonexistent/systemd-run", Self: "main-admin",
			Modules: components.UpdatableIDs(catalog), Timeout: 10 * time.Second, Env: []string{"PATH=/usr/bin:/bin"}}),
		UpdateLog: updateLog,
	}
	f := &fixture{srv: httptest.NewServer(web.Standard(s.Routes())), codec: codec, logs: logs}
	t.Cleanup(f.srv.Close)
	return f
}

func (f *fixture) do(t *testing.T, method, path, contentType, body string, withCookie bool, header ...string) (int, http.Header, []byte) {
	t.Helper()
	user := ""
	if withCookie {
		user = "admin"
	}
	if contentType != "" {
		header = append([]string{"Content-Type", contentType}, header...)
	}
	a := webtest.Do(t, f.srv.URL, f.codec, webtest.Request{Method: method, Path: path, User: user, Body: body, Header: header})
	return a.Status, a.Header, []byte(a.Body)
}

func TestProtectedRoutes(t *testing.T) {
	f := newFixture(t)
	cases := []struct {
		method, path string
		cookie       bool
		status       int
		bodyHas      string
	}{
		{"GET", "/api/health", false, 200, `"status":"ok"`},
		{"GET", "/api/components", false, 401, "login required"},
		{"GET", "/api/updates", false, 401, ""},
		{"POST", "/api/updates", false, 401, ""},
		{"GET", "/api/updates/log", false, 401, ""},
		{"GET", "/api/version", false, 401, ""},
		{"GET", "/", false, 303, ""},
		{"GET", "/app.js", false, 303, ""},
		{"GET", "/", true, 200, "Панель управления узлом"},
		{"GET", "/app.js", true, 200, "textContent"},
		{"GET", "/api/version", true, 200, `"version":"1.0.0"`},
		{"GET", "/api/session", true, 200, `"user":"admin"`},
		{"GET", "/api/nothing", true, 404, "not found"},
		{"GET", "/api/updates/unknown-id", true, 404, ""},
		{"GET", "/api/updates/log", true, 200, "ОБНОВЛЕНИЕ web-admin"},
	}
	for _, tc := range cases {
		status, header, body := f.do(t, tc.method, tc.path, "application/json", "{}", tc.cookie, "X-Real-IP", "198.51.100.3")
		if status != tc.status || !strings.Contains(string(body), tc.bodyHas) {
			t.Errorf("%s %s (cookie %v): %d %q, want %d with %q", tc.method, tc.path, tc.cookie, status, body, tc.status, tc.bodyHas)
		}
		if status == 303 && header.Get("Location") != "/auth/?next=%2Fmain%2F" {
			t.Errorf("%s: redirected to %q", tc.path, header.Get("Location"))
		}
	}
}

func TestComponents(t *testing.T) {
	f := newFixture(t)
	status, _, body := f.do(t, "GET", "/api/components", "", "", true)
	var got struct {
		Hostname   string              `json:"hostname"`
		Components []components.Status `json:"components"`
	}
	if err := json.Unmarshal(body, &got); err != nil || status != 200 {
		t.Fatalf("%d %s %v", status, body, err)
	}
	host, _ := os.Hostname()
	if got.Hostname != host || len(got.Components) != 9 {
		t.Fatalf("hostname %q, %d components", got.Hostname, len(got.Components))
	}
	var raw struct {
		Components []map[string]any `json:"components"`
	}
	json.Unmarshal(body, &raw)
	entry := raw.Components[2]
	if entry["id"] != "web-admin" || entry["installed"] != true || entry["version"] != "1.2.0" || entry["state"] != "active" ||
		entry["path"] != "/web-admin/" || entry["updatable"] != true || entry["unit"] != "web-admin.service" {
		t.Fatalf("web-admin entry %v", entry)
	}
	if _, leaked := entry["Root"]; leaked {
		t.Fatalf("internal paths in the answer: %v", entry)
	}
}

func TestUpdateThroughAPI(t *testing.T) {
	f := newFixture(t)
	cases := []struct {
		name, contentType, body string
		header                  []string
		status                  int
		wantState               string
		wantExit                int
	}{
		{"update succeeds", "application/json", `{"action":"apply","module":"web-admin","version":"1.2.3"}`, nil, 202, "succeeded", 0},
		{"update fails", "application/json", `{"action":"apply","module":"web-admin","version":"6.6.6"}`, nil, 202, "failed", 1},
		{"form post refused", "application/x-www-form-urlencoded", "action=apply", nil, 415, "", 0},
		{"cross-site post refused", "application/json", `{"action":"prepare-deps"}`, []string{"Origin", "https://evil.example"}, 403, "", 0},
		{"unknown module", "application/json", `{"action":"apply","module":"sshd","version":"1.0"}`, nil, 400, "", 0},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			status, _, body := f.do(t, "POST", "/api/updates", tc.contentType, tc.body, true, tc.header...)
			if status != tc.status {
				t.Fatalf("status %d %s, want %d", status, body, tc.status)
			}
			if status != 202 {
				return
			}
			var job updates.Job
			json.Unmarshal(body, &job)
			deadline := time.Now().Add(10 * time.Second)
			for job.State == updates.StateRunning && time.Now().Before(deadline) {
				time.Sleep(20 * time.Millisecond)
				_, _, body = f.do(t, "GET", "/api/updates/"+job.ID, "", "", true)
				json.Unmarshal(body, &job)
			}
			if job.State != tc.wantState || job.ExitCode == nil || *job.ExitCode != tc.wantExit || job.User != "admin" ||
				!strings.Contains(job.Output, "updating web-admin to") {
				t.Fatalf("job %+v", job)
			}
		})
	}
	if !strings.Contains(f.logs.String(), `[UPDATE] "admin" started job`) {
		t.Errorf("update start not logged: %s", f.logs)
	}
	_, _, body := f.do(t, "GET", "/api/updates", "", "", true)
	var list struct{ Jobs []updates.Job }
	if json.Unmarshal(body, &list); len(list.Jobs) != 2 {
		t.Fatalf("job list %s", body)
	}
}
