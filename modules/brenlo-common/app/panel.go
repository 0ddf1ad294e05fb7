// Package app is what every administration panel shares around its own work:
// the program's start (settings, loopback address, session secret) and the
// routes every panel answers the same way.
package app

import (
	"log"
	"net/http"

	"brenlo.local/common/accounts"
	"brenlo.local/common/nav"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
)

// Panel holds who may use a panel, its page, its version and the links to the
// node's other panels.
type Panel struct {
	Codec   *session.Codec
	Group   string
	Members accounts.Membership
	Static  string // the frontend folder
	Version string
	Links   []nav.Link
	Log     *log.Logger // nil: the standard logger
}

// Routes names a panel on the site and its own API.
type Routes struct {
	Module string // answered by /api/version
	Port   string // its entry in the port manifest, whose path the login comes back to
	Nav    bool   // answer /api/nav with the panel links
	// API registers the module's own /api/... routes on the guarded mux.
	API func(api *http.ServeMux)
}

// Handler serves /api/health without a login; everything else needs a session
// of a member of the panel's group: /api/version, /api/session, /api/nav when
// asked for, the module's API, "not found" for any other /api/ path, the shared
// stylesheet and script below /static/, and the frontend folder.
func (p *Panel) Handler(r Routes) http.Handler {
	protected := http.NewServeMux()
	protected.Handle("/api/version", web.Version(r.Module, p.Version))
	protected.Handle("/api/session", web.SessionInfo())
	if r.Nav {
		protected.Handle("/api/nav", nav.Handler(p.Links))
	}
	if r.API != nil {
		r.API(protected)
	}
	protected.Handle("/api/", http.HandlerFunc(func(w http.ResponseWriter, _ *http.Request) {
		web.WriteError(w, http.StatusNotFound, "not found")
	}))
	protected.Handle("/static/", web.SharedAssets())
	protected.Handle("/", web.Static(p.Static))

	guard := web.Guard{Codec: p.Codec, Group: p.Group, Members: p.Members, Prefix: ports.MustLookup(r.Port).Path}
	mux := http.NewServeMux()
	mux.Handle("/api/health", web.Health())
	mux.Handle("/", guard.Require(protected))
	return mux
}

// Logf writes to the panel's logger.
func (p *Panel) Logf(format string, args ...any) {
	if p.Log != nil {
		p.Log.Printf(format, args...)
	} else {
		log.Printf(format, args...)
	}
}

// User is the signed-in user of a guarded request, or "".
func User(r *http.Request) string {
	if s, ok := session.FromContext(r.Context()); ok {
		return s.User
	}
	return ""
}

// Get allows only GET on h.
func Get(h http.HandlerFunc) http.Handler {
	return web.Methods(map[string]http.Handler{http.MethodGet: h})
}

// Post allows only POST on h.
func Post(h http.HandlerFunc) http.Handler {
	return web.Methods(map[string]http.Handler{http.MethodPost: h})
}
