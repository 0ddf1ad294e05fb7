package sqlitedb

import (
	"context"
	"errors"
	"testing"
)

func TestOnce(t *testing.T) {
	db := openTemp(t)
	ctx := context.Background()
	count := func() int64 {
		rows, err := db.Query(ctx, "SELECT count(*) AS c FROM t;")
		if err != nil {
			t.Fatal(err)
		}
		return rows[0].Int("c")
	}

	// A binding error or a failing statement runs nothing and records nothing.
	var bad Script
	bad.Add("INSERT INTO t(name) VALUES(?);", "a\x00")
	bad.Add("INSERT INTO t(name) VALUES(?);", "never bound")
	if err := db.Once(ctx, "import", &bad); !errors.Is(err, ErrNUL) {
		t.Fatalf("binding error: %v", err)
	}
	var failing Script
	failing.Add("INSERT INTO t(name) VALUES(?);", "first")
	failing.Add("INSERT INTO missing VALUES(?);", 1)
	if err := db.Once(ctx, "import", &failing); err == nil {
		t.Fatal("a failing script succeeded")
	}
	if done, err := db.Done(ctx, "import"); done || err != nil || count() != 0 {
		t.Fatalf("after failures: done %v, err %v, %d rows", done, err, count())
	}

	var good Script
	good.Add("INSERT INTO t(name) VALUES(?);", "one")
	good.Add("INSERT INTO t(name) VALUES(?);", "two")
	if err := db.Once(ctx, "import", &good); err != nil {
		t.Fatal(err)
	}
	if err := db.Once(ctx, "import", &good); !errors.Is(err, ErrDone) {
		t.Fatalf("second run: %v", err)
	}
	if done, _ := db.Done(ctx, "import"); !done || count() != 2 {
		t.Fatalf("done %v with %d rows", done, count())
	}
	if done, _ := db.Done(ctx, "other"); done {
		t.Fatal("an unrelated step counts as done")
	}
}
