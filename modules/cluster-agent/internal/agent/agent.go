// Package agent is the running service: the inter-node API on the advertise
// port, the panels' socket, and on a replica the heartbeat to the primary and
// the certificate sync.
package agent

import (
	"context"
	"crypto/tls"
	"errors"
	"fmt"
	"log"
	"net"
	"net/http"
	"os"
	"os/user"
	"path/filepath"
	"strconv"
	"sync"
	"time"

	"brenlo.local/cluster-agent/internal/api"
	"brenlo.local/cluster-agent/internal/identity"
	"brenlo.local/common/web"
)

// SocketGroup may use the panels' socket.
const SocketGroup = "web-admin"

// Agent is one node's service.
type Agent struct {
	Config         *identity.Config
	Paths          identity.Paths
	Listener       net.Listener // inter-node API (TLS is added here)
	Socket         string       // unix socket for the panels; empty: none
	HeartbeatEvery time.Duration
	CertEvery      time.Duration
	Reload         func() error // after a certificate change

	mu     sync.Mutex
	health api.Health
}

// Run serves until ctx ends.
func (a *Agent) Run(ctx context.Context) error {
	a.noteInactive()
	a.health = api.BaseHealth(a.Config)
	node := &api.Node{Config: a.Config}
	if a.Config.Role == identity.RolePrimary {
		members, err := api.LoadMembers(a.Paths.Members(), a.Config.Self())
		if err != nil {
			return fmt.Errorf("members: %w", err)
		}
		node.Members = members
	}
	servers, errs, err := a.start(node)
	if err != nil {
		return err
	}
	if a.Config.Role == identity.RoleReplica {
		go a.replicaLoop(ctx)
	}
	select {
	case <-ctx.Done():
	case err = <-errs:
	}
	shutdown(servers)
	return err
}

func (a *Agent) start(node *api.Node) ([]*http.Server, chan error, error) {
	tlsCfg, err := api.ServerTLS(a.Config)
	if err != nil {
		return nil, nil, err
	}
	errs := make(chan error, 2)
	inter := web.NewServer(node.Handler())
	inter.TLSConfig = tlsCfg
	go func() { errs <- inter.Serve(tls.NewListener(a.Listener, tlsCfg)) }()
	log.Printf("%s %q: inter-node API on %s", a.Config.Role, a.Config.Name, a.Listener.Addr())
	servers := []*http.Server{inter}
	if a.Socket != "" {
		ln, err := ListenSocket(a.Socket)
		if err != nil {
			shutdown(servers)
			return nil, nil, err
		}
		local := web.NewServer(api.Local(a.Config.SyncToken, func() api.Health { return a.Health(node) }))
		go func() { errs <- local.Serve(ln) }()
		servers = append(servers, local)
		log.Printf("panels' socket on %s", a.Socket)
	}
	return servers, errs, nil
}

func shutdown(servers []*http.Server) {
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	for _, s := range servers {
		s.Shutdown(ctx)
	}
}

// noteInactive says which configured features this version keeps but does not
// act on yet.
func (a *Agent) noteInactive() {
	if len(a.Config.Services) > 0 {
		log.Printf("panel configuration sync: %d services recorded, sync is not active in this version", len(a.Config.Services))
	}
	if a.Config.DNS.Enabled {
		log.Printf("DNS failover for %s.%s (%s): settings kept, failover is not active in this version",
			a.Config.DNS.Record, a.Config.DNS.Zone, a.Config.DNS.Provider)
	}
}

// Health is the local answer: the identity, and the members as this node knows them.
func (a *Agent) Health(node *api.Node) api.Health {
	a.mu.Lock()
	h := a.health
	a.mu.Unlock()
	if node.Members != nil {
		h.Members = node.Members.List()
	}
	return h
}

// ListenSocket makes the panels' socket: 0660, group web-admin when it exists.
func ListenSocket(path string) (net.Listener, error) {
	if err := os.MkdirAll(filepath.Dir(path), 0o755); err != nil {
		return nil, err
	}
	if err := os.Remove(path); err != nil && !errors.Is(err, os.ErrNotExist) {
		return nil, err
	}
	ln, err := net.Listen("unix", path)
	if err != nil {
		return nil, err
	}
	if err := os.Chmod(path, 0o660); err != nil {
		ln.Close()
		return nil, err
	}
	if g, err := user.LookupGroup(SocketGroup); err == nil {
		gid, _ := strconv.Atoi(g.Gid)
		if err := os.Chown(path, -1, gid); err != nil {
			log.Printf("socket group %s: %v", SocketGroup, err)
		}
	}
	return ln, nil
}
