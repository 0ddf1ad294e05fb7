// Package login is the platform's single sign-on: it checks a user name and
// password, requires membership in the panels' group and sets the shared session
// cookie that every module checks.
package login

import (
	"errors"
	"log"
	"net/http"
	"time"

	"brenlo.local/common/accounts"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
)

// PasswordChecker checks a password (PAM on the node, a fake in tests). An error
// with a method Refused() returning true means the user, password or account was
// refused; any other error means the check itself failed.
type PasswordChecker interface {
	CheckPassword(user, password string) error
}

// Server holds the login service's parts.
type Server struct {
	Codec   *session.Codec
	Checker PasswordChecker
	Members accounts.Membership
	Group   string
	Limiter *Limiter
	Page    *Page
	Static  string // folder of the login page's files
	Version string
	TTL     time.Duration
	Log     *log.Logger
}

// Default failed-login limit per client: on top of the site's request limit.
const (
	DefaultMaxFailures = 5
	DefaultFailWindow  = 5 * time.Minute
)

// Routes returns the service's handler; paths are as the module sees them behind
// the site's /auth/ location.
func (s *Server) Routes() http.Handler {
	guard := web.Guard{Codec: s.Codec, Group: s.Group, Members: s.Members, Prefix: DefaultNext}
	mux := http.NewServeMux()
	mux.Handle("/api/health", web.Health())
	mux.Handle("/api/version", guard.Require(web.Version("brenlo-auth", s.Version)))
	mux.Handle("/api/session", guard.Require(web.SessionInfo()))
	mux.Handle("/api/login", web.Methods(map[string]http.Handler{http.MethodPost: http.HandlerFunc(s.login)}))
	mux.Handle("/api/logout", web.Methods(map[string]http.Handler{http.MethodPost: http.HandlerFunc(s.logout)}))
	mux.Handle("/api/", http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		web.WriteError(w, http.StatusNotFound, "not found")
	}))
	static := web.Static(s.Static)
	mux.Handle("/", http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if r.URL.Path == "/" {
			s.page(w, r)
			return
		}
		static.ServeHTTP(w, r)
	}))
	return mux
}

func (s *Server) logf(format string, args ...any) {
	if s.Log != nil {
		s.Log.Printf(format, args...)
	} else {
		log.Printf(format, args...)
	}
}

// refused tells whether a checker error is a refusal of the credentials.
func refused(err error) bool {
	var r interface{ Refused() bool }
	return errors.As(err, &r) && r.Refused()
}
