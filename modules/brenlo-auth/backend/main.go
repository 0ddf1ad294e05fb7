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
	"os"

	"brenlo.local/brenlo-auth/internal/login"
	"brenlo.local/brenlo-auth/internal/pam"
	"brenlo.local/common/accounts"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/settings"
	"brenlo.local/common/web"
)

func main() {
	if err := run(); err != nil {
		log.Printf("brenlo-auth: %v", err)
		os.Exit(1)
	}
}

func run() error {
	env, err := settings.FromCommandLine()
	if err != nil {
		return err
	}
	codec, err := session.CodecFromSettings(env, func(msg string) { log.Print(msg) })
	if err != nil {
		return err
	}
	static := env.Get("BRENLO_AUTH_STATIC", "/opt/brenlo-auth/frontend")
	page, err := login.LoadPage(static)
	if err != nil {
		return err
	}
	srv := &login.Server{
		Codec:   codec,
		Checker: pam.Checker{Service: env.Get("BRENLO_AUTH_PAM_SERVICE", "brenlo-auth")},
		Members: accounts.System{},
		Group:   env.Get("BRENLO_AUTH_GROUP", "web-admin"),
		Limiter: login.NewLimiter(login.DefaultMaxFailures, login.DefaultFailWindow),
		Page:    page,
		Static:  static,
		Version: web.VersionBesideExecutable(),
		TTL:     session.DefaultTTL,
	}
	listen := env.Get("BRENLO_AUTH_LISTEN", ports.MustLookup("brenlo-auth").ListenAddr())
	log.Printf("brenlo-auth %s: group %s, PAM service %s", srv.Version, srv.Group, env.Get("BRENLO_AUTH_PAM_SERVICE", "brenlo-auth"))
	return web.ListenAndServe(listen, web.Standard(srv.Routes()))
}
