// Package store is wg-admin's database: the adopted server, the peers, the
// external uplinks, and which one-time imports have happened.
package store

import (
	"context"

	"brenlo.local/common/sqlitedb"
)

// ErrDone is returned by a one-time import that has happened already.
var ErrDone = sqlitedb.ErrDone

// One-time imports, by the key recorded in the database.
const (
	ServerAdopted   = "server_adopted"
	SeedImported    = "seed_peers_imported"
	UplinksImported = "external_uplinks_imported"
)

const schema = `
CREATE TABLE IF NOT EXISTS server(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  interface TEXT NOT NULL,
  address TEXT NOT NULL,
  listen_port INTEGER NOT NULL,
  public_key TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS peers(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  public_key TEXT NOT NULL UNIQUE,
  private_key TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL DEFAULT '',
  keepalive INTEGER NOT NULL DEFAULT 25,
  source TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS uplinks(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  interface_name TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  item TEXT NOT NULL);
`

// Store is the database.
type Store struct {
	db *sqlitedb.DB
}

// Open opens (and on first use creates) the database at path and its tables. The
// file holds private keys: it is made readable by its owner only.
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
