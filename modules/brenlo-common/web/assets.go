package web

import (
	"embed"
	"io/fs"
	"net/http"
)

// The stylesheet and script every panel's page shares; each page adds its own
// style.css and app.js.
//
//go:embed assets/brenlo.css assets/brenlo.js
var assets embed.FS

// SharedAssets serves the shared files below "/static/" (static/brenlo.css,
// static/brenlo.js): pages link them relative to their own folder, so the site
// prefix of each panel keeps working.
func SharedAssets() http.Handler {
	files, err := fs.Sub(assets, "assets")
	if err != nil {
		panic(err) // the folder is embedded at build time
	}
	server := http.StripPrefix("/static/", http.FileServer(http.FS(files)))
	return Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Cache-Control", "no-cache")
		server.ServeHTTP(w, r)
	})})
}
