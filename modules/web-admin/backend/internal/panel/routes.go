// Package panel is web-admin's HTTP side: the tunnel configurations.
package panel

import (
	"net/http"

	"brenlo.local/common/app"
	"brenlo.local/web-admin/internal/store"
)

// Server holds the panel's parts.
type Server struct {
	app.Panel
	Store *store.Store
}

// Routes returns the handler; paths as the module sees them behind /web-admin/.
func (s *Server) Routes() http.Handler {
	return s.Handler(app.Routes{Module: "web-admin", Port: "web-admin", Nav: true, API: func(api *http.ServeMux) {
		api.Handle("/api/configs", app.Get(s.listConfigs))
	}})
}
