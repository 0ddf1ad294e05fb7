package panel

import (
	"bytes"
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
	"brenlo.local/common/nav"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/common/webtest"
	"brenlo.local/fwadmin/internal/fwconf"
	"brenlo.local/fwadmin/internal/tool"
)

// fakeTool stands for firewall-sync.sh: it notes each call and refuses a
// configuration that opens port 9999, as the tool refuses an entry UFW rejects.
const fakeTool = `#!/bin/sh
echo "$1 $FIREWALL_SYNC_CONFIG" >>"$(dirname "$0")/calls"
if grep -q '"9999' "$FIREWALL_SYNC_CONFIG"; then
  echo "[firewall-sync] ERROR: cannot add ufw allow rule for portspec '9999'" >&2
  exit 1
fi
echo "[firewall-sync] rules applied, ufw route rules synced, ufw reloaded"
`

type fixture struct {
	srv   *httptest.Server
	codec *session.Codec
	dir   string
	conf  string
	logs  *bytes.Buffer
}

func newFixture(t *testing.T) *fixture {
	t.Helper()
	codec := webtest.Codec(t)
	dir := t.TempDir()
	conf, err := os.ReadFile("../fwconf/testdata/installer-firewall.conf")
	if err != nil {
		t.Fatal(err)
	}
	rules, err := os.ReadFile("../fwconf/testdata/sample-forward.rules")
	if err != nil {
		t.Fatal(err)
	}
	f := &fixture{codec: codec, dir: dir, conf: filepath.Join(dir, "firewall.conf"), logs: &bytes.Buffer{}}
	os.WriteFile(f.conf, conf, 0o640)
	os.WriteFile(filepath.Join(dir, "forward.rules"), rules, 0o644)
	os.WriteFile(filepath.Join(dir, "firewall-sync.sh"), []byte(fakeTool), 0o755)
	s := &Server{
		Panel: app.Panel{Codec: codec, Group: "fw-operators", Members: webtest.Members{"admin": "fw-operators"},
			Static: "../../../frontend", Version: "1.0.0", Log: log.New(f.logs, "", 0),
			Links: []nav.Link{{ID: "firewall", URL: "https://node.example/firewall/"}}},
		ConfPath: f.conf, RulesPath: filepath.Join(dir, "forward.rules"),
		Tool: tool.Tool{Script: filepath.Join(dir, "firewall-sync.sh"), Config: f.conf, Timeout: 10 * time.Second, MaxLines: 10},
	}
	f.srv = httptest.NewServer(web.Standard(s.Routes()))
	t.Cleanup(f.srv.Close)
	return f
}

func (f *fixture) do(t *testing.T, method, path, user, contentType, body string, header ...string) (int, http.Header, []byte) {
	t.Helper()
	if contentType != "" {
		header = append([]string{"Content-Type", contentType}, header...)
	}
	a := webtest.Do(t, f.srv.URL, f.codec, webtest.Request{Method: method, Path: path, User: user, Body: body, Header: header})
	return a.Status, a.Header, []byte(a.Body)
}

// calls returns the fake tool's calls so far.
func (f *fixture) calls() []string {
	data, _ := os.ReadFile(filepath.Join(f.dir, "calls"))
	return strings.Fields(strings.ReplaceAll(string(data), " ", "#"))
}

func TestGuardedRoutes(t *testing.T) {
	f := newFixture(t)
	confBefore, _ := os.ReadFile(f.conf)
	add := `{"action":"add","spec":"2222"}`
	cases := []struct {
		method, path, user, body string
		status                   int
		bodyHas                  string
	}{
		{"GET", "/api/health", "", "", 200, `"status":"ok"`},
		{"GET", "/api/rules", "", "", 401, "login required"},
		{"POST", "/api/reload", "", "{}", 401, ""},
		{"POST", "/api/ports", "", add, 401, ""},
		{"GET", "/", "", "", 303, ""},
		{"GET", "/api/rules", "guest", "", 403, "not in group fw-operators"},
		{"POST", "/api/reload", "guest", "{}", 403, ""},
		{"POST", "/api/ports", "guest", add, 403, ""},
		{"GET", "/", "guest", "", 403, "не входит в группу fw-operators"},
		{"GET", "/", "admin", "", 200, "Файрвол"},
		{"GET", "/app.js", "admin", "", 200, "textContent"},
		{"GET", "/api/version", "admin", "", 200, `"module":"fwadmin","version":"1.0.0"`},
		{"GET", "/api/session", "admin", "", 200, `"user":"admin"`},
		{"GET", "/api/nav", "admin", "", 200, `"id":"firewall"`},
		{"POST", "/api/login", "admin", "{}", 404, "not found"},
		{"GET", "/api/reload", "admin", "", 405, ""},
	}
	for _, tc := range cases {
		status, header, body := f.do(t, tc.method, tc.path, tc.user, "application/json", tc.body)
		if status != tc.status || !strings.Contains(string(body), tc.bodyHas) {
			t.Errorf("%s %s as %q: %d %q, want %d with %q", tc.method, tc.path, tc.user, status, body, tc.status, tc.bodyHas)
		}
		if status == 303 && header.Get("Location") != "/auth/?next=%2Ffirewall%2F" {
			t.Errorf("%s: redirected to %q", tc.path, header.Get("Location"))
		}
	}
	if calls := f.calls(); len(calls) != 0 {
		t.Errorf("refused requests ran the tool: %q", calls)
	}
	if after, _ := os.ReadFile(f.conf); !bytes.Equal(after, confBefore) {
		t.Error("refused requests changed firewall.conf")
	}
}

