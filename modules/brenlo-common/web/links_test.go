package web

import (
	"io"
	"net/http/httptest"
	"reflect"
	"strings"
	"testing"

	"brenlo.local/common/settings"
)

func TestPanelLinks(t *testing.T) {
	env := settings.FromMap(map[string]string{
		"SERVER_ADMIN_URL": "https://node.example:8443/server-admin/",
		"MAIN_ADMIN_URL":   "https://node.example:8443/main/",
		"WG_ADMIN_URL":     "javascript:alert(1)//",
		"WEB_ADMIN_URL":    "",
		"FW_ADMIN_URL":     "https://user:pw@node.example/firewall/",
	})
	want := []PanelLink{
		{ID: "main-admin", URL: "https://node.example:8443/main/"},
		{ID: "server-admin", URL: "https://node.example:8443/server-admin/"},
	}
	got := PanelLinks(env)
	if !reflect.DeepEqual(got, want) {
		t.Fatalf("links %+v, want %+v (in navigation order, unsafe ones left out)", got, want)
	}
	if none := PanelLinks(settings.FromMap(nil)); none == nil || len(none) != 0 {
		t.Fatalf("no URL lines gave %#v, want an empty list", none)
	}

	rec := httptest.NewRecorder()
	Links(got).ServeHTTP(rec, httptest.NewRequest("GET", "/api/links", nil))
	body, _ := io.ReadAll(rec.Body)
	if rec.Code != 200 || !strings.Contains(string(body), `{"id":"main-admin","url":"https://node.example:8443/main/"}`) {
		t.Fatalf("answer %d %s", rec.Code, body)
	}
}
