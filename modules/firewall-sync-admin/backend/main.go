// fwadmin is the firewall panel: it shows the firewall-sync tool's files (the
// allowed ports with where they come from, the default sources, the address
// aliases and the port forwarding), lets the operator open and close ports of
// their own, and runs the tool's reload.
//
// Settings (environment file /etc/fwadmin/fwadmin.env):
//
//	FWADMIN_LISTEN              loopback address, default 127.0.0.1:18070
//	FWADMIN_STATIC              folder of the panel's files, default /opt/fwadmin/frontend
//	FWADMIN_FW_CONF             the tool's firewall.conf, default /etc/firewall-sync/firewall.conf
//	FWADMIN_FW_RULES            the tool's forward.rules, default /etc/firewall-sync/forward.rules
//	FWADMIN_FW_SCRIPT           the tool, default /opt/firewall-sync/firewall-sync.sh
//	FWADMIN_GROUP               group a user must be in, default web-admin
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
	"brenlo.local/fwadmin/internal/panel"
	"brenlo.local/fwadmin/internal/tool"
)

func main() {
	app.Main(app.Program{Name: "fwadmin", Vars: "FWADMIN", Port: "firewall"}, setup)
}

func setup(start app.Start) (http.Handler, error) {
	env := start.Env
	conf := env.Get("FWADMIN_FW_CONF", "/etc/firewall-sync/firewall.conf")
	srv := &panel.Server{
		Panel:     start.Panel,
		ConfPath:  conf,
		RulesPath: env.Get("FWADMIN_FW_RULES", "/etc/firewall-sync/forward.rules"),
		// UFW's activation alone may retry for half a minute.
		Tool: tool.Tool{Script: env.Get("FWADMIN_FW_SCRIPT", "/opt/firewall-sync/firewall-sync.sh"), Config: conf,
			Timeout: 3 * time.Minute, MaxLines: 40},
	}
	log.Printf("fwadmin %s: group %s, %s", srv.Version, srv.Group, srv.ConfPath)
	return srv.Routes(), nil
}
