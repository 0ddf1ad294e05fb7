// wg-admin manages the node's WireGuard server: it shows the server's peers and
// gives their client configurations, and lists the external uplinks. On its first
// starts it adopts the server the installer set up and imports the installer's
// peer list (private keys included) and external uplinks, each once.
//
// Settings (environment file /etc/wg-admin/wg-admin.env):
//
//	WG_ADMIN_LISTEN                      loopback address, default 127.0.0.1:18090
//	WG_ADMIN_DB                          the database, default /var/lib/wg-admin/wg-admin.db;
//	                                     the peer list seed-peers.json is read beside it
//	WG_ADMIN_STATIC                      folder of the panel's files, default /opt/wg-admin/frontend
//	WG_ADMIN_WG_DIR                      the server's configuration folder, default /etc/wireguard
//	WG_ADMIN_BOOTSTRAP_EXTERNAL_UPLINKS  the installer's uplinks, default /etc/wg-admin/bootstrap-external-uplinks.json
//	WG_ADMIN_ENDPOINT                    host clients connect to; default the host of WG_ADMIN_URL
//	WG_ADMIN_GROUP                       group a user must be in, default web-admin
//	WG_ADMIN_URL, WEB_ADMIN_URL, FW_ADMIN_URL, MAIN_ADMIN_URL, SERVER_ADMIN_URL
//	                                     the panels' site addresses, for the navigation
//	BRENLO_SESSION_SECRET                copy of the shared session secret
//	BRENLO_SESSION_SECRET_FILE           the secret file, default /etc/brenlo-session.secret
package main

import (
	"context"
	"log"
	"net/http"
	"net/url"

	"brenlo.local/common/app"
	"brenlo.local/wg-admin/internal/bootstrap"
	"brenlo.local/wg-admin/internal/panel"
	"brenlo.local/wg-admin/internal/store"
)

func main() {
	app.Main(app.Program{Name: "wg-admin", Vars: "WG_ADMIN", Port: "wg-admin"}, setup)
}

func setup(start app.Start) (http.Handler, error) {
	env := start.Env
	ctx := context.Background()
	dbPath := env.Get("WG_ADMIN_DB", "/var/lib/wg-admin/wg-admin.db")
	st, err := store.Open(ctx, dbPath)
	if err != nil {
		return nil, err
	}
	err = bootstrap.Run(ctx, st, bootstrap.Sources{
		WGDir:     env.Get("WG_ADMIN_WG_DIR", "/etc/wireguard"),
		SeedPeers: bootstrap.SeedPathBeside(dbPath),
		Uplinks:   env.Get("WG_ADMIN_BOOTSTRAP_EXTERNAL_UPLINKS", "/etc/wg-admin/bootstrap-external-uplinks.json"),
		Derive:    bootstrap.WGPublicKey,
	})
	if err != nil {
		return nil, err
	}
	srv := &panel.Server{
		Panel:        start.Panel,
		Store:        st,
		EndpointHost: env.Get("WG_ADMIN_ENDPOINT", hostOf(env.Get("WG_ADMIN_URL", ""))),
	}
	log.Printf("wg-admin %s: group %s, database %s", srv.Version, srv.Group, dbPath)
	return srv.Routes(), nil
}

// hostOf is the host name of a site address, or "".
func hostOf(raw string) string {
	u, err := url.Parse(raw)
	if err != nil {
		return ""
	}
	return u.Hostname()
}
