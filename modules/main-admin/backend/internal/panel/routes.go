// Package panel is the control plane's HTTP side: the node's components and
// their versions, and the module updater.
package panel

import (
	"errors"
	"log"
	"net/http"
	"os"
	"strings"

	"brenlo.local/common/accounts"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/main-admin/internal/components"
	"brenlo.local/main-admin/internal/updates"
)

// Server holds the control plane's parts.
type Server struct {
	Codec      *session.Codec
	Group      string
	Members    accounts.Membership
	Static     string
	Version    string
	Components components.Inspector
	Updates    *updates.Manager
	UpdateLog  string // the updater's log file
	Log        *log.Logger
}

// updateLogTail is how much of the updater's log the panel shows.
const updateLogTail = 64 << 10

// Routes returns the handler; paths as the module sees them behind /main/.
func (s *Server) Routes() http.Handler {
	protected := http.NewServeMux()
	protected.Handle("/api/version", web.Version("main-admin", s.Version))
	protected.Handle("/api/session", web.SessionInfo())
	protected.Handle("/api/components", web.Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(s.components)}))
	protected.Handle("/api/updates", web.Methods(map[string]http.Handler{
		http.MethodGet:  http.HandlerFunc(s.listUpdates),
		http.MethodPost: http.HandlerFunc(s.startUpdate),
	}))
	protected.Handle("/api/updates/log", web.Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(s.updateLog)}))
	protected.Handle("/api/updates/", web.Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(s.getUpdate)}))
	protected.Handle("/api/", http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		web.WriteError(w, http.StatusNotFound, "not found")
	}))
	protected.Handle("/", web.Static(s.Static))

	guard := web.Guard{Codec: s.Codec, Group: s.Group, Members: s.Members, Prefix: ports.MustLookup("main-admin").Path}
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
	user := ""
	if sess, ok := session.FromContext(r.Context()); ok {
		user = sess.User
	}
	job, err := s.Updates.Start(req, user)
	switch {
	case errors.Is(err, updates.ErrBusy):
		web.WriteError(w, http.StatusConflict, err.Error())
	case err != nil:
		web.WriteError(w, http.StatusBadRequest, err.Error())
	default:
		s.logf("[UPDATE] %q started job %s: %q", user, job.ID, job.Argv)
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
		s.logf("update log: %v", err)
		web.WriteError(w, http.StatusInternalServerError, "Не удалось прочитать журнал обновлений "+s.UpdateLog+": проверьте права на файл.")
		return
	}
	web.WriteJSON(w, http.StatusOK, map[string]string{"path": s.UpdateLog, "text": text})
}
