package fwconf

import (
	"fmt"
	"strings"
)

// ForwardRule is one line of forward.rules:
// listen_ip:listen_port:proto:forward_ip:forward_port[:fw].
type ForwardRule struct {
	Line        int    `json:"line"`
	ListenIP    string `json:"listen_ip"`
	ListenPort  string `json:"listen_port"`
	Proto       string `json:"proto"`
	ForwardIP   string `json:"forward_ip"`
	ForwardPort string `json:"forward_port"`
	FW          string `json:"fw"`
}

// ParseForward reads forward.rules as the tool does: lines trimmed, empty
// ones and comments skipped, line numbers counting every line. Addresses are
// IPv4 addresses or names (of firewall.conf values, resolved by the tool);
// messages name "<name>:<line>".
func ParseForward(data []byte, name string) ([]ForwardRule, error) {
	rules := []ForwardRule{}
	if len(data) == 0 {
		return rules, nil
	}
	for i, raw := range strings.Split(strings.TrimSuffix(string(data), "\n"), "\n") {
		line := strings.Trim(raw, " \t\r\v\f") // blanks as the tool trims them
		if line == "" || line[0] == '#' {
			continue
		}
		r, err := parseRule(line)
		if err != nil {
			return nil, fmt.Errorf("invalid rule at %s:%d: %w", name, i+1, err)
		}
		r.Line = i + 1
		rules = append(rules, r)
	}
	return rules, nil
}

func parseRule(line string) (ForwardRule, error) {
	f := strings.Split(line, ":")
	if len(f) > 6 {
		return ForwardRule{}, fmt.Errorf("expected 5 or 6 fields")
	}
	if len(f) < 5 {
		f = append(f, make([]string, 5-len(f))...)
	}
	for _, v := range f[:5] {
		if v == "" {
			return ForwardRule{}, fmt.Errorf("empty fields are not allowed")
		}
	}
	r := ForwardRule{ListenIP: f[0], ListenPort: f[1], Proto: strings.ToLower(f[2]), ForwardIP: f[3], ForwardPort: f[4]}
	if len(f) == 6 {
		r.FW = f[5]
	}
	for _, tok := range []string{r.ListenIP, r.ForwardIP} {
		if !isIPv4(tok) && !isIdent(tok) {
			return ForwardRule{}, fmt.Errorf("address %q is neither an IPv4 address nor a name", tok)
		}
	}
	if r.Proto != "tcp" && r.Proto != "udp" {
		return ForwardRule{}, fmt.Errorf("invalid protocol %s", r.Proto)
	}
	if !checkPort(r.ListenPort) || !checkPort(r.ForwardPort) {
		return ForwardRule{}, fmt.Errorf("ports must be numbers from 1 to 65535")
	}
	if r.FW == "" || strings.EqualFold(r.FW, "all") {
		return r, nil
	}
	for _, part := range strings.Split(r.FW, ",") {
		part = strings.TrimSpace(part)
		if part == "" {
			return ForwardRule{}, fmt.Errorf("empty source in fw list")
		}
		if !isIPv4Net(part) && !isIdent(part) {
			return ForwardRule{}, fmt.Errorf("fw source %q is neither an IPv4 address or network nor a name", part)
		}
	}
	return r, nil
}
