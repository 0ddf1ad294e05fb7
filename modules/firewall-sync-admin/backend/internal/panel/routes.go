// Package panel is the firewall panel's HTTP side: the firewall-sync tool's
// files, the operator's own allowed ports and the tool's reload.
package panel

import (
	"context"
	"log"
	"net/http"
	"os"
	"sync"

	"brenlo.local/common/accounts"
	"brenlo.local/common/nav"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/fwadmin/internal/fwconf"
	"brenlo.local/fwadmin/internal/tool"
)

// Server holds the panel's parts.
type Server struct {
	Codec     *session.Codec
	Group     string
	Members   accounts.Membership
	Static    string
	Version   string
	Links     []nav.Link
	ConfPath  string // firewall.conf
	RulesPath string // forward.rules
	Tool      tool.Tool
	Log       *log.Logger

	// The tool assumes it is the only writer of its rules: one change or
	// reload at a time.
	mu sync.Mutex
}

// Routes returns the handler; paths as the module sees them behind /firewall/.
func (s *Server) Routes() http.Handler {
	protected := http.NewServeMux()
	protected.Handle("/api/version", web.Version("fwadmin", s.Version))
	protected.Handle("/api/session", web.SessionInfo())
	protected.Handle("/api/nav", nav.Handler(s.Links))
	protected.Handle("/api/rules", web.Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(s.rules)}))
	protected.Handle("/api/reload", web.Methods(map[string]http.Handler{http.MethodPost: http.HandlerFunc(s.reload)}))
	protected.Handle("/api/ports", web.Methods(map[string]http.Handler{http.MethodPost: http.HandlerFunc(s.changePorts)}))
	protected.Handle("/api/", http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		web.WriteError(w, http.StatusNotFound, "not found")
	}))
	protected.Handle("/", web.Static(s.Static))

	guard := web.Guard{Codec: s.Codec, Group: s.Group, Members: s.Members, Prefix: ports.MustLookup("firewall").Path}
	mux := http.NewServeMux()
	mux.Handle("/api/health", web.Health())
	mux.Handle("/", guard.Require(protected))
	return mux
}

func (s *Server) logf(format string, args ...any) {
	if s.Log != nil {
		s.Log.Printf(format, args...)
	} else {
		log.Printf(format, args...)
	}
}

func user(r *http.Request) string {
	if sess, ok := session.FromContext(r.Context()); ok {
		return sess.User
	}
	return ""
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
		s.logf("rules: %v", err)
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
	s.logf("[FIREWALL] %q reloaded: ok=%v exit=%d %s", user(r), res.OK, res.ExitCode, res.Error)
	status := http.StatusOK
	if !res.OK {
		status = http.StatusBadGateway
	}
	web.WriteJSON(w, status, map[string]any{"reload": res})
}
