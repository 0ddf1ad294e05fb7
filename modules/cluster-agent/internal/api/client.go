package api

import (
	"bytes"
	"context"
	"crypto/tls"
	"encoding/json"
	"fmt"
	"io"
	"net/http"
	"time"
)

// Client talks to the primary over pinned TLS.
type Client struct {
	base string
	http *http.Client
}

// NewClient reaches the node at addr ("host:port") whose certificate has the
// fingerprint; cert, when set, is this node's member certificate.
func NewClient(addr, fingerprint string, cert *tls.Certificate) *Client {
	transport := &http.Transport{
		TLSClientConfig:     PinnedTLS(fingerprint, cert),
		TLSHandshakeTimeout: 10 * time.Second,
		MaxIdleConns:        2,
		IdleConnTimeout:     time.Minute,
	}
	return &Client{base: "https://" + addr, http: &http.Client{Transport: transport, Timeout: 20 * time.Second}}
}

// Join asks the primary to register this node.
func (c *Client) Join(ctx context.Context, req JoinRequest) (JoinAnswer, error) {
	var ans JoinAnswer
	return ans, c.do(ctx, http.MethodPost, "/v1/join", req, &ans)
}

// Heartbeat tells the primary this node is alive and gets the member list.
func (c *Client) Heartbeat(ctx context.Context) (MembersAnswer, error) {
	var ans MembersAnswer
	return ans, c.do(ctx, http.MethodPost, "/v1/heartbeat", struct{}{}, &ans)
}

// Members reads the primary's member list.
func (c *Client) Members(ctx context.Context) (MembersAnswer, error) {
	var ans MembersAnswer
	return ans, c.do(ctx, http.MethodGet, "/v1/members", nil, &ans)
}

// Cert fetches the primary's site certificate.
func (c *Client) Cert(ctx context.Context) (CertAnswer, error) {
	var ans CertAnswer
	return ans, c.do(ctx, http.MethodGet, "/v1/cert", nil, &ans)
}

func (c *Client) do(ctx context.Context, method, path string, body, out any) error {
	var reader io.Reader
	if body != nil {
		raw, err := json.Marshal(body)
		if err != nil {
			return err
		}
		reader = bytes.NewReader(raw)
	}
	req, err := http.NewRequestWithContext(ctx, method, c.base+path, reader)
	if err != nil {
		return err
	}
	if body != nil {
		req.Header.Set("Content-Type", "application/json")
	}
	resp, err := c.http.Do(req)
	if err != nil {
		return fmt.Errorf("%s %s: %w", method, path, err)
	}
	defer resp.Body.Close()
	raw, err := io.ReadAll(io.LimitReader(resp.Body, maxAnswer))
	if err != nil {
		return fmt.Errorf("%s %s: %w", method, path, err)
	}
	if resp.StatusCode != http.StatusOK {
		var e struct{ Error string }
		_ = json.Unmarshal(raw, &e)
		return fmt.Errorf("%s %s: %s: %s", method, path, resp.Status, e.Error)
	}
	if err := json.Unmarshal(raw, out); err != nil {
		return fmt.Errorf("%s %s: answer: %w", method, path, err)
	}
	return nil
}

// CloseIdle drops kept-alive connections.
func (c *Client) CloseIdle() { c.http.CloseIdleConnections() }
