package components

import (
	"context"
	"os"
	"path/filepath"

	"brenlo.local/common/web"
)

// Status is what the control plane shows of one component.
type Status struct {
	Entry
	Installed bool   `json:"installed"`
	Version   string `json:"version,omitempty"`
	State     string `json:"state,omitempty"` // as systemctl is-active says: active, inactive, failed, ...
}

// UnitStates returns the state of each unit by name.
type UnitStates func(ctx context.Context, units []string) map[string]string

// Inspector looks at the node. Root is put in front of every path ("" on the
// node, a test folder in tests).
type Inspector struct {
	Root    string
	Entries []Entry
	States  UnitStates
}

// Inspect returns the status of every component, in catalog order. Units are asked
// about only for installed components, all in one call.
func (in Inspector) Inspect(ctx context.Context) []Status {
	out := make([]Status, 0, len(in.Entries))
	var units []string
	for _, e := range in.Entries {
		s := Status{Entry: e, Installed: in.exists(e.Binary)}
		if s.Installed && e.Root != "" {
			s.Version = web.ReadVersion(filepath.Join(in.Root, e.Root, "VERSION"))
		}
		if s.Installed && e.Unit != "" {
			units = append(units, e.Unit)
		}
		out = append(out, s)
	}
	if len(units) == 0 || in.States == nil {
		return out
	}
	states := in.States(ctx, units)
	for i := range out {
		if out[i].Installed && out[i].Unit != "" {
			out[i].State = states[out[i].Unit]
			if out[i].State == "" {
				out[i].State = "unknown"
			}
		}
	}
	return out
}

func (in Inspector) exists(path string) bool {
	if path == "" {
		return false
	}
	info, err := os.Stat(filepath.Join(in.Root, path))
	return err == nil && info.Mode().IsRegular()
}
