// Package sqlitedb keeps a module's data in an SQLite database through the node's
// sqlite3 shell (the standard library has no SQLite driver). Every call runs one
// shell with its script on standard input and reads the rows back as JSON. Values
// enter a script only through Bind or Text, which write texts as hexadecimal blob
// literals, so no text from outside can change a statement.
package sqlitedb

import (
	"bytes"
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"time"
)

// DefaultTimeout bounds one call of the shell.
const DefaultTimeout = 30 * time.Second

// busyTimeoutMillis is how long a statement waits for another process's lock.
const busyTimeoutMillis = 5000

// DB is one database file.
type DB struct {
	path    string
	shell   string
	Timeout time.Duration
}

// Open names the database at path (created on first write) and finds the shell.
func Open(path string) (*DB, error) {
	shell, err := exec.LookPath("sqlite3")
	if err != nil {
		return nil, fmt.Errorf("sqlitedb: the sqlite3 command is not installed: %w", err)
	}
	// An absolute path cannot be taken for one of the shell's options.
	abs, err := filepath.Abs(path)
	if err != nil {
		return nil, fmt.Errorf("sqlitedb: %w", err)
	}
	return &DB{path: abs, shell: shell, Timeout: DefaultTimeout}, nil
}

// Path is the database file.
func (db *DB) Path() string { return db.path }

// Exec runs a script of statements; the arguments fill its "?" marks (Bind). The
// shell stops at the first failing statement.
func (db *DB) Exec(ctx context.Context, script string, args ...any) error {
	_, err := db.Query(ctx, script, args...)
	return err
}

// Query runs a script and returns the rows of all its queries, in order.
func (db *DB) Query(ctx context.Context, script string, args ...any) ([]Row, error) {
	bound, err := Bind(script, args...)
	if err != nil {
		return nil, err
	}
	out, err := db.run(ctx, bound)
	if err != nil {
		return nil, err
	}
	return parseRows(out)
}

func (db *DB) run(ctx context.Context, script string) ([]byte, error) {
	ctx, cancel := context.WithTimeout(ctx, db.Timeout)
	defer cancel()
	cmd := exec.CommandContext(ctx, db.shell, "-bail", "-batch", "-json", "-init", "/dev/null",
		"-cmd", ".timeout "+strconv.Itoa(busyTimeoutMillis), db.path)
	cmd.Stdin = strings.NewReader(script)
	var stdout, stderr bytes.Buffer
	cmd.Stdout, cmd.Stderr = &stdout, &stderr
	if err := cmd.Run(); err != nil {
		msg := strings.TrimSpace(stderr.String())
		if msg == "" {
			msg = err.Error()
		}
		return nil, fmt.Errorf("sqlitedb: %s: %s", filepath.Base(db.path), msg)
	}
	return stdout.Bytes(), nil
}

// parseRows reads the shell's JSON output: one array per query that returned rows.
func parseRows(out []byte) ([]Row, error) {
	dec := json.NewDecoder(bytes.NewReader(out))
	dec.UseNumber()
	var rows []Row
	for {
		var batch []Row
		err := dec.Decode(&batch)
		if errors.Is(err, io.EOF) {
			return rows, nil
		}
		if err != nil {
			return nil, fmt.Errorf("sqlitedb: reading the rows: %w", err)
		}
		rows = append(rows, batch...)
	}
}
