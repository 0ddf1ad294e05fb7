package sqlitedb

import (
	"context"
	"errors"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"
)

func openTemp(t *testing.T) *DB {
	t.Helper()
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("sqlite3 is not installed")
	}
	db, err := Open(filepath.Join(t.TempDir(), "test.db"))
	if err != nil {
		t.Fatal(err)
	}
	if err := db.Exec(context.Background(), "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, flag INTEGER);"); err != nil {
		t.Fatal(err)
	}
	return db
}

func TestHostileTextsRoundTrip(t *testing.T) {
	db := openTemp(t)
	ctx := context.Background()
	texts := []string{
		"",
		"plain",
		"it's",
		`'); DROP TABLE t; --`,
		"\"; DELETE FROM t; \"",
		"line one\nline two\r\n.tables\n",
		".shell touch /tmp/should-not-exist",
		"?",
		`back\slash and \u0000 spelled out`,
		"tab\tand bell\a and escape\x1b[31m",
		"Привет, 世界 😀",
		"<script>alert(1)</script>",
		"CAST(X'41' AS TEXT)",
		strings.Repeat("x'", 5000),
	}
	for i, text := range texts {
		if err := db.Exec(ctx, "INSERT INTO t(id, name, n, flag) VALUES(?, ?, ?, ?);", i+1, text, int64(-1)<<62, i%2 == 0); err != nil {
			t.Fatalf("insert %q: %v", text, err)
		}
	}
	for i, text := range texts {
		rows, err := db.Query(ctx, "SELECT name, n, flag FROM t WHERE name = ?;", text)
		if err != nil {
			t.Fatalf("select %q: %v", text, err)
		}
		if len(rows) != 1 || rows[0].Str("name") != text || rows[0].Int("n") != int64(-1)<<62 || rows[0].Bool("flag") != (i%2 == 0) {
			t.Fatalf("text %q came back as %v", text, rows)
		}
	}
	rows, err := db.Query(ctx, "SELECT count(*) AS c FROM t;")
	if err != nil || len(rows) != 1 || rows[0].Int("c") != int64(len(texts)) {
		t.Fatalf("count %v %v", rows, err)
	}
	if _, err := os.Stat("/tmp/should-not-exist"); err == nil {
		t.Fatal("a text ran a shell command")
	}
}

func TestRefusedArguments(t *testing.T) {
	db := openTemp(t)
	ctx := context.Background()
	cases := []struct {
		name   string
		script string
		args   []any
		want   error
		has    string
	}{
		{"NUL in a text", "INSERT INTO t(name) VALUES(?);", []any{"a\x00b"}, ErrNUL, ""},
		{"invalid UTF-8", "INSERT INTO t(name) VALUES(?);", []any{"a\xffb"}, ErrEncoding, ""},
		{"too few arguments", "INSERT INTO t(name, n) VALUES(?, ?);", []any{"a"}, nil, "more marks"},
		{"too many arguments", "INSERT INTO t(name) VALUES(?);", []any{"a", "b"}, nil, "1 marks for 2"},
		{"unsupported type", "INSERT INTO t(n) VALUES(?);", []any{1.5}, nil, "unsupported argument type float64"},
		{"statement error", "INSERT INTO nowhere VALUES(?);", []any{1}, nil, "no such table"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			err := db.Exec(ctx, tc.script, tc.args...)
			if err == nil || tc.want != nil && !errors.Is(err, tc.want) || !strings.Contains(err.Error(), tc.has) {
				t.Fatalf("error %v, want %v / %q", err, tc.want, tc.has)
			}
		})
	}
	rows, err := db.Query(ctx, "SELECT count(*) AS c FROM t;")
	if err != nil || rows[0].Int("c") != 0 {
		t.Fatalf("a refused statement wrote something: %v %v", rows, err)
	}
}

func TestScriptStopsAtFirstError(t *testing.T) {
	db := openTemp(t)
	ctx := context.Background()
	err := db.Exec(ctx, "BEGIN; INSERT INTO t(name) VALUES(?); INSERT INTO missing VALUES(1); COMMIT;", "kept?")
	if err == nil {
		t.Fatal("a failing script succeeded")
	}
	rows, err := db.Query(ctx, "SELECT name FROM t; SELECT 1 AS one WHERE 0; SELECT NULL AS empty, 7 AS seven;")
	if err != nil {
		t.Fatal(err)
	}
	if len(rows) != 1 || rows[0]["empty"] != nil || rows[0].Int("seven") != 7 || rows[0].Str("seven") != "" {
		t.Fatalf("the failed transaction left rows, or results were misread: %v", rows)
	}
}

func TestBindAndText(t *testing.T) {
	got, err := Bind("SELECT ?, ?, ?, ?;", "a'b", 42, false, nil)
	if err != nil || got != "SELECT CAST(X'612762' AS TEXT), 42, 0, NULL;" {
		t.Fatalf("Bind = %q, %v", got, err)
	}
	if got, err := Text(""); err != nil || got != "CAST(X'' AS TEXT)" {
		t.Fatalf("Text(\"\") = %q, %v", got, err)
	}
}
