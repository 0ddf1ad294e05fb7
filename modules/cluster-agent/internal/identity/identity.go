// Package identity is the node's cluster identity: cluster.json in the agent's
// directory, with the secrets that only this node holds.
package identity

import (
	"crypto/rand"
	"encoding/hex"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"io/fs"
	"os"
	"path/filepath"
	"strings"
)

// DefaultDir is where the agent keeps its files on a node; BRENLO_CLUSTER_DIR
// moves it (tests only).
const DefaultDir = "/etc/brenlo-cluster"

// Roles of a node.
const (
	RolePrimary = "primary"
	RoleReplica = "replica"
)

// maxConfigSize bounds cluster.json; real files are a few kilobytes.
const maxConfigSize = 1 << 20

// Service is a panel whose configuration the cluster keeps in sync.
type Service struct {
	Name string `json:"name"`
	URL  string `json:"url"`
}

// Member is what the cluster knows of one node.
type Member struct {
	NodeID    string    `json:"node_id"`
	Role      string    `json:"role"`
	Name      string    `json:"name"`
	Advertise string    `json:"advertise"`
	PublicIP  string    `json:"public_ip"`
	Priority  int       `json:"priority"`
	Services  []Service `json:"services"`
}

// DNS holds the failover settings; the account password lives in its own file.
type DNS struct {
	Enabled  bool   `json:"enabled"`
	Provider string `json:"provider,omitempty"`
	Zone     string `json:"zone,omitempty"`
	Record   string `json:"record,omitempty"`
	Login    string `json:"login,omitempty"`
}

// CertSync names the site certificate: on the primary the files it hands out, on
// a replica the files it installs.
type CertSync struct {
	Enabled  bool   `json:"enabled"`
	CertFile string `json:"cert_file,omitempty"`
	KeyFile  string `json:"key_file,omitempty"`
}

// TLS is the node's material for the inter-node API (PEM). The CA key exists
// only on the primary, which signs the replicas' certificates at their join.
type TLS struct {
	CACert string `json:"ca_cert"`
	CAKey  string `json:"ca_key,omitempty"`
	Cert   string `json:"cert"`
	Key    string `json:"key"`
}

// Peer is the primary as a replica sees it: its address and the SHA-256
// fingerprint of its certificate, which the replica pins.
type Peer struct {
	Advertise   string `json:"advertise"`
	Fingerprint string `json:"fingerprint"`
}

// Config is cluster.json.
type Config struct {
	Version   int       `json:"version"`
	Role      string    `json:"role"`
	ClusterID string    `json:"cluster_id"`
	NodeID    string    `json:"node_id"`
	SyncToken string    `json:"sync_token"`
	JoinToken string    `json:"join_token,omitempty"`
	Name      string    `json:"name"`
	Advertise string    `json:"advertise"`
	PublicIP  string    `json:"public_ip"`
	Priority  int       `json:"priority"`
	Services  []Service `json:"services"`
	DNS       DNS       `json:"dns"`
	CertSync  CertSync  `json:"cert_sync"`
	TLS       TLS       `json:"tls"`
	Primary   *Peer     `json:"primary,omitempty"`
}

// Self is this node as a member of the cluster.
func (c *Config) Self() Member {
	return Member{NodeID: c.NodeID, Role: c.Role, Name: c.Name, Advertise: c.Advertise,
		PublicIP: c.PublicIP, Priority: c.Priority, Services: c.Services}
}

// Paths are the agent's files.
type Paths struct {
	Dir string
}

// PathsFromEnv uses BRENLO_CLUSTER_DIR when set, else the node's directory.
func PathsFromEnv() Paths {
	if d := os.Getenv("BRENLO_CLUSTER_DIR"); d != "" {
		return Paths{Dir: d}
	}
	return Paths{Dir: DefaultDir}
}

// Config is cluster.json.
func (p Paths) Config() string { return filepath.Join(p.Dir, "cluster.json") }

// Members is the primary's member list.
func (p Paths) Members() string { return filepath.Join(p.Dir, "members.json") }

// DNSPassword is the DNS account's password, kept apart from the settings.
func (p Paths) DNSPassword() string { return filepath.Join(p.Dir, "dns-password") }

// ErrNotConfigured means the node has no cluster.json.
var ErrNotConfigured = errors.New("this node is not part of a cluster (no cluster.json)")

// Exists tells whether cluster.json is there.
func (p Paths) Exists() bool {
	_, err := os.Stat(p.Config())
	return err == nil
}

// Load reads cluster.json.
func Load(p Paths) (*Config, error) {
	raw, err := ReadLimited(p.Config(), maxConfigSize)
	if errors.Is(err, fs.ErrNotExist) {
		return nil, ErrNotConfigured
	}
	if err != nil {
		return nil, err
	}
	var c Config
	if err := json.Unmarshal(raw, &c); err != nil {
		return nil, fmt.Errorf("%s: %w", p.Config(), err)
	}
	if c.NodeID == "" || c.SyncToken == "" || (c.Role != RolePrimary && c.Role != RoleReplica) {
		return nil, fmt.Errorf("%s: incomplete identity", p.Config())
	}
	return &c, nil
}

// Save writes cluster.json (0600, directory 0700) and refuses to replace one
// that exists: an identity is created once.
func Save(p Paths, c *Config) error {
	if p.Exists() {
		return fmt.Errorf("%s exists: this node is already configured", p.Config())
	}
	raw, err := json.MarshalIndent(c, "", "  ")
	if err != nil {
		return err
	}
	return WriteFileAtomic(p.Config(), append(raw, '\n'), 0o600)
}

// WriteFileAtomic writes through a temporary file in the same folder and renames
// it, so a reader never sees half a file. The folder is created 0700 if missing.
func WriteFileAtomic(path string, data []byte, mode os.FileMode) error {
	dir := filepath.Dir(path)
	if err := os.MkdirAll(dir, 0o700); err != nil {
		return err
	}
	tmp, err := os.CreateTemp(dir, "."+filepath.Base(path)+".*")
	if err != nil {
		return err
	}
	defer os.Remove(tmp.Name())
	if err := tmp.Chmod(mode); err != nil {
		tmp.Close()
		return err
	}
	if _, err := tmp.Write(data); err != nil {
		tmp.Close()
		return err
	}
	if err := tmp.Sync(); err != nil {
		tmp.Close()
		return err
	}
	if err := tmp.Close(); err != nil {
		return err
	}
	return os.Rename(tmp.Name(), path)
}

// ReadLimited reads a file of at most limit bytes.
func ReadLimited(path string, limit int64) ([]byte, error) {
	f, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	defer f.Close()
	raw, err := io.ReadAll(io.LimitReader(f, limit+1))
	if err != nil {
		return nil, fmt.Errorf("%s: %w", path, err)
	}
	if int64(len(raw)) > limit {
		return nil, fmt.Errorf("%s: larger than %d bytes", path, limit)
	}
	return raw, nil
}

// RandomHex returns n random bytes as hex.
func RandomHex(n int) (string, error) {
	b := make([]byte, n)
	if _, err := rand.Read(b); err != nil {
		return "", fmt.Errorf("random: %w", err)
	}
	return hex.EncodeToString(b), nil
}

// IsNodeID tells whether s looks like a node id (32 lower-case hex digits).
func IsNodeID(s string) bool {
	if len(s) != 32 || s != strings.ToLower(s) {
		return false
	}
	_, err := hex.DecodeString(s)
	return err == nil
}
