package api

import (
	"context"
	"encoding/json"
	"fmt"
	"io"
	"net"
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

// AskLocal asks the running agent on its socket for the node's health.
func AskLocal(ctx context.Context, sock, token string) (Health, error) {
	client := &http.Client{Transport: &http.Transport{DialContext: func(ctx context.Context, _, _ string) (net.Conn, error) {
		return (&net.Dialer{}).DialContext(ctx, "unix", sock)
	}}}
	defer client.CloseIdleConnections()
	req, err := http.NewRequestWithContext(ctx, http.MethodGet, "http://agent/v1/health", nil)
	if err != nil {
		return Health{}, err
	}
	req.Header.Set("Authorization", "Bearer "+token)
	resp, err := client.Do(req)
	if err != nil {
		return Health{}, err
	}
	defer resp.Body.Close()
	if resp.StatusCode != http.StatusOK {
		return Health{}, fmt.Errorf("agent answered %s", resp.Status)
	}
	var h Health
	if err := json.NewDecoder(io.LimitReader(resp.Body, maxAnswer)).Decode(&h); err != nil {
		return Health{}, err
	}
	return h, nil
}
