package fwconf

import (
	"fmt"
	"strings"
)

// Config is a parsed firewall.conf. It keeps every line as it was read, so
// that a change rewrites only the lines it concerns.
type Config struct {
	lines  []string
	assign []*assignment // per line; nil for empty lines and comments
}

// Settings of the tool; every other plain value is an address alias.
var settingNames = map[string]bool{
	"WAN_IF": true, "WAN_IP": true, "CONF_DIR": true, "RULES_FILE": true, "UFW_BEFORE_RULES": true,
	"RESTORE_IP_FORWARD_ON_STOP": true, "ALLOWED_IPS": true, "ALLOWED_PORTS": true, "ALLOWED_PORTS_META": true,
}

// ParseConfig reads firewall.conf; name is the file's name for messages
// ("<name>:<line>: <what is wrong>", as the tool says it).
func ParseConfig(data []byte, name string) (*Config, error) {
	c := &Config{}
	if len(data) == 0 {
		return c, nil
	}
	for i, line := range strings.Split(strings.TrimSuffix(string(data), "\n"), "\n") {
		a, err := parseLine(line)
		if err != nil {
			return nil, fmt.Errorf("%s:%d: %w", name, i+1, err)
		}
		c.lines = append(c.lines, line)
		c.assign = append(c.assign, a)
	}
	return c, nil
}

// Bytes is the file's text.
func (c *Config) Bytes() []byte {
	if len(c.lines) == 0 {
		return nil
	}
	return []byte(strings.Join(c.lines, "\n") + "\n")
}

// last returns the line index of the assignment that gives name its value
// (the last one, as in the tool), or -1.
func (c *Config) last(name string) int {
	for i := len(c.assign) - 1; i >= 0; i-- {
		if c.assign[i] != nil && c.assign[i].name == name {
			return i
		}
	}
	return -1
}

// Value returns the plain value of name; a list or a missing name gives false.
func (c *Config) Value(name string) (string, bool) {
	i := c.last(name)
	if i < 0 || c.assign[i].list {
		return "", false
	}
	return c.assign[i].values[0], true
}

// List returns name as a list: its elements, or a plain value split at blanks
// (the tool accepts both forms); a missing name is an empty list.
func (c *Config) List(name string) []string {
	i := c.last(name)
	switch {
	case i < 0:
		return []string{}
	case c.assign[i].list:
		return append([]string{}, c.assign[i].values...)
	default:
		return append([]string{}, strings.Fields(c.assign[i].values[0])...)
	}
}

// Alias is an address name of firewall.conf.
type Alias struct {
	Name  string `json:"name"`
	Value string `json:"value"`
}

// Aliases returns the plain values that are not settings of the tool, in the
// order of their first line.
func (c *Config) Aliases() []Alias {
	out := []Alias{}
	seen := map[string]bool{}
	for _, a := range c.assign {
		if a == nil || settingNames[a.name] || seen[a.name] {
			continue
		}
		seen[a.name] = true
		if v, ok := c.Value(a.name); ok {
			out = append(out, Alias{Name: a.name, Value: v})
		}
	}
	return out
}

// listLine renders name as a list, in the form the install step writes:
// NAME=("a" "b" ). The line must read back as exactly these values.
func listLine(name string, values []string) (string, *assignment, error) {
	line := name + "=("
	for _, v := range values {
		q, err := quote(v)
		if err != nil {
			return "", nil, fmt.Errorf("%s: %w", name, err)
		}
		line += q + " "
	}
	line += ")"
	a, err := parseLine(line)
	if err != nil || a == nil || a.name != name || strings.Join(a.values, "\x00") != strings.Join(values, "\x00") {
		return "", nil, fmt.Errorf("%s: the new line does not read back as written: %v", name, err)
	}
	return line, a, nil
}

// put makes line the one that gives a.name its value: it replaces the line
// that does now, or goes after the line of the name after (or at the end).
func (c *Config) put(line string, a *assignment, after string) {
	if i := c.last(a.name); i >= 0 {
		c.lines[i], c.assign[i] = line, a
		return
	}
	at := len(c.lines)
	if i := c.last(after); i >= 0 {
		at = i + 1
	}
	c.lines = append(c.lines[:at], append([]string{line}, c.lines[at:]...)...)
	c.assign = append(c.assign[:at], append([]*assignment{a}, c.assign[at:]...)...)
}
