package api

import (
	"errors"
	"fmt"
	"net"
	"net/netip"
	"net/url"
	"strconv"
	"strings"

	"brenlo.local/cluster-agent/internal/identity"
)

// Bounds of a member's fields.
const (
	maxName     = 64
	maxServices = 32
	maxField    = 512
)

// CheckMember validates a member's description (from flags or from a join).
func CheckMember(m identity.Member) error {
	if m.Name == "" || len(m.Name) > maxName || strings.ContainsAny(m.Name, "\x00\r\n\t") {
		return fmt.Errorf("node name %q: 1 to %d printable characters", m.Name, maxName)
	}
	if err := CheckHostPort(m.Advertise); err != nil {
		return err
	}
	if m.PublicIP != "" {
		if _, err := netip.ParseAddr(m.PublicIP); err != nil {
			return fmt.Errorf("public IP %q is not an IP address", m.PublicIP)
		}
	}
	if m.Priority < 0 || m.Priority > 1000 {
		return fmt.Errorf("priority %d: expected 0 to 1000", m.Priority)
	}
	if len(m.Services) > maxServices {
		return fmt.Errorf("more than %d services", maxServices)
	}
	for _, s := range m.Services {
		if err := checkService(s); err != nil {
			return err
		}
	}
	return nil
}

// CheckHostPort validates an advertise address "host:port".
func CheckHostPort(addr string) error {
	host, port, err := net.SplitHostPort(addr)
	if err != nil || host == "" || port == "" || len(addr) > maxField {
		return fmt.Errorf("advertise address %q: expected host:port", addr)
	}
	if n, err := strconv.Atoi(port); err != nil || n < 1 || n > 65535 {
		return fmt.Errorf("advertise address %q: bad port", addr)
	}
	return nil
}

func checkService(s identity.Service) error {
	if s.Name == "" || len(s.Name) > maxName || len(s.URL) > maxField {
		return fmt.Errorf("service %q: bad name", s.Name)
	}
	u, err := url.Parse(s.URL)
	if err != nil || (u.Scheme != "http" && u.Scheme != "https") || u.Host == "" {
		return fmt.Errorf("service %q: URL %q is not http(s)://host", s.Name, s.URL)
	}
	return nil
}

// ParseServices reads "name=url,name=url".
func ParseServices(list string) ([]identity.Service, error) {
	var out []identity.Service
	for _, piece := range strings.Split(list, ",") {
		piece = strings.TrimSpace(piece)
		if piece == "" {
			continue
		}
		name, u, ok := strings.Cut(piece, "=")
		if !ok {
			return nil, errors.New("services: expected name=url pairs separated by commas")
		}
		s := identity.Service{Name: strings.TrimSpace(name), URL: strings.TrimSpace(u)}
		if err := checkService(s); err != nil {
			return nil, err
		}
		out = append(out, s)
	}
	return out, nil
}
