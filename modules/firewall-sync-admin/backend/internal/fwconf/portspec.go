package fwconf

import (
	"fmt"
	"strings"
)

// CheckPortSpec checks an entry the operator adds to ALLOWED_PORTS:
// "port[/proto][@src]" with a port 1..65535 in plain decimal, a protocol tcp
// or udp, and as sources "any" or a comma-separated list of IPv4/IPv6
// addresses or networks and names of c whose values are such. It is stricter
// than the tool, which skips or reinterprets some entries: what the panel
// writes means exactly what it says.
func (c *Config) CheckPortSpec(spec string) error {
	if spec == "" {
		return fmt.Errorf("empty port entry")
	}
	if len(spec) > 1024 || strings.ContainsAny(spec, " \t\r\n|\"'\\$`") {
		return fmt.Errorf("%q: a port entry holds no blanks, quotes, |, \\, $ or `", spec)
	}
	host, src, hasSrc := strings.Cut(spec, "@")
	port, proto, hasProto := strings.Cut(host, "/")
	if !checkPort(port) || port[0] == '0' {
		return fmt.Errorf("%q: the port must be a number from 1 to 65535", spec)
	}
	if hasProto && proto != "tcp" && proto != "udp" {
		return fmt.Errorf("%q: the protocol must be tcp or udp", spec)
	}
	if !hasSrc || strings.EqualFold(src, "any") {
		return nil
	}
	for _, s := range strings.Split(src, ",") {
		if err := c.checkSource(s); err != nil {
			return fmt.Errorf("%q: %w", spec, err)
		}
	}
	return nil
}

func (c *Config) checkSource(s string) error {
	switch {
	case s == "":
		return fmt.Errorf("empty source in the list")
	case isIPNet(s):
		return nil
	case !isIdent(s):
		return fmt.Errorf("source %q is neither an IPv4/IPv6 address or network nor an alias name", s)
	}
	v, ok := c.Value(s)
	if !ok {
		return fmt.Errorf("no alias %q in the configuration", s)
	}
	if !isIPNet(v) {
		return fmt.Errorf("alias %q is %q, not an address or network", s, v)
	}
	return nil
}
