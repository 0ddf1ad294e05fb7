package bootstrap

import (
	"bytes"
	"encoding/json"
	"fmt"
	"os"

	"brenlo.local/wg-admin/internal/store"
)

// uplinksFile is the installer's file of external uplinks.
type uplinksFile struct {
	Kind    string            `json:"kind"`
	Version int               `json:"version"`
	Tunnels []json.RawMessage `json:"tunnels"`
}

// uplinkHead is what the panel reads from an entry; the entry is kept whole.
type uplinkHead struct {
	Name          string `json:"name"`
	InterfaceName string `json:"interface_name"`
	Enabled       bool   `json:"enabled"`
}

// ReadUplinks reads the external uplinks file ("tunnels" may be null: none).
func ReadUplinks(path string) ([]store.Uplink, error) {
	raw, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	var file uplinksFile
	if err := json.Unmarshal(raw, &file); err != nil {
		return nil, fmt.Errorf("bootstrap: %s: %w", path, err)
	}
	if file.Kind != "wg-admin" || file.Version != 1 {
		return nil, fmt.Errorf("bootstrap: %s: kind %q version %d is not a wg-admin file of version 1", path, file.Kind, file.Version)
	}
	uplinks := make([]store.Uplink, 0, len(file.Tunnels))
	for i, item := range file.Tunnels {
		var head uplinkHead
		if err := json.Unmarshal(item, &head); err != nil {
			return nil, fmt.Errorf("bootstrap: %s: tunnel %d: %w", path, i+1, err)
		}
		var compact bytes.Buffer
		if err := json.Compact(&compact, item); err != nil {
			return nil, fmt.Errorf("bootstrap: %s: tunnel %d: %w", path, i+1, err)
		}
		uplinks = append(uplinks, store.Uplink{Name: CleanText(head.Name), InterfaceName: CleanText(head.InterfaceName),
			Enabled: head.Enabled, Item: json.RawMessage(CleanText(compact.String()))})
	}
	return uplinks, nil
}
