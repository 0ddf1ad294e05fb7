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
	"net/http"
	"time"

	"brenlo.local/common/app"
	"brenlo.local/server-admin/internal/panel"
	"brenlo.local/server-admin/internal/services"
)

func main() {
	app.Main(app.Program{Name: "server-admin", Vars: "SERVER_ADMIN", Port: "server-admin"}, setup)
}

func setup(start app.Start) (http.Handler, error) {
	srv := &panel.Server{
		Panel: start.Panel,
		Services: services.Manager{
			Systemctl:      services.Systemctl{Path: "systemctl"},
			Units:          services.Catalog,
			QueryTimeout:   10 * time.Second,
			RestartTimeout: 2 * time.Minute,
		},
	}
	log.Printf("server-admin %s: group %s", srv.Version, srv.Group)
	return srv.Routes(), nil
}
