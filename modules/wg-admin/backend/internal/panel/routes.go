// Package panel is wg-admin's HTTP side: the WireGuard peers with their client
// configurations and the external uplinks.
package panel

import (
	"net/http"

	"brenlo.local/common/app"
	"brenlo.local/common/web"
	"brenlo.local/wg-admin/internal/store"
)

// Server holds the panel's parts.
type Server struct {
	app.Panel
	Store        *store.Store
	EndpointHost string // the host clients connect to; "" means the host the panel was reached at
}

// Routes returns the handler; paths as the module sees them behind /wg-admin/.
func (s *Server) Routes() http.Handler {
	return s.Handler(app.Routes{Module: "wg-admin", Port: "wg-admin", Nav: true, API: func(api *http.ServeMux) {
		api.Handle("/api/peers", app.Get(s.listPeers))
		api.Handle("/api/peers/", app.Get(s.peerConfig))
		api.Handle("/api/uplinks", app.Get(s.listUplinks))
	}})
}

// storeFailed answers a database failure without its details (they go to the log).
func (s *Server) storeFailed(w http.ResponseWriter, err error) {
	s.Logf("database: %v", err)
	web.WriteError(w, http.StatusInternalServerError, "Не удалось прочитать базу данных панели.")
}
