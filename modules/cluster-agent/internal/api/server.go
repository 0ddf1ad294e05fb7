package api

import (
	"crypto/sha256"
	"crypto/subtle"
	"log"
	"net/http"

	"brenlo.local/cluster-agent/internal/identity"
	"brenlo.local/common/web"
)

// maxSiteFile bounds a certificate or key file handed to replicas.
const maxSiteFile = 256 << 10

// Node serves the inter-node API. On a replica only /v1/health answers; the
// others say 404.
type Node struct {
	Config  *identity.Config
	Members *Members // primary only
}

// Handler routes the inter-node API.
func (n *Node) Handler() http.Handler {
	mux := http.NewServeMux()
	mux.Handle("/v1/health", web.Health())
	if n.Config.Role == identity.RolePrimary {
		mux.Handle("/v1/join", web.Methods(map[string]http.Handler{http.MethodPost: http.HandlerFunc(n.join)}))
		mux.Handle("/v1/heartbeat", web.Methods(map[string]http.Handler{http.MethodPost: n.member(n.heartbeat)}))
		mux.Handle("/v1/members", web.Methods(map[string]http.Handler{http.MethodGet: n.member(n.members)}))
		mux.Handle("/v1/cert", web.Methods(map[string]http.Handler{http.MethodGet: n.member(n.cert)}))
	}
	return mux
}

// SameSecret compares two secrets in constant time (also for different lengths).
func SameSecret(a, b string) bool {
	ha, hb := sha256.Sum256([]byte(a)), sha256.Sum256([]byte(b))
	return subtle.ConstantTimeCompare(ha[:], hb[:]) == 1 && a != ""
}

func (n *Node) join(w http.ResponseWriter, r *http.Request) {
	var req JoinRequest
	if !web.DecodeJSON(w, r, &req) {
		return
	}
	if !SameSecret(req.JoinToken, n.Config.JoinToken) {
		log.Printf("join refused from %s: wrong join credential", r.RemoteAddr)
		web.WriteError(w, http.StatusForbidden, "join refused: wrong join credential")
		return
	}
	pub, nodeID, err := identity.ParseCSR(req.CSR)
	if err == nil {
		req.Member.NodeID, req.Member.Role = nodeID, identity.RoleReplica
		err = CheckMember(req.Member)
	}
	if err != nil {
		web.WriteError(w, http.StatusBadRequest, err.Error())
		return
	}
	cert, err := identity.Issue(n.Config.TLS.CACert, n.Config.TLS.CAKey, pub, nodeID, req.Member.Advertise)
	if err == nil {
		err = n.Members.Add(req.Member)
	}
	if err != nil {
		log.Printf("join of %q failed: %v", req.Member.Name, err)
		web.WriteError(w, http.StatusInternalServerError, "join failed on the primary")
		return
	}
	log.Printf("node %q (%s, %s) joined as replica", req.Member.Name, nodeID, req.Member.Advertise)
	web.WriteJSON(w, http.StatusOK, JoinAnswer{ClusterID: n.Config.ClusterID, SyncToken: n.Config.SyncToken,
		Cert: cert, Members: n.Members.Plain()})
}

// member lets through only a request with a certificate of the cluster's CA
// whose node id is a member.
func (n *Node) member(next func(http.ResponseWriter, *http.Request, string)) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if r.TLS == nil || len(r.TLS.VerifiedChains) == 0 {
			web.WriteError(w, http.StatusUnauthorized, "member certificate required")
			return
		}
		nodeID := r.TLS.VerifiedChains[0][0].Subject.CommonName
		if _, ok := n.Members.Get(nodeID); !ok {
			web.WriteError(w, http.StatusForbidden, "not a member of this cluster")
			return
		}
		next(w, r, nodeID)
	})
}

func (n *Node) heartbeat(w http.ResponseWriter, r *http.Request, nodeID string) {
	n.Members.Seen(nodeID)
	n.members(w, r, nodeID)
}

func (n *Node) members(w http.ResponseWriter, _ *http.Request, _ string) {
	web.WriteJSON(w, http.StatusOK, MembersAnswer{Members: n.Members.List()})
}

func (n *Node) cert(w http.ResponseWriter, _ *http.Request, nodeID string) {
	cs := n.Config.CertSync
	if !cs.Enabled {
		web.WriteError(w, http.StatusNotFound, "certificate sync is not enabled on the primary")
		return
	}
	cert, err := identity.ReadLimited(cs.CertFile, maxSiteFile)
	var key []byte
	if err == nil {
		key, err = identity.ReadLimited(cs.KeyFile, maxSiteFile)
	}
	if err != nil {
		log.Printf("certificate for %s: %v", nodeID, err)
		web.WriteError(w, http.StatusServiceUnavailable, "certificate files not readable on the primary")
		return
	}
	web.WriteJSON(w, http.StatusOK, CertAnswer{Cert: string(cert), Key: string(key)})
}
