// Package panel is wg-admin's HTTP side: the WireGuard peers with their client
// configurations and the external uplinks.
package panel

import (
	"log"
	"net/http"

	"brenlo.local/common/accounts"
	"brenlo.local/common/nav"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/wg-admin/internal/store"
)

// Server holds the panel's parts.
type Server struct {
	Codec        *session.Codec
	Group        string
	Members      accounts.Membership
	Static       string
	Version      string
	Store        *store.Store
	Links        []nav.Link
	EndpointHost string // the host clients connect to; "" means the host the panel was reached at
	Log          *log.Logger
}

func get(h http.HandlerFunc) http.Handler {
	return web.Methods(map[string]http.Handler{http.MethodGet: h})
}

// Routes returns the handler; paths as the module sees them behind /wg-admin/.
func (s *Server) Routes() http.Handler {
	protected := http.NewServeMux()
	protected.Handle("/api/version", web.Version("wg-admin", s.Version))
	protected.Handle("/api/session", web.SessionInfo())
	protected.Handle("/api/nav", nav.Handler(s.Links))
	protected.Handle("/api/peers", get(s.listPeers))
	protected.Handle("/api/peers/", get(s.peerConfig))
	protected.Handle("/api/uplinks", get(s.listUplinks))
	protected.Handle("/api/", http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		web.WriteError(w, http.StatusNotFound, "not found")
	}))
	protected.Handle("/", web.Static(s.Static))

	guard := web.Guard{Codec: s.Codec, Group: s.Group, Members: s.Members, Prefix: ports.MustLookup("wg-admin").Path}
	mux := http.NewServeMux()
	mux.Handle("/api/health", web.Health())
	mux.Handle("/", guard.Require(protected))
	return mux
}

func (s *Server) logf(format string, args ...any) {
	if s.Log != nil {
		s.Log.Printf(format, args...)
	} else {
		log.Printf(format, args...)
	}
}

// storeFailed answers a database failure without its details (they go to the log).
func (s *Server) storeFailed(w http.ResponseWriter, err error) {
	s.logf("database: %v", err)
	web.WriteError(w, http.StatusInternalServerError, "Не удалось прочитать базу данных панели.")
}
