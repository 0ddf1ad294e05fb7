package web

import (
	"net"
	"net/http"
	"net/netip"
	"strings"
)

// forwardingHeaders are set by the front door (nginx) on every request it passes;
// a request that carries one came from outside, whatever its peer address.
var forwardingHeaders = []string{"X-Real-IP", "X-Forwarded-For", "X-Forwarded-Proto", "X-Forwarded-Host", "Forwarded"}

func peerAddr(r *http.Request) (netip.Addr, bool) {
	host, _, err := net.SplitHostPort(r.RemoteAddr)
	if err != nil {
		host = r.RemoteAddr
	}
	addr, err := netip.ParseAddr(host)
	if err != nil {
		return netip.Addr{}, false
	}
	return addr.Unmap(), true
}

// FromLoopbackDirect is true for a request from a process on this node that did
// not come through the front door: loopback peer and no forwarding header.
func FromLoopbackDirect(r *http.Request) bool {
	addr, ok := peerAddr(r)
	if !ok || !addr.IsLoopback() {
		return false
	}
	for _, h := range forwardingHeaders {
		if len(r.Header.Values(h)) > 0 {
			return false
		}
	}
	return true
}

// ClientAddress is the address of the browser: X-Real-IP when the peer is the
// front door on loopback, else the peer itself (a header from anyone else is not
// trusted).
func ClientAddress(r *http.Request) string {
	addr, ok := peerAddr(r)
	if !ok {
		return r.RemoteAddr
	}
	if addr.IsLoopback() {
		if real, err := netip.ParseAddr(strings.TrimSpace(r.Header.Get("X-Real-IP"))); err == nil {
			return real.Unmap().String()
		}
	}
	return addr.String()
}
