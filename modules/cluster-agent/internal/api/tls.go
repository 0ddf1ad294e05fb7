package api

import (
	"crypto/subtle"
	"crypto/tls"
	"crypto/x509"
	"errors"
	"fmt"

	"brenlo.local/cluster-agent/internal/identity"
)

// ServerTLS serves with the node's certificate and verifies a client certificate
// against the cluster's CA when one is presented (the join comes without).
func ServerTLS(c *identity.Config) (*tls.Config, error) {
	pair, err := tls.X509KeyPair([]byte(c.TLS.Cert), []byte(c.TLS.Key))
	if err != nil {
		return nil, fmt.Errorf("node certificate: %w", err)
	}
	pool := x509.NewCertPool()
	if !pool.AppendCertsFromPEM([]byte(c.TLS.CACert)) {
		return nil, errors.New("cluster CA: not PEM")
	}
	return &tls.Config{
		MinVersion:   tls.VersionTLS12,
		Certificates: []tls.Certificate{pair},
		ClientAuth:   tls.VerifyClientCertIfGiven,
		ClientCAs:    pool,
	}, nil
}

// PinnedTLS trusts exactly the server certificate with the given SHA-256
// fingerprint: the name check is replaced by the pin, since a node is reached by
// whatever address it advertises. client, when set, is presented to the server.
func PinnedTLS(fingerprint string, client *tls.Certificate) *tls.Config {
	cfg := &tls.Config{
		MinVersion:         tls.VersionTLS12,
		InsecureSkipVerify: true, // replaced by the pin below
		VerifyPeerCertificate: func(raw [][]byte, _ [][]*x509.Certificate) error {
			if len(raw) == 0 {
				return errors.New("no server certificate")
			}
			got := identity.Fingerprint(raw[0])
			if subtle.ConstantTimeCompare([]byte(got), []byte(fingerprint)) != 1 {
				return errors.New("server certificate does not match the pinned fingerprint")
			}
			return nil
		},
	}
	if client != nil {
		cfg.Certificates = []tls.Certificate{*client}
	}
	return cfg
}
