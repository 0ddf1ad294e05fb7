package api

import (
	"net/http"
	"net/http/httptest"
	"path/filepath"
	"testing"

	"brenlo.local/cluster-agent/internal/identity"
)

func TestLocalNeedsTheToken(t *testing.T) {
	h := Local("tok3n", func() Health { return Health{Status: "ok"} })
	cases := []struct {
		header string
		want   int
	}{
		{"", http.StatusUnauthorized},
		{"Bearer ", http.StatusUnauthorized},
		{"Bearer tok3", http.StatusUnauthorized},
		{"Bearer tok3nX", http.StatusUnauthorized},
		{"tok3n", http.StatusUnauthorized},
		{"Bearer tok3n", http.StatusOK},
	}
	for _, tc := range cases {
		req := httptest.NewRequest(http.MethodGet, "/v1/health", nil)
		if tc.header != "" {
			req.Header.Set("Authorization", tc.header)
		}
		rec := httptest.NewRecorder()
		h.ServeHTTP(rec, req)
		if rec.Code != tc.want {
			t.Errorf("%q: %d, want %d", tc.header, rec.Code, tc.want)
		}
	}
	if SameSecret("", "") {
		t.Error("two empty secrets match")
	}
}

func TestMembersReplaceARejoiningNodeAndPersist(t *testing.T) {
	path := filepath.Join(t.TempDir(), "members.json")
	self := identity.Member{NodeID: "p", Name: "alpha", Role: identity.RolePrimary}
	m, err := LoadMembers(path, self)
	if err != nil {
		t.Fatal(err)
	}
	m.Add(identity.Member{NodeID: "r1", Name: "beta"})
	m.Add(identity.Member{NodeID: "r2", Name: "beta"}) // the same replica joined again
	if !m.Seen("r2") || m.Seen("r1") {
		t.Fatal("heartbeat bookkeeping")
	}
	again, err := LoadMembers(path, self)
	if err != nil {
		t.Fatal(err)
	}
	list := again.List()
	if len(list) != 2 || list[0].NodeID != "p" || list[1].NodeID != "r2" {
		t.Fatalf("members: %+v", list)
	}
}

func TestParseServices(t *testing.T) {
	got, err := ParseServices(" web-admin=http://127.0.0.1:18080 ,, wg-admin=http://127.0.0.1:18090")
	if err != nil || len(got) != 2 || got[1].Name != "wg-admin" || got[1].URL != "http://127.0.0.1:18090" {
		t.Fatalf("%+v %v", got, err)
	}
	if got, err := ParseServices(""); err != nil || len(got) != 0 {
		t.Fatalf("empty list: %+v %v", got, err)
	}
}
