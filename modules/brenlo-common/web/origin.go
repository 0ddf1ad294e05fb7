package web

import (
	"net"
	"net/http"
	"net/url"
	"strings"
)

// SameOrigin refuses a state-changing request whose Origin header names another
// host than the request's own (the session cookie is SameSite=Strict already;
// this also covers browsers that ignore that). Ports are not compared: the front
// door passes the host without its port.
func SameOrigin(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		switch r.Method {
		case http.MethodGet, http.MethodHead, http.MethodOptions:
		default:
			if origin := r.Header.Get("Origin"); origin != "" && !sameHost(origin, r.Host) {
				WriteError(w, http.StatusForbidden, "cross-origin request refused")
				return
			}
		}
		next.ServeHTTP(w, r)
	})
}

func sameHost(origin, requestHost string) bool {
	u, err := url.Parse(origin)
	if err != nil || u.Host == "" {
		return false
	}
	return u.Hostname() == hostOnly(requestHost)
}

func hostOnly(hostport string) string {
	if host, _, err := net.SplitHostPort(hostport); err == nil {
		return host
	}
	return strings.TrimSuffix(strings.TrimPrefix(hostport, "["), "]")
}
