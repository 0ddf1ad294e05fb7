// Package nav is the navigation between the panels: each module's environment file
// carries the site address of every panel installed on the node (WG_ADMIN_URL,
// WEB_ADMIN_URL, ...), and a panel shows links to them.
package nav

import (
	"net/http"
	"net/url"

	"brenlo.local/common/settings"
	"brenlo.local/common/web"
)

// Link is one panel of the node.
type Link struct {
	ID    string `json:"id"`
	Title string `json:"title"`
	URL   string `json:"url"`
}

// panels lists the address variables in the order the panels are shown.
var panels = []struct{ variable, id, title string }{
	{"MAIN_ADMIN_URL", "main-admin", "Панель управления узлом"},
	{"WG_ADMIN_URL", "wg-admin", "WireGuard"},
	{"WEB_ADMIN_URL", "web-admin", "Туннели"},
	{"FW_ADMIN_URL", "firewall", "Межсетевой экран"},
	{"SERVER_ADMIN_URL", "server-admin", "VPN-сервер"},
}

// FromSettings returns the links of the panels whose address is set. An address
// that is not an absolute https URL is left out: it becomes a link on a page.
func FromSettings(env settings.Env) []Link {
	links := []Link{}
	for _, p := range panels {
		raw := env.Get(p.variable, "")
		if u, err := url.Parse(raw); raw == "" || err != nil || u.Scheme != "https" || u.Host == "" {
			continue
		}
		links = append(links, Link{ID: p.id, Title: p.title, URL: raw})
	}
	return links
}

// Handler answers {"links": [...]}, an empty list when there is none.
func Handler(links []Link) http.Handler {
	if links == nil {
		links = []Link{}
	}
	return web.Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		web.WriteJSON(w, http.StatusOK, map[string]any{"links": links})
	})})
}
