package api

import (
	"encoding/json"
	"errors"
	"fmt"
	"io/fs"
	"sort"
	"sync"
	"time"

	"brenlo.local/cluster-agent/internal/identity"
)

// Members is the primary's member list, kept in members.json (0600). Last-seen
// times live in memory only.
type Members struct {
	mu    sync.Mutex
	path  string
	list  []MemberState
	clock func() time.Time
}

// LoadMembers reads the list (missing file: empty) and makes sure self is in it.
func LoadMembers(path string, self identity.Member) (*Members, error) {
	list, err := ReadMembers(path)
	if err != nil {
		return nil, err
	}
	m := &Members{path: path, list: list, clock: time.Now}
	if _, ok := m.Get(self.NodeID); !ok {
		if err := m.Add(self); err != nil {
			return nil, err
		}
	}
	return m, nil
}

// ReadMembers reads members.json without changing it; a missing file is an
// empty list.
func ReadMembers(path string) ([]MemberState, error) {
	raw, err := identity.ReadLimited(path, 4<<20)
	if errors.Is(err, fs.ErrNotExist) {
		return nil, nil
	}
	if err != nil {
		return nil, err
	}
	var list []MemberState
	if err := json.Unmarshal(raw, &list); err != nil {
		return nil, fmt.Errorf("%s: %w", path, err)
	}
	return list, nil
}

// Add registers a member; an earlier member of the same name (a replica that
// joins again) is replaced.
func (m *Members) Add(member identity.Member) error {
	m.mu.Lock()
	defer m.mu.Unlock()
	kept := m.list[:0:0]
	for _, old := range m.list {
		if old.Name != member.Name && old.NodeID != member.NodeID {
			kept = append(kept, old)
		}
	}
	kept = append(kept, MemberState{Member: member, JoinedAt: m.clock().UTC()})
	sort.Slice(kept, func(i, j int) bool { return kept[i].Name < kept[j].Name })
	if err := m.save(kept); err != nil {
		return err
	}
	m.list = kept
	return nil
}

func (m *Members) save(list []MemberState) error {
	raw, err := json.MarshalIndent(list, "", "  ")
	if err != nil {
		return err
	}
	return identity.WriteFileAtomic(m.path, append(raw, '\n'), 0o600)
}

// Get finds a member by node id.
func (m *Members) Get(nodeID string) (MemberState, bool) {
	m.mu.Lock()
	defer m.mu.Unlock()
	for _, s := range m.list {
		if s.NodeID == nodeID {
			return s, true
		}
	}
	return MemberState{}, false
}

// Seen notes a heartbeat; false for an unknown node.
func (m *Members) Seen(nodeID string) bool {
	m.mu.Lock()
	defer m.mu.Unlock()
	for i := range m.list {
		if m.list[i].NodeID == nodeID {
			m.list[i].LastSeen = m.clock().UTC()
			return true
		}
	}
	return false
}

// List returns a copy of the members.
func (m *Members) List() []MemberState {
	m.mu.Lock()
	defer m.mu.Unlock()
	return append([]MemberState(nil), m.list...)
}

// Plain is the list without times.
func (m *Members) Plain() []identity.Member {
	var out []identity.Member
	for _, s := range m.List() {
		out = append(out, s.Member)
	}
	return out
}
