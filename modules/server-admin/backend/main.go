// server-admin is the VPN server's panel: it shows the state of the server's
// services (WireGuard, OpenVPN, the proxies, the DNS resolver) and restarts them.
//
// Settings (environment file /etc/server-admin/server-admin.env):
//
//	SERVER_ADMIN_LISTEN         loopback address, default 127.0.0.1:18100
//	SERVER_ADMIN_STATIC         folder of the panel's files, default /opt/server-admin/frontend
//	SERVER_ADMIN_GROUP          group a user must be in, default web-admin
//	BRENLO_SESSION_SECRET       copy of the shared session secret
//	BRENLO_SESSION_SECRET_FILE  the secret file, default /etc/brenlo-session.secret
//	WG_ADMIN_URL, WEB_ADMIN_URL, FW_ADMIN_URL, MAIN_ADMIN_URL, SERVER_ADMIN_URL
//	                            the node's panels, for the navigation
package main

import (
	"log"
	"os"
	"time"

	"brenlo.local/common/accounts"
	"brenlo.local/common/app"
	"brenlo.local/common/nav"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/settings"
	"brenlo.local/common/web"
	"brenlo.local/server-admin/internal/panel"
	"brenlo.local/server-admin/internal/services"
)

func main() {
	if err := run(); err != nil {
		log.Printf("server-admin: %v", err)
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
	srv := &panel.Server{
		Panel: app.Panel{
			Codec:   codec,
			Group:   env.Get("SERVER_ADMIN_GROUP", "web-admin"),
			Members: accounts.System{},
			Static:  env.Get("SERVER_ADMIN_STATIC", "/opt/server-admin/frontend"),
			Version: web.VersionBesideExecutable(),
			Links:   nav.FromSettings(env),
		},
		Services: services.Manager{
			Systemctl:      services.Systemctl{Path: "systemctl"},
			Units:          services.Catalog,
			QueryTimeout:   10 * time.Second,
			RestartTimeout: 2 * time.Minute,
		},
	}
	listen := env.Get("SERVER_ADMIN_LISTEN", ports.MustLookup("server-admin").ListenAddr())
	log.Printf("server-admin %s: group %s", srv.Version, srv.Group)
	return web.ListenAndServe(listen, web.Standard(srv.Routes()))
}
