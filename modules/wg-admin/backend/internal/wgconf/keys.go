// Package wgconf reads the WireGuard server's configuration file and writes the
// configuration of a client.
package wgconf

import (
	"encoding/base64"
	"net/netip"
	"strings"
)

// ValidKey tells whether s is a WireGuard key: 32 bytes in standard base64.
func ValidKey(s string) bool {
	raw, err := base64.StdEncoding.DecodeString(s)
	return err == nil && len(raw) == 32
}

// HostAddress is the address part of "10.66.66.2/32" or "10.66.66.2", or "" when
// the text is no IP address.
func HostAddress(s string) string {
	s = strings.TrimSpace(s)
	if i := strings.IndexByte(s, '/'); i >= 0 {
		s = s[:i]
	}
	addr, err := netip.ParseAddr(s)
	if err != nil {
		return ""
	}
	return addr.String()
}
