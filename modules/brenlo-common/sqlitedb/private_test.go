package sqlitedb

import (
	"context"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"
)

func TestOpenPrivate(t *testing.T) {
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("sqlite3 is not installed")
	}
	ctx := context.Background()
	path := filepath.Join(t.TempDir(), "private.db")
	db, err := OpenPrivate(ctx, path, "CREATE TABLE IF NOT EXISTS t(x TEXT);")
	if err != nil {
		t.Fatal(err)
	}
	if info, err := os.Stat(path); err != nil || info.Mode().Perm() != 0o600 {
		t.Fatalf("mode %v, %v", info.Mode(), err)
	}
	if err := db.Exec(ctx, "INSERT INTO t(x) VALUES('a');"); err != nil {
		t.Fatal(err)
	}
	if _, err := OpenPrivate(ctx, path, "CREATE TABLE broken("); err == nil || !strings.Contains(err.Error(), "creating the tables") {
		t.Fatalf("a broken schema: %v", err)
	}
	if _, err := OpenPrivate(ctx, filepath.Join(path, "below-a-file.db"), ""); err == nil {
		t.Fatal("a path below a file opened")
	}
}
