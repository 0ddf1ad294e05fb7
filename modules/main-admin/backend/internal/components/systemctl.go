package components

import (
	"context"
	"os/exec"
	"strings"
	"time"
)

// SystemctlStates asks systemd for the units' states in one call of
// "systemctl is-active", which prints one line per unit (and exits non-zero when
// any is not active, which is no error here).
func SystemctlStates(systemctl string) UnitStates {
	return func(ctx context.Context, units []string) map[string]string {
		ctx, cancel := context.WithTimeout(ctx, 5*time.Second)
		defer cancel()
		out, _ := exec.CommandContext(ctx, systemctl, append([]string{"is-active"}, units...)...).Output()
		return parseStates(units, string(out))
	}
}

func parseStates(units []string, output string) map[string]string {
	lines := strings.Split(strings.TrimRight(output, "\n"), "\n")
	states := map[string]string{}
	if len(lines) != len(units) {
		return states
	}
	for i, u := range units {
		states[u] = strings.TrimSpace(lines[i])
	}
	return states
}
