package app

import (
	"errors"
	"net/http"
	"path/filepath"
	"strings"
	"testing"

	"brenlo.local/common/settings"
)

var testProgram = Program{Name: "wg-admin", Vars: "WG_ADMIN", Port: "wg-admin"}

func TestPrepare(t *testing.T) {
	env := settings.FromMap(map[string]string{
		"WG_ADMIN_LISTEN":            "127.0.0.1:0",
		"WG_ADMIN_GROUP":             "wg-operators",
		"BRENLO_SESSION_SECRET":      strings.Repeat("ab", 32),
		"BRENLO_SESSION_SECRET_FILE": filepath.Join(t.TempDir(), "missing"),
		"MAIN_ADMIN_URL":             "https://node.example/main/",
	})
	ln, start, err := prepare(env, testProgram)
	if err != nil {
		t.Fatal(err)
	}
	ln.Close()
	p := start.Panel
	if p.Codec == nil || p.Members == nil || p.Group != "wg-operators" || p.Static != "/opt/wg-admin/frontend" || len(p.Links) != 1 {
		t.Fatalf("panel %+v", p)
	}
	if start.Env.Get("MAIN_ADMIN_URL", "") == "" {
		t.Fatal("the settings are not handed on")
	}
}

func TestRunRefusals(t *testing.T) {
	noSecret := filepath.Join(t.TempDir(), "missing")
	cases := []struct {
		name, listen, secret, want string
	}{
		{"any address", "0.0.0.0:18090", strings.Repeat("ab", 32), "not a loopback address"},
		{"public address", "192.0.2.1:18090", strings.Repeat("ab", 32), "not a loopback address"},
		{"no port", "127.0.0.1", strings.Repeat("ab", 32), "listen address"},
		{"no secret", "127.0.0.1:0", "", "no secret"},
	}
	for _, tc := range cases {
		env := settings.FromMap(map[string]string{"WG_ADMIN_LISTEN": tc.listen, "BRENLO_SESSION_SECRET": tc.secret, "BRENLO_SESSION_SECRET_FILE": noSecret})
		called := false
		err := Run(env, testProgram, func(Start) (http.Handler, error) { called = true; return nil, nil })
		if err == nil || !strings.Contains(err.Error(), tc.want) || called {
			t.Errorf("%s: %v (setup called: %v), want %q", tc.name, err, called, tc.want)
		}
	}
}

func TestRunSetupFailure(t *testing.T) {
	env := settings.FromMap(map[string]string{"WG_ADMIN_LISTEN": "127.0.0.1:0", "BRENLO_SESSION_SECRET": strings.Repeat("ab", 32),
		"BRENLO_SESSION_SECRET_FILE": filepath.Join(t.TempDir(), "missing")})
	boom := errors.New("database broken")
	if err := Run(env, testProgram, func(Start) (http.Handler, error) { return nil, boom }); !errors.Is(err, boom) {
		t.Fatalf("got %v", err)
	}
}
