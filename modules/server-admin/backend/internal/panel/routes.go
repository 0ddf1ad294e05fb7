// Package panel is the VPN server panel's HTTP side: the server's services and
// their restart.
package panel

import (
	"errors"
	"log"
	"net/http"
	"strings"

	"brenlo.local/common/accounts"
	"brenlo.local/common/nav"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/server-admin/internal/services"
)

// Server holds the panel's parts.
type Server struct {
	Codec    *session.Codec
	Group    string
	Members  accounts.Membership
	Static   string
	Version  string
	Links    []nav.Link
	Services services.Manager
	Log      *log.Logger
}

// Routes returns the handler; paths as the module sees them behind /server-admin/.
func (s *Server) Routes() http.Handler {
	protected := http.NewServeMux()
	protected.Handle("/api/version", web.Version("server-admin", s.Version))
	protected.Handle("/api/session", web.SessionInfo())
	protected.Handle("/api/nav", nav.Handler(s.Links))
	protected.Handle("/api/services", web.Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(s.list)}))
	protected.Handle("/api/services/", web.Methods(map[string]http.Handler{http.MethodPost: http.HandlerFunc(s.restart)}))
	protected.Handle("/api/", http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		web.WriteError(w, http.StatusNotFound, "not found")
	}))
	protected.Handle("/", web.Static(s.Static))

	guard := web.Guard{Codec: s.Codec, Group: s.Group, Members: s.Members, Prefix: ports.MustLookup("server-admin").Path}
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

func (s *Server) list(w http.ResponseWriter, r *http.Request) {
	web.WriteJSON(w, http.StatusOK, map[string]any{"services": s.Services.States(r.Context())})
}

// restart serves POST /api/services/<unit>/restart. The body must be declared
// as JSON (a plain cross-site form cannot do that); its content is not used.
func (s *Server) restart(w http.ResponseWriter, r *http.Request) {
	rest := strings.TrimPrefix(r.URL.Path, "/api/services/")
	unit := strings.TrimSuffix(rest, "/restart")
	if unit == rest {
		web.WriteError(w, http.StatusNotFound, "not found")
		return
	}
	if !web.IsJSON(r) {
		web.WriteError(w, http.StatusUnsupportedMediaType, "expected Content-Type application/json")
		return
	}
	user := ""
	if sess, ok := session.FromContext(r.Context()); ok {
		user = sess.User
	}
	st, err := s.Services.Restart(r.Context(), unit)
	switch {
	case errors.Is(err, services.ErrUnknownUnit):
		web.WriteError(w, http.StatusNotFound, "no such service")
	case err != nil:
		s.logf("[SERVICE] %q: %v", user, err)
		web.WriteJSON(w, http.StatusBadGateway, map[string]any{"error": err.Error(), "service": st})
	default:
		s.logf("[SERVICE] %q restarted %s", user, st.Name)
		web.WriteJSON(w, http.StatusOK, map[string]any{"service": st})
	}
}
