// Package bundle is the enrolment bundle a replica needs to join: one line of
// text, a prefix and the base64 of a JSON object.
package bundle

import (
	"encoding/base64"
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"strings"
)

// prefix marks the format, so a wrong file gives a clear error.
const prefix = "brenlo-cluster-bundle-v1:"

// MaxSize bounds a bundle (a certificate and a few short fields).
const MaxSize = 16 << 10

// Bundle is what the primary hands to a replica. JoinToken is the cluster's join
// credential: whoever holds the bundle can join, so it is kept 0600.
type Bundle struct {
	ClusterID   string `json:"cluster_id"`
	Primary     string `json:"primary"`
	Fingerprint string `json:"fingerprint"`
	CACert      string `json:"ca_cert"`
	JoinToken   string `json:"join_token"`
}

// Encode gives the bundle's line (without line end).
func Encode(b Bundle) (string, error) {
	if err := b.check(); err != nil {
		return "", err
	}
	raw, err := json.Marshal(b)
	if err != nil {
		return "", err
	}
	return prefix + base64.StdEncoding.EncodeToString(raw), nil
}

// Decode reads a bundle's text; blanks around it are ignored.
func Decode(text string) (Bundle, error) {
	if len(text) > MaxSize {
		return Bundle{}, fmt.Errorf("bundle: larger than %d bytes", MaxSize)
	}
	text = strings.TrimSpace(text)
	if !strings.HasPrefix(text, prefix) {
		return Bundle{}, errors.New("bundle: not a cluster bundle (wrong prefix)")
	}
	raw, err := base64.StdEncoding.DecodeString(strings.TrimPrefix(text, prefix))
	if err != nil {
		return Bundle{}, fmt.Errorf("bundle: %w", err)
	}
	var b Bundle
	if err := json.Unmarshal(raw, &b); err != nil {
		return Bundle{}, fmt.Errorf("bundle: %w", err)
	}
	return b, b.check()
}

func (b Bundle) check() error {
	if _, _, err := net.SplitHostPort(b.Primary); err != nil {
		return fmt.Errorf("bundle: primary address %q: %w", b.Primary, err)
	}
	if len(b.Fingerprint) != 64 || b.JoinToken == "" || b.CACert == "" || b.ClusterID == "" {
		return errors.New("bundle: incomplete (fingerprint, join credential, CA or cluster id missing)")
	}
	return nil
}
