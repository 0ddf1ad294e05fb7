package login

import (
	"net/http"
	"net/url"
	"strconv"
	"strings"

	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
)

type credentials struct {
	Username string `json:"username"`
	Password string `json:"password"`
	Next     string `json:"next"`
}

// readCredentials takes the login from a JSON body or a posted form (never from
// the address, where it would land in logs).
func readCredentials(w http.ResponseWriter, r *http.Request) (credentials, bool) {
	var c credentials
	if web.IsJSON(r) {
		if !web.DecodeJSON(w, r, &c) {
			return c, false
		}
	} else {
		r.Body = http.MaxBytesReader(w, r.Body, 16<<10)
		if err := r.ParseForm(); err != nil {
			web.WriteError(w, http.StatusBadRequest, "invalid form body")
			return c, false
		}
		c = credentials{Username: r.PostForm.Get("username"), Password: r.PostForm.Get("password"), Next: r.PostForm.Get("next")}
	}
	c.Username = strings.TrimSpace(c.Username)
	c.Next = SafeNext(c.Next)
	return c, true
}

func (s *Server) login(w http.ResponseWriter, r *http.Request) {
	c, ok := readCredentials(w, r)
	if !ok {
		return
	}
	client := web.ClientAddress(r)
	if allowed, wait := s.Limiter.Allow(client); !allowed {
		s.logf("[AUTH] login of %q from %s refused: too many failed attempts", c.Username, client)
		w.Header().Set("Retry-After", strconv.Itoa(int(wait.Seconds())+1))
		s.fail(w, r, "limited", c.Next)
		return
	}
	if c.Username == "" || c.Password == "" {
		s.fail(w, r, "missing", c.Next)
		return
	}
	if !session.ValidUserName(c.Username) {
		s.Limiter.Fail(client)
		s.logf("[AUTH] login refused for %q from %s: not a valid user name", c.Username, client)
		s.fail(w, r, "invalid", c.Next)
		return
	}
	if err := s.Checker.CheckPassword(c.Username, c.Password); err != nil {
		if refused(err) {
			s.Limiter.Fail(client)
			s.logf("[AUTH] login refused for %q from %s: %v", c.Username, client, err)
			s.fail(w, r, "invalid", c.Next)
		} else {
			s.logf("[AUTH] login of %q from %s: password check failed: %v", c.Username, client, err)
			s.fail(w, r, "unavailable", c.Next)
		}
		return
	}
	member, err := s.Members.IsMember(c.Username, s.Group)
	if err != nil {
		s.logf("[AUTH] login of %q from %s: membership check failed: %v", c.Username, client, err)
		s.fail(w, r, "unavailable", c.Next)
		return
	}
	if !member {
		s.logf("[AUTH] login refused for %q from %s: not in group %q", c.Username, client, s.Group)
		s.fail(w, r, "group", c.Next)
		return
	}
	s.Limiter.Reset(client)
	if _, err := s.Codec.SetCookie(w, c.Username, s.TTL); err != nil {
		s.logf("[AUTH] login of %q from %s: %v", c.Username, client, err)
		s.fail(w, r, "unavailable", c.Next)
		return
	}
	s.logf("[AUTH] login of %q from %s", c.Username, client)
	if web.IsJSON(r) {
		web.WriteJSON(w, http.StatusOK, map[string]string{"user": c.Username, "redirect": c.Next})
		return
	}
	w.Header().Set("Cache-Control", "no-store")
	http.Redirect(w, r, c.Next, http.StatusSeeOther)
}

// fail answers a refused login: JSON with the operator text, or back to the login
// page with the outcome's code.
func (s *Server) fail(w http.ResponseWriter, r *http.Request, code, next string) {
	o, _ := findOutcome(code)
	if web.IsJSON(r) {
		web.WriteError(w, o.status, o.message(s.Group))
		return
	}
	target := ports.LoginPath() + "?error=" + code
	if next != DefaultNext {
		target += "&next=" + url.QueryEscape(next)
	}
	w.Header().Set("Cache-Control", "no-store")
	http.Redirect(w, r, target, http.StatusSeeOther)
}

func (s *Server) logout(w http.ResponseWriter, r *http.Request) {
	if sess, err := s.Codec.FromRequest(r); err == nil {
		s.logf("[AUTH] logout of %q from %s", sess.User, web.ClientAddress(r))
	}
	session.ClearCookie(w)
	if web.IsJSON(r) || strings.Contains(r.Header.Get("Accept"), "application/json") {
		web.WriteJSON(w, http.StatusOK, map[string]string{"status": "logged out"})
		return
	}
	w.Header().Set("Cache-Control", "no-store")
	http.Redirect(w, r, ports.LoginPath()+"?logged_out=1", http.StatusSeeOther)
}

// page shows the login form, or sends a signed-in user on to the target.
func (s *Server) page(w http.ResponseWriter, r *http.Request) {
	if r.Method != http.MethodGet && r.Method != http.MethodHead {
		w.Header().Set("Allow", "GET, HEAD")
		web.WriteError(w, http.StatusMethodNotAllowed, "method not allowed")
		return
	}
	q := r.URL.Query()
	next := SafeNext(q.Get("next"))
	if _, err := s.Codec.FromRequest(r); err == nil && q.Get("error") == "" {
		http.Redirect(w, r, next, http.StatusSeeOther)
		return
	}
	view := PageView{Next: next}
	if o, ok := findOutcome(q.Get("error")); ok {
		view.Error = o.message(s.Group)
	} else if q.Get("logged_out") != "" {
		view.Info = loggedOutText
	}
	s.Page.Render(w, view, s.logf)
}
