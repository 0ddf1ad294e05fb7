package agent

import (
	"context"
	"crypto/tls"
	"log"
	"time"

	"brenlo.local/cluster-agent/internal/api"
	"brenlo.local/cluster-agent/internal/certsync"
	"brenlo.local/cluster-agent/internal/identity"
)

// PrimaryClient reaches the primary with this node's member certificate.
func PrimaryClient(c *identity.Config) (*api.Client, error) {
	pair, err := tls.X509KeyPair([]byte(c.TLS.Cert), []byte(c.TLS.Key))
	if err != nil {
		return nil, err
	}
	return api.NewClient(c.Primary.Advertise, c.Primary.Fingerprint, &pair), nil
}

func (a *Agent) replicaLoop(ctx context.Context) {
	client, err := PrimaryClient(a.Config)
	if err != nil {
		log.Printf("replica: %v", err)
		return
	}
	syncer := a.certSyncer(client)
	ticker := time.NewTicker(a.HeartbeatEvery)
	defer ticker.Stop()
	var lastCert time.Time
	for {
		a.beat(ctx, client)
		if syncer != nil && time.Since(lastCert) >= a.CertEvery {
			if _, err := syncer.Once(ctx); err != nil {
				log.Print(err)
			}
			lastCert = time.Now()
		}
		select {
		case <-ctx.Done():
			return
		case <-ticker.C:
		}
	}
}

func (a *Agent) certSyncer(client *api.Client) *certsync.Syncer {
	cs := a.Config.CertSync
	if !cs.Enabled {
		return nil
	}
	fetch := func(ctx context.Context) ([]byte, []byte, error) {
		ans, err := client.Cert(ctx)
		return []byte(ans.Cert), []byte(ans.Key), err
	}
	return &certsync.Syncer{Fetch: fetch, CertFile: cs.CertFile, KeyFile: cs.KeyFile, Reload: a.Reload}
}

// beat sends one heartbeat and records the outcome; only changes are logged.
func (a *Agent) beat(ctx context.Context, client *api.Client) {
	ctx, cancel := context.WithTimeout(ctx, 15*time.Second)
	defer cancel()
	ans, err := client.Heartbeat(ctx)
	a.mu.Lock()
	defer a.mu.Unlock()
	first := a.health.Reached == nil
	wasReached := !first && *a.health.Reached
	reached := err == nil
	a.health.Reached = &reached
	if err != nil {
		a.health.LastError = err.Error()
		if first || wasReached {
			log.Printf("primary %s not reached: %v", a.Config.Primary.Advertise, err)
		}
		return
	}
	a.health.LastError, a.health.LastOK, a.health.Members = "", time.Now().UTC(), ans.Members
	if !wasReached {
		log.Printf("primary %s reached: %d members", a.Config.Primary.Advertise, len(ans.Members))
	}
}
