// Package api is the agent's HTTP side: the inter-node API on the advertise port
// (TLS, replicas authenticated by certificates of the cluster's CA), its client,
// and the local answer for the panels on the unix socket.
//
// Inter-node routes:
//
//	POST /v1/join       join credential in the body; no client certificate needed
//	POST /v1/heartbeat  member certificate; answers the member list
//	GET  /v1/members    member certificate
//	GET  /v1/cert       member certificate; the primary's site certificate and key
//	GET  /v1/health     anyone; {"status":"ok"}
package api

import (
	"time"

	"brenlo.local/cluster-agent/internal/identity"
)

// maxAnswer bounds what a client reads from the other node.
const maxAnswer = 1 << 20

// JoinRequest is a replica's request to become a member.
type JoinRequest struct {
	JoinToken string          `json:"join_token"`
	Member    identity.Member `json:"member"`
	CSR       string          `json:"csr"`
}

// JoinAnswer carries what the replica needs for its identity.
type JoinAnswer struct {
	ClusterID string            `json:"cluster_id"`
	SyncToken string            `json:"sync_token"`
	Cert      string            `json:"cert"`
	Members   []identity.Member `json:"members"`
}

// MemberState is a member with the time the primary last heard of it.
type MemberState struct {
	identity.Member
	JoinedAt time.Time `json:"joined_at"`
	LastSeen time.Time `json:"last_seen,omitempty"`
}

// MembersAnswer is the primary's member list.
type MembersAnswer struct {
	Members []MemberState `json:"members"`
}

// CertAnswer is the primary's site certificate and key (PEM).
type CertAnswer struct {
	Cert string `json:"cert"`
	Key  string `json:"key"`
}