type rulesAnswer struct {
	WanIF        string               `json:"wan_if"`
	WanIP        string               `json:"wan_ip"`
	AllowedIPs   []string             `json:"allowed_ips"`
	Aliases      []fwconf.Alias       `json:"aliases"`
	Ports        []fwconf.PortEntry   `json:"ports"`
	Forward      []fwconf.ForwardRule `json:"forward"`
	ForwardError string               `json:"forward_error"`
	Error        string               `json:"error"`
}

func (f *fixture) rules(t *testing.T) (int, rulesAnswer) {
	t.Helper()
	status, _, body := f.do(t, "GET", "/api/rules", "admin", "", "")
	var a rulesAnswer
	if err := json.Unmarshal(body, &a); err != nil {
		t.Fatalf("%s: %v", body, err)
	}
	return status, a
}

func TestRules(t *testing.T) {
	f := newFixture(t)
	status, a := f.rules(t)
	if status != 200 || a.WanIF != "ens3" || a.WanIP != "203.0.113.20" || strings.Join(a.AllowedIPs, " ") != "office 192.0.2.7" ||
		len(a.Aliases) != 2 || len(a.Ports) != 4 || len(a.Forward) != 3 || a.ForwardError != "" {
		t.Fatalf("%d %+v", status, a)
	}
	if p := a.Ports[1]; p.Spec != "51820/udp@any" || p.Origin != "installer" || p.Service != "wireguard" || !p.ReadOnly {
		t.Errorf("installer entry %+v", p)
	}
	if p := a.Ports[0]; p.Origin != "manual" || p.ReadOnly {
		t.Errorf("manual entry %+v", p)
	}

	// A broken forwarding table is reported; the ports stay visible.
	os.WriteFile(filepath.Join(f.dir, "forward.rules"), []byte("WAN_IP:1:tcp:10.0.0.5:2:ALL:extra\n"), 0o644)
	if status, a = f.rules(t); status != 200 || len(a.Ports) != 4 || !strings.Contains(a.ForwardError, "forward.rules:1: expected 5 or 6 fields") {
		t.Fatalf("%d %+v", status, a)
	}
	// A broken firewall.conf is an error naming the line; nothing of it is run.
	mark := filepath.Join(f.dir, "ran")
	os.WriteFile(f.conf, []byte("WAN_IF=\"eth0\"\nWAN_IP=$(touch "+mark+")\n"), 0o640)
	if status, a = f.rules(t); status != 500 || !strings.Contains(a.Error, "firewall.conf:2: an unquoted value") {
		t.Fatalf("%d %+v", status, a)
	}
	if _, err := os.Stat(mark); err == nil {
		t.Fatal("reading firewall.conf ran a command")
	}
}

func TestReload(t *testing.T) {
	f := newFixture(t)
	status, _, body := f.do(t, "POST", "/api/reload", "admin", "application/json", "{}")
	var a struct{ Reload tool.Result }
	json.Unmarshal(body, &a)
	if status != 200 || !a.Reload.OK || len(a.Reload.Output) != 1 || !strings.Contains(a.Reload.Output[0], "rules applied") {
		t.Fatalf("%d %s", status, body)
	}
	if calls := f.calls(); len(calls) != 1 || calls[0] != "reload#"+f.conf {
		t.Fatalf("calls %q: want one reload with FIREWALL_SYNC_CONFIG set to the panel's file", calls)
	}
	if status, _, _ := f.do(t, "POST", "/api/reload", "admin", "application/json", "{}", "Origin", "https://evil.example"); status != 403 {
		t.Fatalf("cross-site reload: %d", status)
	}
	// The tool refuses: its message reaches the operator.
	os.WriteFile(f.conf, append(mustRead(t, f.conf), []byte("ALLOWED_PORTS=(\"9999\" )\n")...), 0o640)
	status, _, body = f.do(t, "POST", "/api/reload", "admin", "application/json", "{}")
	if json.Unmarshal(body, &a); status != 502 || a.Reload.OK || a.Reload.ExitCode != 1 || !strings.Contains(strings.Join(a.Reload.Output, "\n"), "ERROR: cannot add ufw allow rule") {
		t.Fatalf("%d %s", status, body)
	}
}

