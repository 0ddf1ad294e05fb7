// Package panel is the VPN server panel's HTTP side: the server's services and
// their restart.
package panel

import (
	"errors"
	"net/http"
	"strings"

	"brenlo.local/common/app"
	"brenlo.local/common/web"
	"brenlo.local/server-admin/internal/services"
)

// Server holds the panel's parts.
type Server struct {
	app.Panel
	Services services.Manager
}

// Routes returns the handler; paths as the module sees them behind /server-admin/.
func (s *Server) Routes() http.Handler {
	return s.Handler(app.Routes{Module: "server-admin", Port: "server-admin", Nav: true, API: func(api *http.ServeMux) {
		api.Handle("/api/services", app.Get(s.list))
		api.Handle("/api/services/", app.Post(s.restart))
	}})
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
	user := app.User(r)
	st, err := s.Services.Restart(r.Context(), unit)
	switch {
	case errors.Is(err, services.ErrUnknownUnit):
		web.WriteError(w, http.StatusNotFound, "no such service")
	case err != nil:
		s.Logf("[SERVICE] %q: %v", user, err)
		web.WriteJSON(w, http.StatusBadGateway, map[string]any{"error": err.Error(), "service": st})
	default:
		s.Logf("[SERVICE] %q restarted %s", user, st.Name)
		web.WriteJSON(w, http.StatusOK, map[string]any{"service": st})
	}
}
