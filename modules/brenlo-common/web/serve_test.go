package web

import (
	"encoding/json"
	"net"
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"strings"
	"testing"
)

func TestListenLoopback(t *testing.T) {
	cases := []struct {
		addr string
		ok   bool
	}{
		{"127.0.0.1:0", true},
		{"127.0.0.2:0", true},
		{"0.0.0.0:0", false},
		{":0", false},
		{"localhost:0", false},
		{"192.0.2.1:0", false},
		{"[::]:0", false},
		{"127.0.0.1", false},
	}
	for _, tc := range cases {
		ln, err := ListenLoopback(tc.addr)
		if ln != nil {
			ln.Close()
		}
		if (err == nil) != tc.ok {
			t.Errorf("ListenLoopback(%q): error %v, want ok=%v", tc.addr, err, tc.ok)
		}
	}
	taken, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer taken.Close()
	if _, err := ListenLoopback(taken.Addr().String()); err == nil {
		t.Error("a port in use was listened on")
	}
}

func TestOriginCheck(t *testing.T) {
	h := SameOrigin(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {}))
	cases := []struct {
		method, host, origin string
		status               int
	}{
		{"POST", "node.example", "", 200},
		{"POST", "node.example", "https://node.example:8443", 200},
		{"POST", "node.example:443", "https://node.example", 200},
		{"POST", "[::1]", "https://[::1]:8443", 200},
		{"POST", "node.example", "https://evil.example", 403},
		{"POST", "node.example", "null", 403},
		{"DELETE", "node.example", "https://evil.example", 403},
		{"GET", "node.example", "https://evil.example", 200},
	}
	for _, tc := range cases {
		req := httptest.NewRequest(tc.method, "/api/x", nil)
		req.Host = tc.host
		if tc.origin != "" {
			req.Header.Set("Origin", tc.origin)
		}
		rec := httptest.NewRecorder()
		h.ServeHTTP(rec, req)
		if rec.Code != tc.status {
			t.Errorf("%s host %s origin %q: %d, want %d", tc.method, tc.host, tc.origin, rec.Code, tc.status)
		}
	}
}

func TestDecodeJSON(t *testing.T) {
	type body struct {
		Name string `json:"name"`
	}
	cases := []struct {
		name, contentType, body string
		status                  int
	}{
		{"valid, unknown keys ignored", "application/json; charset=utf-8", `{"name":"x","other":1}`, 200},
		{"form post", "application/x-www-form-urlencoded", `name=x`, 415},
		{"no content type", "", `{"name":"x"}`, 415},
		{"broken JSON", "application/json", `{"name":`, 400},
		{"two values", "application/json", `{"name":"x"} {}`, 400},
		{"wrong type", "application/json", `{"name":5}`, 400},
		{"too large", "application/json", `{"name":"` + strings.Repeat("x", MaxJSONBody) + `"}`, 413},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			req := httptest.NewRequest(http.MethodPost, "/", strings.NewReader(tc.body))
			if tc.contentType != "" {
				req.Header.Set("Content-Type", tc.contentType)
			}
			rec := httptest.NewRecorder()
			var got body
			if DecodeJSON(rec, req, &got) {
				WriteJSON(rec, http.StatusOK, got)
			}
			if rec.Code != tc.status {
				t.Fatalf("status %d (%s), want %d", rec.Code, rec.Body, tc.status)
			}
			if rec.Header().Get("Content-Type") != "application/json" || !strings.HasSuffix(rec.Body.String(), "}\n") {
				t.Fatalf("answer is not one JSON line: %q", rec.Body)
			}
			if tc.status != 200 {
				var e map[string]string
				if err := json.Unmarshal(rec.Body.Bytes(), &e); err != nil || e["error"] == "" {
					t.Fatalf("error answer %q", rec.Body)
				}
			}
		})
	}
}

func TestMethods(t *testing.T) {
	h := Methods(map[string]http.Handler{"GET": http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) { w.WriteHeader(204) })})
	for method, want := range map[string]int{"GET": 204, "HEAD": 204, "POST": 405, "DELETE": 405} {
		rec := httptest.NewRecorder()
		h.ServeHTTP(rec, httptest.NewRequest(method, "/", nil))
		if rec.Code != want {
			t.Errorf("%s: %d, want %d", method, rec.Code, want)
		}
		if want == 405 && rec.Header().Get("Allow") != "GET" {
			t.Errorf("%s: Allow %q", method, rec.Header().Get("Allow"))
		}
	}
}

func TestStaticAndHealth(t *testing.T) {
	dir := t.TempDir()
	for name, content := range map[string]string{
		"index.html": "<p>panel</p>", "app.js": "ok()", "assets/x.css": "a{}",
		".secret": "no", "hidden/.env": "no",
	} {
		p := filepath.Join(dir, name)
		if err := os.MkdirAll(filepath.Dir(p), 0o755); err != nil {
			t.Fatal(err)
		}
		if err := os.WriteFile(p, []byte(content), 0o644); err != nil {
			t.Fatal(err)
		}
	}
	if err := os.WriteFile(filepath.Join(dir, "VERSION"), []byte("1.4.2\n"), 0o644); err != nil {
		t.Fatal(err)
	}
	mux := http.NewServeMux()
	mux.Handle("/api/health", Health())
	mux.Handle("/api/version", Version("main-admin", ReadVersion(filepath.Join(dir, "VERSION"))))
	mux.Handle("/", Static(dir))
	srv := httptest.NewServer(mux)
	defer srv.Close()
	cases := []struct {
		path    string
		status  int
		bodyHas string
	}{
		{"/", 200, "panel"},
		{"/app.js", 200, "ok()"},
		{"/assets/x.css", 200, "a{}"},
		{"/assets/", 404, ""},
		{"/.secret", 404, ""},
		{"/hidden/.env", 404, ""},
		{"/missing", 404, ""},
		{"/api/health", 200, `{"status":"ok"}`},
		{"/api/version", 200, `{"module":"main-admin","version":"1.4.2"}`},
	}
	for _, tc := range cases {
		resp := get(t, http.DefaultClient, srv.URL+tc.path)
		var b strings.Builder
		buf := make([]byte, 4096)
		n, _ := resp.Body.Read(buf)
		b.Write(buf[:n])
		if resp.StatusCode != tc.status || !strings.Contains(b.String(), tc.bodyHas) {
			t.Errorf("%s: %d %q, want %d with %q", tc.path, resp.StatusCode, b.String(), tc.status, tc.bodyHas)
		}
	}
	for content, want := range map[string]string{"2.0.1\nnotes\n": "2.0.1", "  \n": "unknown", strings.Repeat("9", 65): "unknown"} {
		p := filepath.Join(dir, "V")
		os.WriteFile(p, []byte(content), 0o644)
		if got := ReadVersion(p); got != want {
			t.Errorf("ReadVersion(%q) = %q, want %q", content, got, want)
		}
	}
	if got := ReadVersion(filepath.Join(dir, "none")); got != "unknown" {
		t.Errorf("missing VERSION: %q", got)
	}
}
