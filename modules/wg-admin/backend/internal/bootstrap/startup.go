package bootstrap

import (
	"context"
	"errors"
	"io/fs"
	"path/filepath"

	"brenlo.local/wg-admin/internal/store"
)

// Sources are where the first starts find what to take over.
type Sources struct {
	WGDir     string // the server's configuration folder (/etc/wireguard)
	SeedPeers string // the installer's peer list
	Uplinks   string // the installer's external uplinks file
	Derive    func(private string) (string, error)
	Logf      func(format string, args ...any)
}

// SeedPathBeside is the peer list's place: beside the database.
func SeedPathBeside(dbPath string) string {
	return filepath.Join(filepath.Dir(dbPath), "seed-peers.json")
}

// Run does whichever one-time step has not happened: adopting the server (while
// its file is missing, at every start until it appears), then the peer list and
// the uplinks (each when its file exists). A step that fails is logged and tried
// again at the next start, and the panel starts without it; only a database that
// cannot be read is returned.
func Run(ctx context.Context, st *store.Store, src Sources) error {
	logf := src.Logf
	if logf == nil {
		logf = stdLog
	}
	steps := []struct {
		key  string
		what string
		run  func() error
	}{
		{store.ServerAdopted, "adopting the WireGuard server", func() error { return adopt(ctx, st, src, logf) }},
		{store.SeedImported, "importing the seed peers", func() error {
			peers, err := ReadSeed(src.SeedPeers, logf)
			if err != nil {
				return err
			}
			logf("importing %d seed peer(s) from %s", len(peers), src.SeedPeers)
			return st.ImportSeed(ctx, peers)
		}},
		{store.UplinksImported, "importing the external uplinks", func() error {
			uplinks, err := ReadUplinks(src.Uplinks)
			if err != nil {
				return err
			}
			logf("importing %d external uplink(s) from %s", len(uplinks), src.Uplinks)
			return st.ImportUplinks(ctx, uplinks)
		}},
	}
	for _, step := range steps {
		done, err := st.Done(ctx, step.key)
		if err != nil {
			return err
		}
		if done {
			continue
		}
		switch err := step.run(); {
		case err == nil, errors.Is(err, fs.ErrNotExist):
		case errors.Is(err, store.ErrDone):
		default:
			logf("%s: %v", step.what, err)
		}
	}
	return completePublicKey(ctx, st, src, logf)
}

// completePublicKey derives the server's public key again at a start after one
// where that failed (wg was not installed yet): without it no client
// configuration can be written.
func completePublicKey(ctx context.Context, st *store.Store, src Sources, logf func(string, ...any)) error {
	srv, adopted, err := st.GetServer(ctx)
	if err != nil || !adopted || srv.PublicKey != "" {
		return err
	}
	path, ok := ServerFile(src.WGDir)
	if !ok {
		return nil
	}
	_, _, private, err := ReadServer(path)
	if err == nil {
		srv.PublicKey, err = PublicKey(private, src.Derive)
	}
	if err != nil {
		logf("server public key still unknown: %v", err)
		return nil
	}
	return st.SetServerPublicKey(ctx, srv.PublicKey)
}

func adopt(ctx context.Context, st *store.Store, src Sources, logf func(string, ...any)) error {
	path, ok := ServerFile(src.WGDir)
	if !ok {
		logf("no WireGuard server configuration in %s yet", src.WGDir)
		return nil
	}
	srv, peers, private, err := ReadServer(path)
	if err != nil {
		return err
	}
	if srv.PublicKey, err = PublicKey(private, src.Derive); err != nil {
		logf("server public key unknown, client configurations unavailable: %v", err)
	}
	logf("adopting WireGuard server %s (%s, port %d) with %d peer(s)", srv.Interface, srv.Address, srv.ListenPort, len(peers))
	return st.AdoptServer(ctx, srv, peers)
}
