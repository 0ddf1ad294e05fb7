package api

import (
	"net/http"
	"strings"
	"time"

	"brenlo.local/cluster-agent/internal/identity"
	"brenlo.local/common/web"
)

// Health is the node's cluster state as the panels see it.
type Health struct {
	Status    string        `json:"status"`
	Role      string        `json:"role"`
	Name      string        `json:"name"`
	NodeID    string        `json:"node_id"`
	Advertise string        `json:"advertise"`
	Primary   string        `json:"primary,omitempty"`
	Reached   *bool         `json:"primary_reached,omitempty"`
	LastOK    time.Time     `json:"last_contact,omitempty"`
	LastError string        `json:"last_error,omitempty"`
	Members   []MemberState `json:"members"`
}

// BaseHealth is the part of the answer that comes from the identity.
func BaseHealth(c *identity.Config) Health {
	h := Health{Status: "ok", Role: c.Role, Name: c.Name, NodeID: c.NodeID, Advertise: c.Advertise}
	if c.Primary != nil {
		h.Primary = c.Primary.Advertise
	}
	return h
}

// Local answers the panels on the unix socket: GET /v1/health with
// "Authorization: Bearer <sync_token>" (BRENLO_CLUSTER_TOKEN of the drop-in).
func Local(token string, health func() Health) http.Handler {
	mux := http.NewServeMux()
	mux.Handle("/v1/health", web.Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(
		func(w http.ResponseWriter, r *http.Request) {
			web.WriteJSON(w, http.StatusOK, health())
		})}))
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		auth := r.Header.Get("Authorization")
		if !strings.HasPrefix(auth, "Bearer ") || !SameSecret(strings.TrimPrefix(auth, "Bearer "), token) {
			web.WriteError(w, http.StatusUnauthorized, "cluster token required")
			return
		}
		mux.ServeHTTP(w, r)
	})
}
