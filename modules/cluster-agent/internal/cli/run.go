package cli

import (
	"context"
	"fmt"
	"net"
	"os/signal"
	"syscall"
	"time"

	"brenlo.local/cluster-agent/internal/agent"
	"brenlo.local/cluster-agent/internal/api"
	"brenlo.local/cluster-agent/internal/certsync"
	"brenlo.local/cluster-agent/internal/identity"
)

// Intervals of a replica.
const (
	heartbeatEvery = 15 * time.Second
	certEvery      = 10 * time.Minute
)

func (a *App) run(args []string) error {
	if err := parse(a.flagSet("run"), args); err != nil {
		return err
	}
	c, err := identity.Load(a.Paths)
	if err != nil {
		return err
	}
	_, port, err := net.SplitHostPort(c.Advertise)
	if err != nil {
		return fmt.Errorf("advertise address %q: %w", c.Advertise, err)
	}
	// All addresses: the advertise host may be a public address behind NAT; the
	// firewall opens the port to the other nodes only.
	ln, err := net.Listen("tcp", ":"+port)
	if err != nil {
		return err
	}
	ctx, stop := signal.NotifyContext(context.Background(), syscall.SIGTERM, syscall.SIGINT)
	defer stop()
	return a.newAgent(c, ln).Run(ctx)
}

func (a *App) newAgent(c *identity.Config, ln net.Listener) *agent.Agent {
	return &agent.Agent{Config: c, Paths: a.Paths, Listener: ln, Socket: a.Socket,
		HeartbeatEvery: heartbeatEvery, CertEvery: certEvery, Reload: certsync.ReloadNginx}
}

func (a *App) status(args []string) error {
	if err := parse(a.flagSet("status"), args); err != nil {
		return err
	}
	c, err := identity.Load(a.Paths)
	if err != nil {
		return err
	}
	fmt.Fprintf(a.Out, "role:       %s\nname:       %s\nnode id:    %s\ncluster id: %s\nadvertise:  %s\n",
		c.Role, c.Name, c.NodeID, c.ClusterID, c.Advertise)
	a.printFeatures(c)
	members, err := a.knownMembers(c)
	if err != nil {
		members = nil
		fmt.Fprintf(a.Out, "members:    unknown (%v)\n", err)
	}
	if members != nil {
		fmt.Fprintf(a.Out, "members:    %d\n", len(members))
	}
	for _, m := range members {
		seen := "-"
		if !m.LastSeen.IsZero() {
			seen = m.LastSeen.Format(time.RFC3339)
		}
		fmt.Fprintf(a.Out, "  %-8s %-20s %-24s %s last seen %s\n", m.Role, m.Name, m.Advertise, m.NodeID, seen)
	}
	return nil
}

func (a *App) printFeatures(c *identity.Config) {
	if c.DNS.Enabled {
		fmt.Fprintf(a.Out, "dns:        failover of %s.%s via %s configured, not active in this version\n", c.DNS.Record, c.DNS.Zone, c.DNS.Provider)
	}
	if c.CertSync.Enabled {
		fmt.Fprintf(a.Out, "cert sync:  %s, %s\n", c.CertSync.CertFile, c.CertSync.KeyFile)
	}
}

// knownMembers: on the primary its list; on a replica the primary's answer,
// which also tells whether the primary is reachable.
func (a *App) knownMembers(c *identity.Config) ([]api.MemberState, error) {
	if c.Role == identity.RolePrimary {
		// The running agent knows when each replica was last heard of.
		ctx, cancel := context.WithTimeout(context.Background(), 2*time.Second)
		defer cancel()
		if h, err := api.AskLocal(ctx, a.Socket, c.SyncToken); err == nil {
			fmt.Fprintln(a.Out, "agent:      running")
			return h.Members, nil
		}
		fmt.Fprintln(a.Out, "agent:      not running")
		return api.ReadMembers(a.Paths.Members())
	}
	client, err := agent.PrimaryClient(c)
	if err != nil {
		return nil, err
	}
	defer client.CloseIdle()
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	ans, err := client.Members(ctx)
	if err != nil {
		fmt.Fprintf(a.Out, "primary:    %s NOT reached: %v\n", c.Primary.Advertise, err)
		return nil, err
	}
	fmt.Fprintf(a.Out, "primary:    %s reached\n", c.Primary.Advertise)
	return ans.Members, nil
}
