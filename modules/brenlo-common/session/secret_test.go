package session

import (
	"os"
	"path/filepath"
	"strings"
	"testing"

	"brenlo.local/common/settings"
)

func TestLoadSecret(t *testing.T) {
	dir := t.TempDir()
	fileSecret := strings.Repeat("ab", 32)
	envSecret := strings.Repeat("cd", 32)
	write := func(name, content string) string {
		p := filepath.Join(dir, name)
		if err := os.WriteFile(p, []byte(content), 0o600); err != nil {
			t.Fatal(err)
		}
		return p
	}
	good := write("good", fileSecret+"\n")
	empty := write("empty", "\n")
	short := write("short", "abc\n")
	unreadable := filepath.Join(dir, "folder")
	if err := os.Mkdir(unreadable, 0o700); err != nil {
		t.Fatal(err)
	}

	cases := []struct {
		name     string
		file     string
		env      string
		want     string
		warned   bool
		errorHas string
	}{
		{"file only", good, "", fileSecret, false, ""},
		{"file and the same copy in the environment", good, fileSecret, fileSecret, false, ""},
		{"file wins over a stale environment copy", good, envSecret, fileSecret, true, ""},
		{"missing file, environment copy", filepath.Join(dir, "missing"), envSecret, envSecret, false, ""},
		{"empty file, environment copy", empty, " " + envSecret + " ", envSecret, false, ""},
		{"neither", filepath.Join(dir, "missing"), "", "", false, "no secret"},
		{"file too short", short, envSecret, "", false, "shorter than"},
		{"environment copy too short", filepath.Join(dir, "missing"), "abc", "", false, "shorter than"},
		{"file not readable", unreadable, "", "", false, "reading the secret"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			warned := false
			env := settings.FromMap(map[string]string{"BRENLO_SESSION_SECRET_FILE": tc.file, "BRENLO_SESSION_SECRET": tc.env})
			got, err := LoadSecret(env, func(string) { warned = true })
			if tc.errorHas != "" {
				if err == nil || !strings.Contains(err.Error(), tc.errorHas) {
					t.Fatalf("error = %v, want one with %q", err, tc.errorHas)
				}
				return
			}
			if err != nil || string(got) != tc.want || warned != tc.warned {
				t.Fatalf("got %q, %v (warned %v), want %q (warned %v)", got, err, warned, tc.want, tc.warned)
			}
		})
	}
}
