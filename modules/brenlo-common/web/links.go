package web

import (
	"net/http"
	"net/url"

	"brenlo.local/common/settings"
)

// PanelLink is one panel of the node that a module's navigation offers.
type PanelLink struct {
	ID  string `json:"id"`
	URL string `json:"url"`
}

// panelURLs are the URL lines the install steps write into the panels'
// environment files, in the order the navigation shows them.
var panelURLs = []struct{ id, key string }{
	{"wg-admin", "WG_ADMIN_URL"},
	{"web-admin", "WEB_ADMIN_URL"},
	{"firewall", "FW_ADMIN_URL"},
	{"main-admin", "MAIN_ADMIN_URL"},
	{"server-admin", "SERVER_ADMIN_URL"},
}

// PanelLinks returns the panels the settings name. A line that is missing,
// empty or not an http(s) address without credentials is left out, so a page
// never gets a link of another kind (javascript:, data:) from a file.
func PanelLinks(env settings.Env) []PanelLink {
	links := []PanelLink{}
	for _, p := range panelURLs {
		raw := env.Get(p.key, "")
		u, err := url.Parse(raw)
		if raw == "" || err != nil || (u.Scheme != "https" && u.Scheme != "http") || u.Host == "" || u.User != nil {
			continue
		}
		links = append(links, PanelLink{ID: p.id, URL: u.String()})
	}
	return links
}

// Links answers {"links": [...]} with the given panels; it belongs behind Require.
func Links(links []PanelLink) http.Handler {
	return Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		WriteJSON(w, http.StatusOK, map[string]any{"links": links})
	})})
}
