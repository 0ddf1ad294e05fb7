package identity

import (
	"os"
	"path/filepath"
	"testing"
)

func TestSaveCreatesOnceAndLoadChecks(t *testing.T) {
	p := Paths{Dir: filepath.Join(t.TempDir(), "cluster")}
	if _, err := Load(p); err != ErrNotConfigured {
		t.Fatalf("load of nothing: %v", err)
	}
	c := &Config{Version: 1, Role: RolePrimary, NodeID: "0123456789abcdef0123456789abcdef", SyncToken: "t"}
	if err := Save(p, c); err != nil {
		t.Fatal(err)
	}
	if err := Save(p, c); err == nil {
		t.Fatal("second save replaced the identity")
	}
	got, err := Load(p)
	if err != nil || got.NodeID != c.NodeID {
		t.Fatalf("%+v %v", got, err)
	}
	os.WriteFile(p.Config(), []byte(`{"role":"boss","node_id":"x","sync_token":"t"}`), 0o600)
	if _, err := Load(p); err == nil {
		t.Fatal("loaded an identity with an unknown role")
	}
}

func TestIsNodeID(t *testing.T) {
	cases := map[string]bool{
		"0123456789abcdef0123456789abcdef":  true,
		"0123456789ABCDEF0123456789abcdef":  false,
		"0123456789abcdef0123456789abcde":   false,
		"0123456789abcdef0123456789abcdeg":  false,
		"0123456789abcdef0123456789abcdef0": false,
		"":                                  false,
	}
	for id, want := range cases {
		if IsNodeID(id) != want {
			t.Errorf("%q: %v", id, !want)
		}
	}
}

func TestReadLimited(t *testing.T) {
	path := filepath.Join(t.TempDir(), "f")
	os.WriteFile(path, []byte("12345"), 0o600)
	if got, err := ReadLimited(path, 5); err != nil || string(got) != "12345" {
		t.Fatalf("%q %v", got, err)
	}
	if _, err := ReadLimited(path, 4); err == nil {
		t.Fatal("read past the limit")
	}
}
