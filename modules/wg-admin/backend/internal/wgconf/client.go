package wgconf

import (
	"fmt"
	"net"
	"net/netip"
	"strconv"
	"strings"
)

// Client is what a client configuration is made of.
type Client struct {
	PrivateKey      string
	Address         string // the client's tunnel address, without prefix
	ServerPublicKey string
	EndpointHost    string
	EndpointPort    int
	Keepalive       int
}

// Render writes the client's wg-quick configuration: all traffic through the
// tunnel. Every value is checked first, so nothing can add a line of its own.
func (c Client) Render() (string, error) {
	if !ValidKey(c.PrivateKey) || !ValidKey(c.ServerPublicKey) {
		return "", fmt.Errorf("wgconf: a key is missing or invalid")
	}
	addr, err := netip.ParseAddr(c.Address)
	if err != nil {
		return "", fmt.Errorf("wgconf: client address %q: %w", c.Address, err)
	}
	if c.EndpointHost == "" || strings.ContainsAny(c.EndpointHost, " \t\r\n#=[]/") || c.EndpointPort < 1 || c.EndpointPort > 65535 {
		return "", fmt.Errorf("wgconf: endpoint %q port %d is not usable", c.EndpointHost, c.EndpointPort)
	}
	bits := 32
	if addr.Is6() {
		bits = 128
	}
	keepalive := c.Keepalive
	if keepalive < 0 || keepalive > 65535 {
		keepalive = 25
	}
	var b strings.Builder
	fmt.Fprintf(&b, "[Interface]\nPrivateKey = %s\nAddress = %s/%d\n\n", c.PrivateKey, addr, bits)
	fmt.Fprintf(&b, "[Peer]\nPublicKey = %s\nEndpoint = %s\nAllowedIPs = 0.0.0.0/0, ::/0\n",
		c.ServerPublicKey, net.JoinHostPort(c.EndpointHost, strconv.Itoa(c.EndpointPort)))
	if keepalive > 0 {
		fmt.Fprintf(&b, "PersistentKeepalive = %d\n", keepalive)
	}
	return b.String(), nil
}
