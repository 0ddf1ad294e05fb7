package nav

import (
	"net/http/httptest"
	"reflect"
	"strings"
	"testing"

	"brenlo.local/common/settings"
)

func TestFromSettings(t *testing.T) {
	env := settings.FromMap(map[string]string{
		"WG_ADMIN_URL":     "https://node.example:443/wg-admin/",
		"WEB_ADMIN_URL":    "",
		"FW_ADMIN_URL":     "javascript:alert(1)",
		"MAIN_ADMIN_URL":   " https://node.example:443/main/ ",
		"SERVER_ADMIN_URL": "http://node.example/server-admin/",
	})
	got := FromSettings(env)
	want := []Link{
		{ID: "main-admin", Title: "Панель управления узлом", URL: "https://node.example:443/main/"},
		{ID: "wg-admin", Title: "WireGuard", URL: "https://node.example:443/wg-admin/"},
	}
	if !reflect.DeepEqual(got, want) {
		t.Fatalf("links %+v, want %+v", got, want)
	}
	rec := httptest.NewRecorder()
	Handler(nil).ServeHTTP(rec, httptest.NewRequest("GET", "/api/nav", nil))
	if rec.Code != 200 || strings.TrimSpace(rec.Body.String()) != `{"links":[]}` {
		t.Fatalf("empty navigation: %d %s", rec.Code, rec.Body)
	}
}
