package store

import (
	"context"
	"encoding/json"

	"brenlo.local/common/sqlitedb"
)

// Uplink is one external tunnel that web-admin brings up and wg-admin routes
// through; Item is the entry as the installer's file gave it.
type Uplink struct {
	ID            int64
	Name          string
	InterfaceName string
	Enabled       bool
	Item          json.RawMessage
}

// ImportUplinks records the installer's external uplinks, once.
func (s *Store) ImportUplinks(ctx context.Context, uplinks []Uplink) error {
	var script sqlitedb.Script
	for _, u := range uplinks {
		script.Add("INSERT INTO uplinks(name, interface_name, enabled, item) VALUES(?, ?, ?, ?);",
			u.Name, u.InterfaceName, u.Enabled, string(u.Item))
	}
	return s.db.Once(ctx, UplinksImported, &script)
}

// Uplinks lists the uplinks by id.
func (s *Store) Uplinks(ctx context.Context) ([]Uplink, error) {
	rows, err := s.db.Query(ctx, "SELECT id, name, interface_name, enabled, item FROM uplinks ORDER BY id;")
	if err != nil {
		return nil, err
	}
	uplinks := make([]Uplink, 0, len(rows))
	for _, r := range rows {
		uplinks = append(uplinks, Uplink{ID: r.Int("id"), Name: r.Str("name"), InterfaceName: r.Str("interface_name"),
			Enabled: r.Bool("enabled"), Item: json.RawMessage(r.Str("item"))})
	}
	return uplinks, nil
}
