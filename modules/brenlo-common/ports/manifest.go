// Package ports is the platform's port manifest: every administration module
// listens on one fixed loopback port and is served on the site under one path.
package ports

import "strconv"

// Module is one entry of the manifest.
type Module struct {
	Name string // module name, e.g. "main-admin"
	Port int    // loopback TCP port
	Path string // path of the module on the services site, with both slashes
}

// Manifest lists every module of the platform.
var Manifest = []Module{
	{Name: "main-admin", Port: 18065, Path: "/main/"},
	{Name: "brenlo-auth", Port: 18060, Path: "/auth/"},
	{Name: "web-admin", Port: 18080, Path: "/web-admin/"},
	{Name: "wg-admin", Port: 18090, Path: "/wg-admin/"},
	{Name: "server-admin", Port: 18100, Path: "/server-admin/"},
	{Name: "firewall", Port: 18070, Path: "/firewall/"},
}

// Lookup returns the manifest entry of a module.
func Lookup(name string) (Module, bool) {
	for _, m := range Manifest {
		if m.Name == name {
			return m, true
		}
	}
	return Module{}, false
}

// MustLookup returns the manifest entry of a module that the program itself names;
// a name missing from the manifest is a programming error.
func MustLookup(name string) Module {
	m, ok := Lookup(name)
	if !ok {
		panic("ports: module " + strconv.Quote(name) + " is not in the platform port manifest")
	}
	return m
}

// ListenAddr is the loopback address a module listens on: "127.0.0.1:<port>".
func (m Module) ListenAddr() string {
	return "127.0.0.1:" + strconv.Itoa(m.Port)
}

// LoginPath is the site path of the shared login page.
func LoginPath() string {
	return MustLookup("brenlo-auth").Path
}
