package login

import (
	"net/netip"
	"sync"
	"time"
)

// Limiter counts failed logins per client and refuses further attempts once a
// client has Max failures within Window. It works on top of the front door's own
// request rate limit, which does not tell failures from successes.
type Limiter struct {
	Max    int
	Window time.Duration
	Now    func() time.Time

	mu       sync.Mutex
	failures map[string][]time.Time
}

// The map is pruned of stale clients when it grows past pruneAt, and emptied when
// even that leaves more than maxClients (a flood of addresses defeats a
// per-address limit anyway; memory must stay bounded).
const (
	pruneAt    = 4096
	maxClients = 65536
)

// NewLimiter allows max failures per window.
func NewLimiter(max int, window time.Duration) *Limiter {
	return &Limiter{Max: max, Window: window, Now: time.Now, failures: map[string][]time.Time{}}
}

// LimitKey groups client addresses: one IPv4 address, or one IPv6 /64 (a single
// subscriber usually holds a whole /64).
func LimitKey(addr string) string {
	ip, err := netip.ParseAddr(addr)
	if err != nil {
		return addr
	}
	if ip.Is6() && !ip.Is4In6() {
		prefix, _ := ip.Prefix(64)
		return prefix.String()
	}
	return ip.Unmap().String()
}

// Allow reports whether the client may try now, and if not, how long until it may.
func (l *Limiter) Allow(client string) (bool, time.Duration) {
	l.mu.Lock()
	defer l.mu.Unlock()
	key := LimitKey(client)
	recent := l.recent(key)
	if len(recent) < l.Max {
		return true, 0
	}
	return false, recent[len(recent)-l.Max].Add(l.Window).Sub(l.Now())
}

// Fail records a failed attempt.
func (l *Limiter) Fail(client string) {
	l.mu.Lock()
	defer l.mu.Unlock()
	key := LimitKey(client)
	l.failures[key] = append(l.recent(key), l.Now())
	if len(l.failures) > pruneAt {
		for k := range l.failures {
			l.recent(k)
		}
		if len(l.failures) > maxClients {
			l.failures = map[string][]time.Time{}
		}
	}
}

// Reset forgets a client's failures (after a successful login).
func (l *Limiter) Reset(client string) {
	l.mu.Lock()
	defer l.mu.Unlock()
	delete(l.failures, LimitKey(client))
}

// recent drops the failures of key that left the window and returns the rest.
func (l *Limiter) recent(key string) []time.Time {
	cutoff := l.Now().Add(-l.Window)
	list := l.failures[key]
	i := 0
	for i < len(list) && !list[i].After(cutoff) {
		i++
	}
	list = list[i:]
	if len(list) == 0 {
		delete(l.failures, key)
		return nil
	}
	l.failures[key] = list
	return list
}
