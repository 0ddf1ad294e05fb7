// Package panel is the firewall panel's HTTP side: the firewall-sync tool's
// files, the operator's own allowed ports and the tool's reload.
package panel

import (
	"context"
	"net/http"
	"os"
	"sync"

	"brenlo.local/common/app"
	"brenlo.local/common/web"
	"brenlo.local/fwadmin/internal/fwconf"
	"brenlo.local/fwadmin/internal/tool"
)

// Server holds the panel's parts.
type Server struct {
	app.Panel
	ConfPath  string // firewall.conf
	RulesPath string // forward.rules
	Tool      tool.Tool

	// The tool assumes it is the only writer of its rules: one change or
	// reload at a time.
	mu sync.Mutex
}

// Routes returns the handler; paths as the module sees them behind /firewall/.
func (s *Server) Routes() http.Handler {
	return s.Handler(app.Routes{Module: "fwadmin", Port: "firewall", Nav: true, API: func(api *http.ServeMux) {
		api.Handle("/api/rules", app.Get(s.rules))
		api.Handle("/api/reload", app.Post(s.reload))
		api.Handle("/api/ports", app.Post(s.changePorts))
	}})
}

// readConfig returns firewall.conf as read from disk and parsed.
func (s *Server) readConfig() ([]byte, *fwconf.Config, error) {
	data, err := os.ReadFile(s.ConfPath)
	if err != nil {
		return nil, nil, err
	}
	c, err := fwconf.ParseConfig(data, s.ConfPath)
	return data, c, err
}

func (s *Server) rules(w http.ResponseWriter, r *http.Request) {
	_, c, err := s.readConfig()
	var entries []fwconf.PortEntry
	if err == nil {
		entries, err = c.Ports()
	}
	if err != nil {
		s.Logf("rules: %v", err)
		web.WriteError(w, http.StatusInternalServerError, err.Error())
		return
	}
	wanIF, _ := c.Value("WAN_IF")
	wanIP, _ := c.Value("WAN_IP")
	answer := map[string]any{
		"conf_file": s.ConfPath, "rules_file": s.RulesPath,
		"wan_if": wanIF, "wan_ip": wanIP,
		"allowed_ips": c.List("ALLOWED_IPS"), "aliases": c.Aliases(), "ports": entries,
		"forward": []fwconf.ForwardRule{},
	}
	// The forwarding table is shown read-only; when it is broken the ports
	// can still be seen and changed.
	data, err := os.ReadFile(s.RulesPath)
	if err == nil {
		var fwd []fwconf.ForwardRule
		if fwd, err = fwconf.ParseForward(data, s.RulesPath); err == nil {
			answer["forward"] = fwd
		}
	}
	if err != nil {
		answer["forward_error"] = err.Error()
	}
	web.WriteJSON(w, http.StatusOK, answer)
}

func (s *Server) reload(w http.ResponseWriter, r *http.Request) {
	s.mu.Lock()
	defer s.mu.Unlock()
	// Not the request's context: a closed browser tab must not cut a run short.
	res := s.Tool.Reload(context.Background())
	s.Logf("[FIREWALL] %q reloaded: ok=%v exit=%d %s", app.User(r), res.OK, res.ExitCode, res.Error)
	status := http.StatusOK
	if !res.OK {
		status = http.StatusBadGateway
	}
	web.WriteJSON(w, status, map[string]any{"reload": res})
}
