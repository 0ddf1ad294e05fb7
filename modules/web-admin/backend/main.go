// web-admin manages the node's client tunnel configurations (layer-3 uplinks and
// port forwards). On its first start it imports the installer's configurations,
// once, and it lists them with their secrets masked.
//
// Settings (environment file /etc/web-admin/web-admin.env):
//
//	WEB_ADMIN_LISTEN             loopback address, default 127.0.0.1:18080
//	WEB_ADMIN_DB                 the database, default /var/lib/web-admin/web-admin.db
//	WEB_ADMIN_STATIC             folder of the panel's files, default /opt/web-admin/frontend
//	WEB_ADMIN_INSTANCES          folder of the tunnels' instance files, default /etc/web-admin/instances
//	WEB_ADMIN_LOGS               folder of the tunnels' logs, default /var/log/web-admin
//	WEB_ADMIN_BOOTSTRAP_CONFIGS  the installer's configurations, default /etc/web-admin/bootstrap-configs.json
//	WEB_ADMIN_GROUP              group a user must be in, default web-admin
//	WG_ADMIN_URL, WEB_ADMIN_URL, FW_ADMIN_URL, MAIN_ADMIN_URL, SERVER_ADMIN_URL
//	                             the panels' site addresses, for the navigation
//	BRENLO_SESSION_SECRET        copy of the shared session secret
//	BRENLO_SESSION_SECRET_FILE   the secret file, default /etc/brenlo-session.secret
package main

import (
	"context"
	"fmt"
	"log"
	"net/http"
	"os"

	"brenlo.local/common/app"
	"brenlo.local/web-admin/internal/bootstrap"
	"brenlo.local/web-admin/internal/panel"
	"brenlo.local/web-admin/internal/store"
)

func main() {
	app.Main(app.Program{Name: "web-admin", Vars: "WEB_ADMIN", Port: "web-admin"}, setup)
}

func setup(start app.Start) (http.Handler, error) {
	env := start.Env
	// The tunnels' instance files and logs live here; the install step makes the
	// folders, a run by hand may not have them.
	for _, dir := range []string{env.Get("WEB_ADMIN_INSTANCES", "/etc/web-admin/instances"), env.Get("WEB_ADMIN_LOGS", "/var/log/web-admin")} {
		if err := os.MkdirAll(dir, 0o750); err != nil {
			return nil, fmt.Errorf("folder %s: %w", dir, err)
		}
	}
	ctx := context.Background()
	dbPath := env.Get("WEB_ADMIN_DB", "/var/lib/web-admin/web-admin.db")
	st, err := store.Open(ctx, dbPath)
	if err != nil {
		return nil, err
	}
	seed := env.Get("WEB_ADMIN_BOOTSTRAP_CONFIGS", "/etc/web-admin/bootstrap-configs.json")
	if err := bootstrap.Import(ctx, st, seed, log.Printf); err != nil {
		return nil, err
	}
	srv := &panel.Server{Panel: start.Panel, Store: st}
	log.Printf("web-admin %s: group %s, database %s", srv.Version, srv.Group, dbPath)
	return srv.Routes(), nil
}
