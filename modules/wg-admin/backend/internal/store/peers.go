package store

import (
	"context"

	"brenlo.local/common/sqlitedb"
)

// Peer is one WireGuard client of the server.
type Peer struct {
	ID         int64
	Name       string
	PublicKey  string
	PrivateKey string // "" when the panel does not know it
	Address    string // tunnel address without prefix
	Keepalive  int
	Source     string // "server" (adopted from its file) or "seed" (the installer's list)
}

// Server is the adopted WireGuard server.
type Server struct {
	Interface  string
	Address    string
	ListenPort int
	PublicKey  string // "" when it could not be derived
}

// AdoptServer records the server and its peers, once.
func (s *Store) AdoptServer(ctx context.Context, srv Server, peers []Peer) error {
	var script sqlitedb.Script
	script.Add("INSERT INTO server(id, interface, address, listen_port, public_key) VALUES(1, ?, ?, ?, ?);",
		srv.Interface, srv.Address, srv.ListenPort, srv.PublicKey)
	for _, p := range peers {
		script.Add("INSERT OR IGNORE INTO peers(name, public_key, address, keepalive, source) VALUES(?, ?, ?, ?, 'server');",
			p.Name, p.PublicKey, p.Address, p.Keepalive)
	}
	return s.db.Once(ctx, ServerAdopted, &script)
}

// ImportSeed adds the installer's peers, once. A peer the server file already
// listed gets the seed's name, private key and address where the seed has them.
func (s *Store) ImportSeed(ctx context.Context, peers []Peer) error {
	var script sqlitedb.Script
	for _, p := range peers {
		script.Add(`INSERT INTO peers(name, public_key, private_key, address, keepalive, source) VALUES(?, ?, ?, ?, ?, 'seed')
  ON CONFLICT(public_key) DO UPDATE SET
    name = CASE WHEN excluded.name <> '' THEN excluded.name ELSE peers.name END,
    private_key = CASE WHEN excluded.private_key <> '' THEN excluded.private_key ELSE peers.private_key END,
    address = CASE WHEN excluded.address <> '' THEN excluded.address ELSE peers.address END,
    keepalive = excluded.keepalive;`, p.Name, p.PublicKey, p.PrivateKey, p.Address, p.Keepalive)
	}
	return s.db.Once(ctx, SeedImported, &script)
}

// GetServer returns the adopted server; false when none is.
func (s *Store) GetServer(ctx context.Context) (Server, bool, error) {
	rows, err := s.db.Query(ctx, "SELECT interface, address, listen_port, public_key FROM server WHERE id = 1;")
	if err != nil || len(rows) == 0 {
		return Server{}, false, err
	}
	r := rows[0]
	return Server{Interface: r.Str("interface"), Address: r.Str("address"), ListenPort: int(r.Int("listen_port")), PublicKey: r.Str("public_key")}, true, nil
}

const peerColumns = "SELECT id, name, public_key, private_key, address, keepalive, source FROM peers"

// Peers lists the peers by id.
func (s *Store) Peers(ctx context.Context) ([]Peer, error) {
	rows, err := s.db.Query(ctx, peerColumns+" ORDER BY id;")
	if err != nil {
		return nil, err
	}
	peers := make([]Peer, 0, len(rows))
	for _, r := range rows {
		peers = append(peers, peerFromRow(r))
	}
	return peers, nil
}

// GetPeer returns one peer; false when there is none with that id.
func (s *Store) GetPeer(ctx context.Context, id int64) (Peer, bool, error) {
	rows, err := s.db.Query(ctx, peerColumns+" WHERE id = ?;", id)
	if err != nil || len(rows) == 0 {
		return Peer{}, false, err
	}
	return peerFromRow(rows[0]), true, nil
}

func peerFromRow(r sqlitedb.Row) Peer {
	return Peer{ID: r.Int("id"), Name: r.Str("name"), PublicKey: r.Str("public_key"), PrivateKey: r.Str("private_key"),
		Address: r.Str("address"), Keepalive: int(r.Int("keepalive")), Source: r.Str("source")}
}

// SetServerPublicKey records the server's public key once it could be derived.
func (s *Store) SetServerPublicKey(ctx context.Context, key string) error {
	return s.db.Exec(ctx, "UPDATE server SET public_key = ? WHERE id = 1;", key)
}
