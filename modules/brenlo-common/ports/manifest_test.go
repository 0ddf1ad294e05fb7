package ports

import "testing"

func TestManifest(t *testing.T) {
	cases := []struct{ name, addr, path string }{
		{"main-admin", "127.0.0.1:18065", "/main/"},
		{"brenlo-auth", "127.0.0.1:18060", "/auth/"},
		{"web-admin", "127.0.0.1:18080", "/web-admin/"},
		{"wg-admin", "127.0.0.1:18090", "/wg-admin/"},
		{"server-admin", "127.0.0.1:18100", "/server-admin/"},
		{"firewall", "127.0.0.1:18070", "/firewall/"},
	}
	for _, tc := range cases {
		m, ok := Lookup(tc.name)
		if !ok || m.ListenAddr() != tc.addr || m.Path != tc.path {
			t.Errorf("%s: got %+v (%v), want %s at %s", tc.name, m, ok, tc.addr, tc.path)
		}
	}
	if _, ok := Lookup("cluster-agent"); ok {
		t.Error("cluster-agent has no port of its own")
	}
	defer func() {
		if recover() == nil {
			t.Error("MustLookup of an unknown module did not panic")
		}
	}()
	MustLookup("nope")
}
