package sqlitedb

import (
	"context"
	"errors"
	"strings"
	"time"
)

// ErrDone is returned by Once for a step that has happened already.
var ErrDone = errors.New("sqlitedb: this one-time step has happened already")

// onceTable records the one-time steps (imports at a first start and the like).
const onceTable = "CREATE TABLE IF NOT EXISTS once_steps(key TEXT PRIMARY KEY, done_at TEXT NOT NULL);\n"

// Script gathers statements, each bound with its arguments, into one script. The
// first binding error is kept and reported by Err.
type Script struct {
	statements []string
	err        error
}

// Add binds a statement (Bind) and appends it.
func (s *Script) Add(statement string, args ...any) {
	if s.err != nil {
		return
	}
	bound, err := Bind(statement, args...)
	if err != nil {
		s.err = err
		return
	}
	s.statements = append(s.statements, bound)
}

// Err is the first binding error.
func (s *Script) Err() error { return s.err }

// Done tells whether the one-time step key has happened.
func (db *DB) Done(ctx context.Context, key string) (bool, error) {
	rows, err := db.Query(ctx, onceTable+"SELECT 1 AS done FROM once_steps WHERE key = ?;", key)
	return len(rows) > 0, err
}

// Once runs the script and records key in one transaction: either both happen or
// neither. The record is a primary key, so even two processes racing cannot run
// the step twice; a step already done gives ErrDone.
func (db *DB) Once(ctx context.Context, key string, script *Script) error {
	if err := script.Err(); err != nil {
		return err
	}
	done, err := db.Done(ctx, key)
	if err != nil {
		return err
	}
	if done {
		return ErrDone
	}
	mark, err := Bind("INSERT INTO once_steps(key, done_at) VALUES(?, ?);", key, time.Now().UTC().Format(time.RFC3339))
	if err != nil {
		return err
	}
	return db.Exec(ctx, "BEGIN;\n"+strings.Join(script.statements, "\n")+"\n"+mark+"\nCOMMIT;\n")
}
