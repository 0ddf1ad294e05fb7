// Package store is web-admin's database: the tunnel configurations and which
// one-time imports have happened.
package store

import (
	"context"
	"encoding/json"

	"brenlo.local/common/sqlitedb"
)

// ErrDone is returned by a one-time import that has happened already.
var ErrDone = sqlitedb.ErrDone

// ConfigsImported records the import of the installer's configurations.
const ConfigsImported = "bootstrap_configs_imported"

const schema = `
CREATE TABLE IF NOT EXISTS configs(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  mode TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  item TEXT NOT NULL,
  source TEXT NOT NULL);
`

// Config is one tunnel configuration; Item is the whole entry as JSON, secrets
// included.
type Config struct {
	ID      int64
	Name    string
	Type    string
	Mode    string
	Enabled bool
	Item    json.RawMessage
	Source  string
}

// Store is the database.
type Store struct {
	db *sqlitedb.DB
}

// Open opens (and on first use creates) the database at path and its tables. The
// file holds the tunnels' passwords: it is made readable by its owner only.
func Open(ctx context.Context, path string) (*Store, error) {
	db, err := sqlitedb.OpenPrivate(ctx, path, schema)
	if err != nil {
		return nil, err
	}
	return &Store{db: db}, nil
}

// Done tells whether the one-time step key has happened.
func (s *Store) Done(ctx context.Context, key string) (bool, error) {
	return s.db.Done(ctx, key)
}

// ImportConfigs records the installer's configurations, once.
func (s *Store) ImportConfigs(ctx context.Context, configs []Config) error {
	var script sqlitedb.Script
	for _, c := range configs {
		script.Add("INSERT INTO configs(name, type, mode, enabled, item, source) VALUES(?, ?, ?, ?, ?, 'installer');",
			c.Name, c.Type, c.Mode, c.Enabled, string(c.Item))
	}
	return s.db.Once(ctx, ConfigsImported, &script)
}

// Configs lists the configurations by id.
func (s *Store) Configs(ctx context.Context) ([]Config, error) {
	rows, err := s.db.Query(ctx, "SELECT id, name, type, mode, enabled, item, source FROM configs ORDER BY id;")
	if err != nil {
		return nil, err
	}
	configs := make([]Config, 0, len(rows))
	for _, r := range rows {
		configs = append(configs, Config{ID: r.Int("id"), Name: r.Str("name"), Type: r.Str("type"), Mode: r.Str("mode"),
			Enabled: r.Bool("enabled"), Item: json.RawMessage(r.Str("item")), Source: r.Str("source")})
	}
	return configs, nil
}
