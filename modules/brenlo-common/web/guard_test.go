package web

import (
	"encoding/json"
	"io"
	"net/http"
	"net/http/httptest"
	"strings"
	"testing"
	"time"

	"brenlo.local/common/session"
)

func TestGuardRequire(t *testing.T) {
	codec := testCodec(t)
	inner := http.NewServeMux()
	inner.Handle("/api/session", SessionInfo())
	inner.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		s, _ := session.FromContext(r.Context())
		io.WriteString(w, "page for "+s.User)
	})
	guard := Guard{Codec: codec, Group: "web-admin", Members: members{"admin": true}, Prefix: "/main/"}
	srv := httptest.NewServer(Standard(guard.Require(inner)))
	defer srv.Close()

	expired, _, err := codec.WithClock(func() time.Time { return time.Now().Add(-2 * time.Hour) }).Issue("admin", time.Hour)
	if err != nil {
		t.Fatal(err)
	}
	good := cookieFor(t, codec, "admin")
	tampered := &http.Cookie{Name: session.CookieName, Value: good.Value[:len(good.Value)-2] + "AA"}
	cases := []struct {
		name     string
		path     string
		cookie   *http.Cookie
		status   int
		location string
		bodyHas  string
	}{
		{"API without cookie", "/api/session", nil, 401, "", `"error":"login required"`},
		{"page without cookie goes to the login page", "/", nil, 303, "/auth/?next=%2Fmain%2F", ""},
		{"API with an expired cookie", "/api/session", &http.Cookie{Name: session.CookieName, Value: expired}, 401, "", ""},
		{"API with a tampered cookie", "/api/session", tampered, 401, "", ""},
		{"cookie under another name", "/api/session", &http.Cookie{Name: "session", Value: good.Value}, 401, "", ""},
		{"user outside the group, API", "/api/session", cookieFor(t, codec, "guest"), 403, "", "not in group web-admin"},
		{"user outside the group, page", "/", cookieFor(t, codec, "guest"), 403, "", "не входит в группу web-admin"},
		{"membership lookup fails", "/api/session", cookieFor(t, codec, "broken"), 500, "", ""},
		{"member, API", "/api/session", good, 200, "", `"user":"admin"`},
		{"member, page", "/anything", good, 200, "", "page for admin"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			var cookies []*http.Cookie
			if tc.cookie != nil {
				cookies = append(cookies, tc.cookie)
			}
			resp := get(t, noRedirect(), srv.URL+tc.path, cookies...)
			body, _ := io.ReadAll(resp.Body)
			if resp.StatusCode != tc.status {
				t.Fatalf("status %d (%s), want %d", resp.StatusCode, body, tc.status)
			}
			if got := resp.Header.Get("Location"); got != tc.location {
				t.Fatalf("Location %q, want %q", got, tc.location)
			}
			if !strings.Contains(string(body), tc.bodyHas) {
				t.Fatalf("body %q lacks %q", body, tc.bodyHas)
			}
		})
	}
}

func TestGuardWithoutGroupAcceptsAnyUser(t *testing.T) {
	codec := testCodec(t)
	guard := Guard{Codec: codec}
	srv := httptest.NewServer(guard.Require(SessionInfo()))
	defer srv.Close()
	resp := get(t, http.DefaultClient, srv.URL+"/api/session", cookieFor(t, codec, "guest"))
	var got map[string]string
	if err := json.NewDecoder(resp.Body).Decode(&got); err != nil || resp.StatusCode != 200 || got["user"] != "guest" || got["expires"] == "" {
		t.Fatalf("status %d, %v, %v", resp.StatusCode, got, err)
	}
	post, err := http.Post(srv.URL+"/page", "text/plain", nil)
	if err != nil {
		t.Fatal(err)
	}
	post.Body.Close()
	if post.StatusCode != http.StatusUnauthorized {
		t.Fatalf("POST to a page without cookie: %d, want 401 (no redirect for a non-GET)", post.StatusCode)
	}
}
