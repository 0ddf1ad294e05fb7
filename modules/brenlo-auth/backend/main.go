// brenlo-auth is the single sign-on of the administration site: it checks a
// server account's password with PAM, requires membership in the panels' group
// and sets the session cookie that every panel checks.
//
// Settings (environment file /etc/brenlo-auth/brenlo-auth.env):
//
//	BRENLO_AUTH_LISTEN          loopback address, default 127.0.0.1:18060
//	BRENLO_AUTH_STATIC          folder of the login page, default /opt/brenlo-auth/frontend
//	BRENLO_AUTH_GROUP           group a user must be in, default web-admin
//	BRENLO_AUTH_PAM_SERVICE     PAM service name, default brenlo-auth
//	BRENLO_SESSION_SECRET       copy of the shared session secret
//	BRENLO_SESSION_SECRET_FILE  the secret file, default /etc/brenlo-session.secret
package main

import (
	"log"
	"net/http"

	"brenlo.local/brenlo-auth/internal/login"
	"brenlo.local/brenlo-auth/internal/pam"
	"brenlo.local/common/app"
	"brenlo.local/common/session"
)

func main() {
	app.Main(app.Program{Name: "brenlo-auth", Vars: "BRENLO_AUTH", Port: "brenlo-auth"}, setup)
}

func setup(start app.Start) (http.Handler, error) {
	p, env := start.Panel, start.Env
	page, err := login.LoadPage(p.Static)
	if err != nil {
		return nil, err
	}
	pamService := env.Get("BRENLO_AUTH_PAM_SERVICE", "brenlo-auth")
	srv := &login.Server{
		Codec:   p.Codec,
		Checker: pam.Checker{Service: pamService},
		Members: p.Members,
		Group:   p.Group,
		Limiter: login.NewLimiter(login.DefaultMaxFailures, login.DefaultFailWindow),
		Page:    page,
		Static:  p.Static,
		Version: p.Version,
		TTL:     session.DefaultTTL,
	}
	log.Printf("brenlo-auth %s: group %s, PAM service %s", srv.Version, srv.Group, pamService)
	return srv.Routes(), nil
}
