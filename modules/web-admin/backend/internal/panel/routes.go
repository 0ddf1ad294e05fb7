// Package panel is web-admin's HTTP side: the tunnel configurations.
package panel

import (
	"log"
	"net/http"

	"brenlo.local/common/accounts"
	"brenlo.local/common/nav"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/web-admin/internal/store"
)

// Server holds the panel's parts.
type Server struct {
	Codec   *session.Codec
	Group   string
	Members accounts.Membership
	Static  string
	Version string
	Store   *store.Store
	Links   []nav.Link
	Log     *log.Logger
}

// Routes returns the handler; paths as the module sees them behind /web-admin/.
func (s *Server) Routes() http.Handler {
	protected := http.NewServeMux()
	protected.Handle("/api/version", web.Version("web-admin", s.Version))
	protected.Handle("/api/session", web.SessionInfo())
	protected.Handle("/api/nav", nav.Handler(s.Links))
	protected.Handle("/api/configs", web.Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(s.listConfigs)}))
	protected.Handle("/api/", http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		web.WriteError(w, http.StatusNotFound, "not found")
	}))
	protected.Handle("/", web.Static(s.Static))

	guard := web.Guard{Codec: s.Codec, Group: s.Group, Members: s.Members, Prefix: ports.MustLookup("web-admin").Path}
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
