package web

import (
	"io"
	"net/http"
	"net/http/httptest"
	"testing"
)

func syncTestHandler() http.Handler {
	mux := http.NewServeMux()
	mux.HandleFunc("/api/internal/sync/", func(w http.ResponseWriter, r *http.Request) { io.WriteString(w, "sync") })
	mux.HandleFunc("/api/other", func(w http.ResponseWriter, r *http.Request) { io.WriteString(w, "other") })
	return Standard(mux)
}

// Over real loopback HTTP: the direct caller is served, a request that the front
// door passed on (it always sets X-Real-IP) is not.
func TestSyncGuardOverLoopback(t *testing.T) {
	srv := httptest.NewServer(syncTestHandler())
	defer srv.Close()
	cases := []struct {
		name   string
		path   string
		header string
		status int
	}{
		{"direct call on loopback", "/api/internal/sync/state", "", 200},
		{"through the front door", "/api/internal/sync/state", "X-Real-IP", 404},
		{"forwarded-for", "/api/internal/sync/state", "X-Forwarded-For", 404},
		{"forwarded proto", "/api/internal/sync/", "X-Forwarded-Proto", 404},
		{"other path through the front door", "/api/other", "X-Real-IP", 200},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			req, _ := http.NewRequest(http.MethodGet, srv.URL+tc.path, nil)
			if tc.header != "" {
				req.Header.Set(tc.header, "203.0.113.7")
			}
			resp, err := http.DefaultClient.Do(req)
			if err != nil {
				t.Fatal(err)
			}
			resp.Body.Close()
			if resp.StatusCode != tc.status {
				t.Fatalf("status %d, want %d", resp.StatusCode, tc.status)
			}
		})
	}
}

// Peers that real loopback HTTP cannot produce, and path spellings that reach the
// sync handlers after cleaning.
func TestSyncGuardPeersAndPaths(t *testing.T) {
	h := syncTestHandler()
	cases := []struct {
		remote, path string
		status       int
	}{
		{"203.0.113.7:5555", "/api/internal/sync/state", 404},
		{"10.0.0.2:5555", "/api/internal/sync", 404},
		{"[2001:db8::1]:5555", "/api/internal/sync/x", 404},
		{"203.0.113.7:5555", "/api//internal/sync/x", 404},
		{"203.0.113.7:5555", "/api/x/../internal/sync/x", 404},
		{"203.0.113.7:5555", "/api/internal/./sync/x", 404},
		{"not-an-address", "/api/internal/sync/x", 404},
		{"127.0.0.1:5555", "/api/internal/sync/x", 200},
		{"127.8.9.10:5555", "/api/internal/sync/x", 200},
		{"[::1]:5555", "/api/internal/sync/x", 200},
		{"[::ffff:127.0.0.1]:5555", "/api/internal/sync/x", 200},
		{"203.0.113.7:5555", "/api/other", 200},
		{"203.0.113.7:5555", "/api/internal/syncing", 404}, // not a sync path: the mux has no such route
	}
	for _, tc := range cases {
		req := httptest.NewRequest(http.MethodGet, "http://node"+tc.path, nil)
		req.RemoteAddr = tc.remote
		rec := httptest.NewRecorder()
		h.ServeHTTP(rec, req)
		if rec.Code != tc.status {
			t.Errorf("%s %s: status %d, want %d", tc.remote, tc.path, rec.Code, tc.status)
		}
	}
	for p, want := range map[string]bool{"/api/internal/sync": true, "/api/internal/sync/a/b": true,
		"/api/internal/syncing": false, "/api/internal": false, "api/internal/sync/": true} {
		if got := IsSyncPath(p); got != want {
			t.Errorf("IsSyncPath(%q) = %v", p, got)
		}
	}
}

func TestClientAddress(t *testing.T) {
	cases := []struct{ remote, realIP, want string }{
		{"127.0.0.1:4000", "198.51.100.4", "198.51.100.4"},
		{"127.0.0.1:4000", "::ffff:198.51.100.4", "198.51.100.4"},
		{"127.0.0.1:4000", "", "127.0.0.1"},
		{"127.0.0.1:4000", "garbage", "127.0.0.1"},
		{"203.0.113.7:4000", "198.51.100.4", "203.0.113.7"}, // only the front door on loopback is believed
		{"[2001:db8::5]:4000", "", "2001:db8::5"},
	}
	for _, tc := range cases {
		req := httptest.NewRequest(http.MethodGet, "/", nil)
		req.RemoteAddr = tc.remote
		if tc.realIP != "" {
			req.Header.Set("X-Real-IP", tc.realIP)
		}
		if got := ClientAddress(req); got != tc.want {
			t.Errorf("ClientAddress(%s, %q) = %q, want %q", tc.remote, tc.realIP, got, tc.want)
		}
	}
}
