package fwconf

import (
	"net/netip"
	"regexp"
	"strconv"
	"strings"
)

var (
	reIdent = regexp.MustCompile(`^[A-Za-z_][A-Za-z0-9_]*$`)
	reBits  = regexp.MustCompile(`^(0|[1-9][0-9]{0,2})$`)
)

// isIdent tells whether s can name a value of firewall.conf.
func isIdent(s string) bool { return reIdent.MatchString(s) }

// isIPv4 is four decimal octets 0..255 without leading zeros.
func isIPv4(s string) bool {
	a, err := netip.ParseAddr(s)
	return err == nil && a.Is4()
}

// withPrefix splits an optional "/bits" off s and checks it against max.
func withPrefix(s string, max int) (string, bool) {
	addr, bits, found := strings.Cut(s, "/")
	if !found {
		return addr, true
	}
	n, err := strconv.Atoi(bits)
	return addr, reBits.MatchString(bits) && err == nil && n <= max
}

// isIPv4Net is an IPv4 address with an optional prefix /0../32.
func isIPv4Net(s string) bool {
	addr, ok := withPrefix(s, 32)
	return ok && isIPv4(addr)
}

// isIPNet is an IPv4 or IPv6 address or network as UFW takes it (IPv6 without
// a zone, at most 43 characters in all).
func isIPNet(s string) bool {
	if isIPv4Net(s) {
		return true
	}
	addr, ok := withPrefix(s, 128)
	if !ok || len(s) > 43 || !strings.Contains(addr, ":") {
		return false
	}
	a, err := netip.ParseAddr(addr)
	return err == nil && a.Is6() && a.Zone() == ""
}

// checkPort is a decimal port 1..65535; leading zeros are read as the tool
// reads them.
func checkPort(s string) bool {
	if s == "" || len(strings.TrimLeft(s, "0")) > 5 {
		return false
	}
	for _, c := range s {
		if c < '0' || c > '9' {
			return false
		}
	}
	n, _ := strconv.Atoi(s)
	return n >= 1 && n <= 65535
}
