package web

import (
	"log"
	"net/http"
	"net/url"
	"strings"
	"time"

	"brenlo.local/common/accounts"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
)

// Guard lets a request through only with a valid session cookie of a user in the
// module's group. Behind the site a module sees its paths without its prefix, so
// "/api/..." here is "<prefix>/api/..." in the browser.
type Guard struct {
	Codec   *session.Codec
	Group   string              // required group; empty: any signed-in user
	Members accounts.Membership // asked on every request, so removal from the group takes effect at once
	Prefix  string              // the module's path on the site, to come back to after the login
}

// Require wraps the protected part of a module. An API request without a valid
// session gets 401 JSON; a page request is sent to the login page.
func (g Guard) Require(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		s, err := g.Codec.FromRequest(r)
		if err != nil {
			g.refuseLogin(w, r)
			return
		}
		if g.Group != "" {
			member, err := g.Members.IsMember(s.User, g.Group)
			if err != nil {
				log.Printf("[AUTH] membership check for %q failed: %v", s.User, err)
				WriteError(w, http.StatusInternalServerError, "membership check failed")
				return
			}
			if !member {
				g.refuseGroup(w, r, s.User)
				return
			}
		}
		next.ServeHTTP(w, r.WithContext(session.WithSession(r.Context(), s)))
	})
}

func isAPI(p string) bool {
	return p == "/api" || strings.HasPrefix(p, "/api/")
}

func (g Guard) refuseLogin(w http.ResponseWriter, r *http.Request) {
	if isAPI(r.URL.Path) || r.Method != http.MethodGet && r.Method != http.MethodHead {
		WriteError(w, http.StatusUnauthorized, "login required")
		return
	}
	target := ports.LoginPath()
	if g.Prefix != "" {
		target += "?next=" + url.QueryEscape(g.Prefix)
	}
	w.Header().Set("Cache-Control", "no-store")
	http.Redirect(w, r, target, http.StatusSeeOther)
}

func (g Guard) refuseGroup(w http.ResponseWriter, r *http.Request, user string) {
	if isAPI(r.URL.Path) {
		WriteError(w, http.StatusForbidden, "user is not in group "+g.Group)
		return
	}
	w.Header().Set("Content-Type", "text/plain; charset=utf-8")
	w.WriteHeader(http.StatusForbidden)
	w.Write([]byte("Доступ запрещён: пользователь " + user + " не входит в группу " + g.Group +
		". Добавьте его в группу (usermod -aG " + g.Group + " " + user + ") и войдите снова.\n"))
}

// SessionInfo answers {"user": ..., "expires": ...} for the signed-in user; it
// belongs behind Require.
func SessionInfo() http.Handler {
	return Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		s, ok := session.FromContext(r.Context())
		if !ok {
			WriteError(w, http.StatusUnauthorized, "login required")
			return
		}
		WriteJSON(w, http.StatusOK, map[string]string{"user": s.User, "expires": s.Expires.UTC().Format(time.RFC3339)})
	})})
}