func mustRead(t *testing.T, path string) []byte {
	t.Helper()
	data, err := os.ReadFile(path)
	if err != nil {
		t.Fatal(err)
	}
	return data
}

func TestPortChanges(t *testing.T) {
	f := newFixture(t)
	hostile := "офис $(touch MARK) `id` \"q\" \\ | end"
	steps := []struct {
		name, contentType, body string
		status                  int
		errHas                  string
		reloads                 bool
		specs                   string // the specs afterwards
	}{
		{"add with a hostile reason", "application/json", `{"action":"add","spec":"2222/tcp@office,2001:db8::/32","reason":` + jsonText(hostile) + `}`, 200, "", true,
			"22 51820/udp@any 443/tcp@any 8443/tcp@10.0.0.0/8 2222/tcp@office,2001:db8::/32"},
		{"same entry again", "application/json", `{"action":"add","spec":"2222/tcp@office,2001:db8::/32"}`, 409, "already in the list", false, ""},
		{"installer entry is read-only", "application/json", `{"action":"remove","spec":"443/tcp@any"}`, 403, "read-only", false, ""},
		{"unknown entry", "application/json", `{"action":"remove","spec":"3333"}`, 404, "not in the list", false, ""},
		{"command as a spec", "application/json", `{"action":"add","spec":"22@$(reboot)"}`, 400, "no blanks, quotes", false, ""},
		{"spec with a line break", "application/json", `{"action":"add","spec":"22\n23"}`, 400, "", false, ""},
		{"reason with a line break", "application/json", `{"action":"add","spec":"2223","reason":"a\nb"}`, 400, "line break", false, ""},
		{"unknown alias", "application/json", `{"action":"add","spec":"2224@nowhere"}`, 400, "no alias", false, ""},
		{"unknown action", "application/json", `{"action":"flush","spec":"22"}`, 400, "action must be", false, ""},
		{"plain form", "application/x-www-form-urlencoded", `action=add&spec=2225`, 415, "", false, ""},
		{"tool refuses: file put back", "application/json", `{"action":"add","spec":"9999/udp@any"}`, 502, "was put back", true, ""},
		{"remove own entry", "application/json", `{"action":"remove","spec":"2222/tcp@office,2001:db8::/32"}`, 200, "", true,
			"22 51820/udp@any 443/tcp@any 8443/tcp@10.0.0.0/8"},
		{"remove the manual ssh entry", "application/json", `{"action":"remove","spec":"22"}`, 200, "", true,
			"51820/udp@any 443/tcp@any 8443/tcp@10.0.0.0/8"},
	}
	for _, st := range steps {
		before := mustRead(t, f.conf)
		calls := len(f.calls())
		status, _, body := f.do(t, "POST", "/api/ports", "admin", st.contentType, st.body)
		if status != st.status || !strings.Contains(string(body), st.errHas) {
			t.Fatalf("%s: %d %s, want %d with %q", st.name, status, body, st.status, st.errHas)
		}
		if reloaded := len(f.calls()) > calls; reloaded != st.reloads {
			t.Fatalf("%s: reloaded %v", st.name, reloaded)
		}
		info, _ := os.Stat(f.conf)
		if info.Mode().Perm() != 0o640 {
			t.Fatalf("%s: mode %v", st.name, info.Mode())
		}
		if st.status != 200 {
			if !bytes.Equal(mustRead(t, f.conf), before) {
				t.Fatalf("%s: firewall.conf changed", st.name)
			}
			continue
		}
		_, a := f.rules(t)
		var specs []string
		for _, p := range a.Ports {
			specs = append(specs, p.Spec)
		}
		if strings.Join(specs, " ") != st.specs {
			t.Fatalf("%s: specs %q, want %q", st.name, specs, st.specs)
		}
		if st.name == "add with a hostile reason" {
			if p := a.Ports[4]; p.Reason != hostile || p.Origin != "manual" || p.Service != "manual" || p.ReadOnly {
				t.Fatalf("stored entry %+v, want the reason kept exactly", p)
			}
		}
	}
	if !strings.Contains(f.logs.String(), `[FIREWALL] "admin" add "2222/tcp@office,2001:db8::/32": reload ok=true`) {
		t.Errorf("changes not logged: %s", f.logs)
	}
	entries, _ := os.ReadDir(f.dir)
	if len(entries) != 4 {
		t.Errorf("files left in the folder: %v", entries)
	}
}

func jsonText(s string) string {
	b, _ := json.Marshal(s)
	return string(b)
}
