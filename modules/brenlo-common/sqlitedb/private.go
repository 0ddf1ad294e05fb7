package sqlitedb

import (
	"context"
	"fmt"
	"os"
)

// OpenPrivate opens the database at path, first made as a file readable by its
// owner only (it holds secrets: keys, passwords), and creates its tables with
// schema.
func OpenPrivate(ctx context.Context, path, schema string) (*DB, error) {
	f, err := os.OpenFile(path, os.O_RDWR|os.O_CREATE, 0o600)
	if err != nil {
		return nil, fmt.Errorf("store: %w", err)
	}
	f.Close()
	db, err := Open(path)
	if err != nil {
		return nil, err
	}
	if err := db.Exec(ctx, schema); err != nil {
		return nil, fmt.Errorf("store: creating the tables: %w", err)
	}
	return db, nil
}
