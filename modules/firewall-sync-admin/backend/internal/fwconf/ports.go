package fwconf

import (
	"fmt"
	"strings"
)

// Origins of an allowed-port entry.
const (
	OriginInstaller = "installer"
	OriginManual    = "manual"
)

// DefaultManualReason is the reason of an entry the operator added.
const DefaultManualReason = "Пользовательское правило"

// PortEntry is one element of ALLOWED_PORTS with its metadata from
// ALLOWED_PORTS_META ("spec|service|origin|reason|readonly").
type PortEntry struct {
	Spec     string `json:"spec"`
	Service  string `json:"service"`
	Origin   string `json:"origin"`
	Reason   string `json:"reason"`
	ReadOnly bool   `json:"readonly"`
}

// ManualEntry is the entry of a port the operator opens.
func ManualEntry(spec, reason string) PortEntry {
	if reason == "" {
		reason = DefaultManualReason
	}
	return PortEntry{Spec: spec, Service: OriginManual, Origin: OriginManual, Reason: reason}
}

// parseMeta reads one metadata element. The reason is free text and may hold
// "|", so the first three fields and the last are cut off around it.
func parseMeta(text string) (PortEntry, error) {
	parts := strings.SplitN(text, "|", 4)
	cut := strings.LastIndexByte(text, '|')
	if len(parts) < 4 || cut < len(text)-len(parts[3]) {
		return PortEntry{}, fmt.Errorf("%q: expected spec|service|origin|reason|readonly", text)
	}
	e := PortEntry{Spec: parts[0], Service: parts[1], Origin: parts[2],
		Reason: text[len(text)-len(parts[3]) : cut]}
	if e.Origin != OriginInstaller && e.Origin != OriginManual {
		return PortEntry{}, fmt.Errorf("%q: origin must be installer or manual", text)
	}
	switch text[cut+1:] {
	case "true":
		e.ReadOnly = true
	case "false":
	default:
		return PortEntry{}, fmt.Errorf("%q: readonly must be true or false", text)
	}
	return e, nil
}

func (e PortEntry) meta() string {
	return strings.Join([]string{e.Spec, e.Service, e.Origin, e.Reason, fmt.Sprint(e.ReadOnly)}, "|")
}

// Ports returns the allowed ports in file order, each with its metadata: the
// first metadata element of the same spec not used yet. A port without one
// (added by hand to the file) counts as the operator's own.
func (c *Config) Ports() ([]PortEntry, error) {
	var metas []PortEntry
	for i, text := range c.List("ALLOWED_PORTS_META") {
		e, err := parseMeta(text)
		if err != nil {
			return nil, fmt.Errorf("ALLOWED_PORTS_META element %d: %w", i+1, err)
		}
		metas = append(metas, e)
	}
	used := make([]bool, len(metas))
	out := []PortEntry{}
	for _, spec := range c.List("ALLOWED_PORTS") {
		e := ManualEntry(spec, "")
		for i, m := range metas {
			if !used[i] && m.Spec == spec {
				e, used[i] = m, true
				break
			}
		}
		out = append(out, e)
	}
	return out, nil
}

// SetPorts replaces ALLOWED_PORTS and ALLOWED_PORTS_META with the entries.
func (c *Config) SetPorts(entries []PortEntry) error {
	specs := make([]string, 0, len(entries))
	metas := make([]string, 0, len(entries))
	for _, e := range entries {
		if strings.Contains(e.Spec, "|") {
			return fmt.Errorf("port %q: a spec may not hold |", e.Spec)
		}
		specs, metas = append(specs, e.Spec), append(metas, e.meta())
	}
	portsLine, portsAssign, err := listLine("ALLOWED_PORTS", specs)
	if err != nil {
		return err
	}
	metaLine, metaAssign, err := listLine("ALLOWED_PORTS_META", metas)
	if err != nil {
		return err
	}
	c.put(portsLine, portsAssign, "ALLOWED_IPS")
	c.put(metaLine, metaAssign, "ALLOWED_PORTS")
	return nil
}
