// main-admin is the node's control plane: it shows the installed components of
// the platform with their versions and service states, and updates modules through
// the node's module updater.
//
// Settings (environment file /etc/main-admin/main-admin.env):
//
//	MAIN_ADMIN_LISTEN           loopback address, default 127.0.0.1:18065
//	MAIN_ADMIN_STATIC           folder of the panel's files, default /opt/main-admin/frontend
//	MAIN_ADMIN_GROUP            group a user must be in, default web-admin
//	FWADMIN_FW_SCRIPT           the firewall-sync tool, default /opt/firewall-sync/firewall-sync.sh
//	MAIN_ADMIN_UPDATER          the module updater, default /opt/brenlo-update/brenlo-update.sh
//	MAIN_ADMIN_UPDATE_LOG       the updater's log, default /var/log/brenlo-update.log
//	BRENLO_SESSION_SECRET       copy of the shared session secret
//	BRENLO_SESSION_SECRET_FILE  the secret file, default /etc/brenlo-session.secret
package main

import (
	"log"
	"net/http"
	"time"

	"brenlo.local/common/app"
	"brenlo.local/main-admin/internal/components"
	"brenlo.local/main-admin/internal/panel"
	"brenlo.local/main-admin/internal/updates"
)

func main() {
	app.Main(app.Program{Name: "main-admin", Vars: "MAIN_ADMIN", Port: "main-admin"}, setup)
}

func setup(start app.Start) (http.Handler, error) {
	env := start.Env
	updater := env.Get("MAIN_ADMIN_UPDATER", "/opt/brenlo-update/brenlo-update.sh")
	catalog := components.Catalog(env.Get("FWADMIN_FW_SCRIPT", "/opt/firewall-sync/firewall-sync.sh"), updater)
	srv := &panel.Server{
		Panel:      start.Panel,
		Components: components.Inspector{Entries: catalog, States: components.SystemctlStates("systemctl")},
		Updates: updates.NewManager(updates.Config{
			Updater:    updater,
			SystemdRun: "systemd-run",
			Self:       "main-admin",
			Modules:    components.UpdatableIDs(catalog),
			Timeout:    45 * time.Minute,
			Env:        []string{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C.UTF-8"},
		}),
		UpdateLog: env.Get("MAIN_ADMIN_UPDATE_LOG", "/var/log/brenlo-update.log"),
	}
	log.Printf("main-admin %s: group %s", srv.Version, srv.Group)
	return srv.Routes(), nil
}
