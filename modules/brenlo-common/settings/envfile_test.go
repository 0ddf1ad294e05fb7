package settings

import (
	"os"
	"path/filepath"
	"reflect"
	"strings"
	"testing"
)

func TestParseEnvFile(t *testing.T) {
	cases := []struct {
		name string
		text string
		want map[string]string
		err  string
	}{
		{"plain lines as the steps write them",
			"MAIN_ADMIN_LISTEN=127.0.0.1:18065\n\nWG_ADMIN_URL=https://node:443/wg-admin/\n",
			map[string]string{"MAIN_ADMIN_LISTEN": "127.0.0.1:18065", "WG_ADMIN_URL": "https://node:443/wg-admin/"}, ""},
		{"comments and blanks", "# comment\n; other\n  KEY = value  \n", map[string]string{"KEY": "value"}, ""},
		{"quotes removed, escapes in double quotes",
			`A="x \"y\" \\z"` + "\nB='a b'\nC=\"open\n",
			map[string]string{"A": `x "y" \z`, "B": "a b", "C": `"open`}, ""},
		{"value keeps later equals signs", "K=a=b==\n", map[string]string{"K": "a=b=="}, ""},
		{"empty value", "K=\n", map[string]string{"K": ""}, ""},
		{"later line wins", "K=1\nK=2\n", map[string]string{"K": "2"}, ""},
		{"line without equals", "K=1\nnonsense\n", nil, "line 2"},
		{"bad key", "\n\n1K=1\n", nil, "line 3"},
		{"key with blank", "A B=1\n", nil, "line 1"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			got, err := ParseEnvFile(strings.NewReader(tc.text))
			if tc.err != "" {
				if err == nil || !strings.Contains(err.Error(), tc.err) {
					t.Fatalf("error = %v, want one naming %q", err, tc.err)
				}
				return
			}
			if err != nil {
				t.Fatal(err)
			}
			if !reflect.DeepEqual(got, tc.want) {
				t.Fatalf("got %q, want %q", got, tc.want)
			}
		})
	}
}

func TestEnvLayers(t *testing.T) {
	dir := t.TempDir()
	path := filepath.Join(dir, "m.env")
	if err := os.WriteFile(path, []byte("A=file\nBLANK=  \n"), 0o600); err != nil {
		t.Fatal(err)
	}
	file, err := LoadFile(path)
	if err != nil {
		t.Fatal(err)
	}
	env := FromMap(map[string]string{"A": "base", "B": " base-b "}).Over(file)
	cases := []struct{ key, def, want string }{
		{"A", "d", "file"},
		{"B", "d", "base-b"},
		{"BLANK", "d", "d"},
		{"MISSING", "d", "d"},
	}
	for _, tc := range cases {
		if got := env.Get(tc.key, tc.def); got != tc.want {
			t.Errorf("Get(%s) = %q, want %q", tc.key, got, tc.want)
		}
	}
	if _, err := LoadFile(filepath.Join(dir, "missing.env")); err == nil {
		t.Error("LoadFile of a missing file succeeded")
	}
	var zero Env
	if _, ok := zero.Lookup("PATH"); ok {
		t.Error("zero Env found a value")
	}
}
