package services

import (
	"context"
	"errors"
	"fmt"
	"regexp"
	"strings"
	"time"
)

// ErrUnknownUnit is the answer for a unit outside the catalog.
var ErrUnknownUnit = errors.New("unknown unit")

// State is what systemd says about one unit.
type State struct {
	Unit
	Active  string `json:"active"`  // as "systemctl is-active" says: active, inactive, failed, ...
	Enabled string `json:"enabled"` // as "systemctl is-enabled" says, or "not-found"
}

// Manager asks systemd about the catalog's units and restarts them.
type Manager struct {
	Systemctl      Runner
	Units          []Unit
	QueryTimeout   time.Duration // for all the state questions of one call
	RestartTimeout time.Duration
}

// stateWord is the shape of systemctl's one-word answers.
var stateWord = regexp.MustCompile(`^[a-z][a-z-]{0,31}$`)

// States returns the state of every unit, in catalog order. systemctl exits
// non-zero for any unit that is not active or not enabled, which is an answer
// here, not an error.
func (m Manager) States(ctx context.Context) []State {
	ctx, cancel := context.WithTimeout(ctx, m.QueryTimeout)
	defer cancel()
	out := make([]State, 0, len(m.Units))
	for _, u := range m.Units {
		out = append(out, m.state(ctx, u))
	}
	return out
}

func (m Manager) state(ctx context.Context, u Unit) State {
	return State{Unit: u, Active: m.ask(ctx, "is-active", u.Name, "unknown"), Enabled: m.ask(ctx, "is-enabled", u.Name, "not-found")}
}

// ask runs "systemctl <verb> -- <unit>" and returns its one-word answer, or
// silent when it printed none (is-enabled of a unit that does not exist only
// complains on stderr).
func (m Manager) ask(ctx context.Context, verb, unit, silent string) string {
	stdout, _, _ := m.Systemctl.Run(ctx, verb, "--", unit)
	word, _, _ := strings.Cut(strings.TrimLeft(stdout, " \t\n"), "\n")
	word = strings.TrimSpace(word)
	switch {
	case word == "":
		return silent
	case stateWord.MatchString(word):
		return word
	default:
		return "unknown"
	}
}

// Restart restarts a unit of the catalog, found by its exact name, and returns
// its state afterwards. The name given to systemctl is the catalog's own text.
func (m Manager) Restart(ctx context.Context, name string) (State, error) {
	u, ok := m.lookup(name)
	if !ok {
		return State{}, ErrUnknownUnit
	}
	rctx, cancel := context.WithTimeout(ctx, m.RestartTimeout)
	defer cancel()
	_, stderr, err := m.Systemctl.Run(rctx, "restart", "--", u.Name)
	qctx, qcancel := context.WithTimeout(ctx, m.QueryTimeout)
	defer qcancel()
	st := m.state(qctx, u)
	if err != nil {
		if rctx.Err() != nil {
			return st, fmt.Errorf("restart of %s did not finish within %v", u.Name, m.RestartTimeout)
		}
		msg := strings.TrimSpace(stderr)
		if msg == "" {
			msg = err.Error()
		}
		return st, fmt.Errorf("restart of %s failed: %s", u.Name, msg)
	}
	return st, nil
}

func (m Manager) lookup(name string) (Unit, bool) {
	for _, u := range m.Units {
		if u.Name == name {
			return u, true
		}
	}
	return Unit{}, false
}
