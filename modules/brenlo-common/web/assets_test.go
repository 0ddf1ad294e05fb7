package web

import (
	"io"
	"net/http"
	"net/http/httptest"
	"strings"
	"testing"
)

func TestSharedAssets(t *testing.T) {
	srv := httptest.NewServer(SharedAssets())
	defer srv.Close()
	cases := []struct {
		path, typ, bodyHas string
		status             int
	}{
		{"/static/brenlo.css", "text/css", "box-sizing", 200},
		{"/static/brenlo.js", "text/javascript", "async function api", 200},
		{"/static/missing.js", "", "", 404},
		{"/static/../web/assets.go", "", "", 404},
	}
	for _, tc := range cases {
		resp, err := http.Get(srv.URL + tc.path)
		if err != nil {
			t.Fatal(err)
		}
		body, _ := io.ReadAll(resp.Body)
		resp.Body.Close()
		if resp.StatusCode != tc.status || !strings.HasPrefix(resp.Header.Get("Content-Type"), tc.typ) || !strings.Contains(string(body), tc.bodyHas) {
			t.Errorf("%s: %d %q %.40q", tc.path, resp.StatusCode, resp.Header.Get("Content-Type"), body)
		}
	}
}
