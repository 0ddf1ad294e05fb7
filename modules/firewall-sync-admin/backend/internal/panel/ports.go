package panel

import (
	"context"
	"fmt"
	"net/http"
	"unicode/utf8"

	"brenlo.local/common/app"
	"brenlo.local/common/web"
	"brenlo.local/fwadmin/internal/fwconf"
)

// portChange is the body of POST /api/ports.
type portChange struct {
	Action string `json:"action"` // "add" or "remove"
	Spec   string `json:"spec"`
	Reason string `json:"reason"` // add only; the default reason when empty
}

// maxReason bounds the operator's note on an entry, in characters.
const maxReason = 200

// changeError is a refused change with the status that tells why.
type changeError struct {
	status int
	msg    string
}

func (e *changeError) Error() string { return e.msg }

// apply returns the allowed ports after the change. Only the operator's own
// entries can be removed: the installer's are read-only.
func apply(c *fwconf.Config, entries []fwconf.PortEntry, ch portChange) ([]fwconf.PortEntry, error) {
	switch ch.Action {
	case "add":
		if err := c.CheckPortSpec(ch.Spec); err != nil {
			return nil, &changeError{http.StatusBadRequest, err.Error()}
		}
		if !utf8.ValidString(ch.Reason) || utf8.RuneCountInString(ch.Reason) > maxReason {
			return nil, &changeError{http.StatusBadRequest, fmt.Sprintf("the reason must be text of at most %d characters", maxReason)}
		}
		for _, e := range entries {
			if e.Spec == ch.Spec {
				return nil, &changeError{http.StatusConflict, fmt.Sprintf("%q is already in the list", ch.Spec)}
			}
		}
		return append(append([]fwconf.PortEntry{}, entries...), fwconf.ManualEntry(ch.Spec, ch.Reason)), nil
	case "remove":
		readOnly := false
		for i, e := range entries {
			if e.Spec != ch.Spec {
				continue
			}
			if e.ReadOnly {
				readOnly = true
				continue
			}
			return append(append([]fwconf.PortEntry{}, entries[:i]...), entries[i+1:]...), nil
		}
		if readOnly {
			return nil, &changeError{http.StatusForbidden, fmt.Sprintf("%q was opened by the installer for a service and is read-only", ch.Spec)}
		}
		return nil, &changeError{http.StatusNotFound, fmt.Sprintf("%q is not in the list", ch.Spec)}
	}
	return nil, &changeError{http.StatusBadRequest, `action must be "add" or "remove"`}
}

// changePorts rewrites firewall.conf with the change and reloads the tool.
// When the tool refuses the result, which it does before it changes anything,
// the previous file is put back.
func (s *Server) changePorts(w http.ResponseWriter, r *http.Request) {
	var ch portChange
	if !web.DecodeJSON(w, r, &ch) {
		return
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	before, c, err := s.readConfig()
	var entries []fwconf.PortEntry
	if err == nil {
		entries, err = c.Ports()
	}
	if err != nil {
		web.WriteError(w, http.StatusInternalServerError, err.Error())
		return
	}
	next, err := apply(c, entries, ch)
	if err == nil {
		err = c.SetPorts(next)
	}
	if ce, ok := err.(*changeError); ok {
		web.WriteError(w, ce.status, ce.msg)
		return
	} else if err != nil {
		web.WriteError(w, http.StatusBadRequest, err.Error())
		return
	}
	if err := fwconf.WriteFileAtomic(s.ConfPath, c.Bytes()); err != nil {
		s.Logf("ports: %v", err)
		web.WriteError(w, http.StatusInternalServerError, err.Error())
		return
	}
	res := s.Tool.Reload(context.Background())
	s.Logf("[FIREWALL] %q %s %q: reload ok=%v exit=%d %s", app.User(r), ch.Action, ch.Spec, res.OK, res.ExitCode, res.Error)
	if res.OK {
		web.WriteJSON(w, http.StatusOK, map[string]any{"ports": next, "reload": res})
		return
	}
	msg := "firewall-sync refused the change; the previous " + s.ConfPath + " was put back"
	if err := fwconf.WriteFileAtomic(s.ConfPath, before); err != nil {
		s.Logf("ports: putting the previous file back: %v", err)
		msg = "firewall-sync refused the change, and putting the previous file back failed: " + err.Error()
	}
	web.WriteJSON(w, http.StatusBadGateway, map[string]any{"error": msg, "reload": res})
}
