package store

import (
	"context"
	"errors"
	"os"
	"os/exec"
	"path/filepath"
	"testing"
)

const (
	keyA = "YEocP0e2o1WT5GlvBvQzVF7h6ZmXF2WWoTl1oCvh1Gs="
	keyB = "pNg3Zn3b0mUXzMuQv6J5ej8dTq3ncK1FnVx/wR4ZPTE="
)

func openTemp(t *testing.T) (*Store, string) {
	t.Helper()
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("sqlite3 is not installed")
	}
	path := filepath.Join(t.TempDir(), "wg-admin.db")
	st, err := Open(context.Background(), path)
	if err != nil {
		t.Fatal(err)
	}
	return st, path
}

func TestOneTimeStepsAndMerge(t *testing.T) {
	st, path := openTemp(t)
	ctx := context.Background()
	if info, err := os.Stat(path); err != nil || info.Mode().Perm() != 0o600 {
		t.Fatalf("database file mode: %v %v", info, err)
	}
	srv := Server{Interface: "wg0", Address: "10.66.66.1/24", ListenPort: 51820, PublicKey: keyB}
	if err := st.AdoptServer(ctx, srv, []Peer{{Name: "from file", PublicKey: keyA, Address: "10.66.66.2", Keepalive: 0}}); err != nil {
		t.Fatal(err)
	}
	seed := []Peer{{Name: "", PublicKey: keyA, PrivateKey: keyB, Address: "", Keepalive: 25}}
	if err := st.ImportSeed(ctx, seed); err != nil {
		t.Fatal(err)
	}
	for name, again := range map[string]func() error{
		"adoption": func() error { return st.AdoptServer(ctx, srv, nil) },
		"seed":     func() error { return st.ImportSeed(ctx, []Peer{{Name: "x", PublicKey: keyB, Keepalive: 25}}) },
		"uplinks": func() error {
			st.ImportUplinks(ctx, nil)
			return st.ImportUplinks(ctx, []Uplink{{Name: "x", Item: []byte("{}")}})
		},
	} {
		if err := again(); !errors.Is(err, ErrDone) {
			t.Errorf("second %s: %v, want ErrDone", name, err)
		}
	}
	got, ok, err := st.GetServer(ctx)
	if err != nil || !ok || got != srv {
		t.Fatalf("server %+v %v %v", got, ok, err)
	}
	peers, err := st.Peers(ctx)
	want := Peer{ID: 1, Name: "from file", PublicKey: keyA, PrivateKey: keyB, Address: "10.66.66.2", Keepalive: 25, Source: "server"}
	if err != nil || len(peers) != 1 || peers[0] != want {
		t.Fatalf("peers %+v %v", peers, err)
	}
	if p, found, err := st.GetPeer(ctx, 2); found || err != nil {
		t.Fatalf("GetPeer(2) = %+v %v %v", p, found, err)
	}
	uplinks, err := st.Uplinks(ctx)
	if err != nil || len(uplinks) != 0 {
		t.Fatalf("uplinks %+v %v", uplinks, err)
	}
}

func TestFailedImportRecordsNothing(t *testing.T) {
	st, _ := openTemp(t)
	ctx := context.Background()
	if err := st.ImportSeed(ctx, []Peer{{Name: "bad\x00", PublicKey: keyB}}); err == nil {
		t.Fatal("a name with NUL was stored")
	}
	if done, _ := st.Done(ctx, SeedImported); done {
		t.Fatal("a failed import was recorded")
	}
	if peers, _ := st.Peers(ctx); len(peers) != 0 {
		t.Fatalf("a failed import left peers: %+v", peers)
	}
}
