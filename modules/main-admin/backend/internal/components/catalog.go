// Package components tells which parts of the platform are installed on the node,
// in which version, and whether their services run.
package components

import "brenlo.local/common/ports"

// Entry is one component the control plane knows.
type Entry struct {
	ID        string `json:"id"`
	Title     string `json:"title"`
	Root      string `json:"-"` // folder with the VERSION file; "" when the component has none
	Binary    string `json:"-"` // its presence means the component is installed
	Unit      string `json:"unit,omitempty"`
	Path      string `json:"path,omitempty"` // path on the services site
	Updatable bool   `json:"updatable"`      // the module updater can update it
}

func module(id, title, dir, site string) Entry {
	e := Entry{ID: id, Title: title, Root: "/opt/" + dir, Binary: "/opt/" + dir + "/" + dir + "-backend",
		Unit: dir + ".service", Updatable: true}
	if site != "" {
		e.Path = ports.MustLookup(site).Path
	}
	return e
}

// Catalog lists the node's components. firewallTool and updater are the paths of
// the firewall-sync tool and of the module updater.
func Catalog(firewallTool, updater string) []Entry {
	return []Entry{
		module("main-admin", "Панель управления узлом", "main-admin", "main-admin"),
		module("brenlo-auth", "Единый вход", "brenlo-auth", "brenlo-auth"),
		module("web-admin", "Клиентские туннели (web-admin)", "web-admin", "web-admin"),
		module("wg-admin", "WireGuard (wg-admin)", "wg-admin", "wg-admin"),
		module("server-admin", "VPN-сервер (server-admin)", "server-admin", "server-admin"),
		withID(module("fwadmin", "Панель файрвола", "fwadmin", "firewall"), "firewall-sync-admin"),
		{ID: "cluster-agent", Title: "Кластерный агент", Root: "/etc/brenlo-cluster",
			Binary: "/usr/local/bin/brenlo-cluster-agent", Unit: "brenlo-cluster-agent.service", Updatable: true},
		{ID: "firewall-sync", Title: "Синхронизация файрвола", Binary: firewallTool, Unit: "firewall-sync.service"},
		{ID: "brenlo-update", Title: "Обновление модулей", Binary: updater},
	}
}

func withID(e Entry, id string) Entry {
	e.ID = id
	return e
}

// UpdatableIDs lists the modules the updater knows, in its own order.
func UpdatableIDs(entries []Entry) []string {
	var ids []string
	for _, e := range entries {
		if e.Updatable {
			ids = append(ids, e.ID)
		}
	}
	return ids
}
