// Package panel is the control plane's HTTP side: the node's components and
// their versions, and the module updater.
package panel

import (
	"errors"
	"net/http"
	"os"
	"strings"

	"brenlo.local/common/app"
	"brenlo.local/common/web"
	"brenlo.local/main-admin/internal/components"
	"brenlo.local/main-admin/internal/updates"
)

// Server holds the control plane's parts.
type Server struct {
	app.Panel
	Components components.Inspector
	Updates    *updates.Manager
	UpdateLog  string // the updater's log file
}

// updateLogTail is how much of the updater's log the panel shows.
const updateLogTail = 64 << 10

// Routes returns the handler; paths as the module sees them behind /main/.
func (s *Server) Routes() http.Handler {
	return s.Handler(app.Routes{Module: "main-admin", Port: "main-admin", API: func(api *http.ServeMux) {
		api.Handle("/api/components", app.Get(s.components))
		api.Handle("/api/updates", web.Methods(map[string]http.Handler{
			http.MethodGet:  http.HandlerFunc(s.listUpdates),
			http.MethodPost: http.HandlerFunc(s.startUpdate),
		}))
		api.Handle("/api/updates/log", app.Get(s.updateLog))
		api.Handle("/api/updates/", app.Get(s.getUpdate))
	}})
}

func (s *Server) components(w http.ResponseWriter, r *http.Request) {
	host, _ := os.Hostname()
	web.WriteJSON(w, http.StatusOK, map[string]any{
		"hostname":   host,
		"components": s.Components.Inspect(r.Context()),
	})
}

func (s *Server) listUpdates(w http.ResponseWriter, r *http.Request) {
	web.WriteJSON(w, http.StatusOK, map[string]any{"jobs": s.Updates.List()})
}

func (s *Server) startUpdate(w http.ResponseWriter, r *http.Request) {
	var req updates.Request
	if !web.DecodeJSON(w, r, &req) {
		return
	}
	user := app.User(r)
	job, err := s.Updates.Start(req, user)
	switch {
	case errors.Is(err, updates.ErrBusy):
		web.WriteError(w, http.StatusConflict, err.Error())
	case err != nil:
		web.WriteError(w, http.StatusBadRequest, err.Error())
	default:
		s.Logf("[UPDATE] %q started job %s: %q", user, job.ID, job.Argv)
		web.WriteJSON(w, http.StatusAccepted, job)
	}
}

func (s *Server) getUpdate(w http.ResponseWriter, r *http.Request) {
	id := strings.TrimPrefix(r.URL.Path, "/api/updates/")
	job, ok := s.Updates.Get(id)
	if !ok {
		web.WriteError(w, http.StatusNotFound, "no such update job")
		return
	}
	web.WriteJSON(w, http.StatusOK, job)
}

func (s *Server) updateLog(w http.ResponseWriter, r *http.Request) {
	text, err := updates.TailFile(s.UpdateLog, updateLogTail)
	if err != nil {
		s.Logf("update log: %v", err)
		web.WriteError(w, http.StatusInternalServerError, "Не удалось прочитать журнал обновлений "+s.UpdateLog+": проверьте права на файл.")
		return
	}
	web.WriteJSON(w, http.StatusOK, map[string]string{"path": s.UpdateLog, "text": text})
}
