package login

import (
	"testing"
	"time"
)

func TestLimiter(t *testing.T) {
	now := time.Unix(1_700_000_000, 0)
	l := NewLimiter(3, time.Minute)
	l.Now = func() time.Time { return now }

	for i := 0; i < 3; i++ {
		if ok, _ := l.Allow("198.51.100.1"); !ok {
			t.Fatalf("attempt %d refused before the limit", i+1)
		}
		l.Fail("198.51.100.1")
		now = now.Add(10 * time.Second)
	}
	ok, wait := l.Allow("198.51.100.1")
	if ok || wait != 30*time.Second {
		t.Fatalf("after 3 failures: allowed %v, wait %v; want refused for 30s (until the first failure ages out)", ok, wait)
	}
	if ok, _ := l.Allow("198.51.100.2"); !ok {
		t.Fatal("another client is limited too")
	}
	now = now.Add(30 * time.Second)
	if ok, _ := l.Allow("198.51.100.1"); !ok {
		t.Fatal("still refused after the oldest failure left the window")
	}
	l.Fail("198.51.100.1")
	if ok, _ := l.Allow("198.51.100.1"); ok {
		t.Fatal("a new failure inside the window did not refuse again")
	}
	l.Reset("198.51.100.1")
	if ok, _ := l.Allow("198.51.100.1"); !ok {
		t.Fatal("refused after a reset")
	}
}

func TestLimiterGroupsIPv6Subnets(t *testing.T) {
	l := NewLimiter(2, time.Minute)
	l.Fail("2001:db8:1:2::10")
	l.Fail("2001:db8:1:2:ffff::1")
	if ok, _ := l.Allow("2001:db8:1:2::99"); ok {
		t.Fatal("failures spread over one /64 are not counted together")
	}
	if ok, _ := l.Allow("2001:db8:1:3::10"); !ok {
		t.Fatal("a neighbouring /64 is limited")
	}
	cases := map[string]string{
		"198.51.100.7":        "198.51.100.7",
		"::ffff:198.51.100.7": "198.51.100.7",
		"2001:db8::1":         "2001:db8::/64",
		"not an address":      "not an address",
	}
	for in, want := range cases {
		if got := LimitKey(in); got != want {
			t.Errorf("LimitKey(%q) = %q, want %q", in, got, want)
		}
	}
}

func TestLimiterMemoryStaysBounded(t *testing.T) {
	now := time.Unix(1_700_000_000, 0)
	l := NewLimiter(5, time.Minute)
	l.Now = func() time.Time { return now }
	for i := 0; i < pruneAt; i++ {
		l.Fail(string(rune('a'+i%26)) + string(rune(i)))
	}
	now = now.Add(2 * time.Minute)
	l.Fail("fresh")
	if len(l.failures) != 1 {
		t.Fatalf("%d clients kept after their failures aged out, want 1", len(l.failures))
	}
}
