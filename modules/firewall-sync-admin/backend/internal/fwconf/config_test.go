package fwconf

import (
	"os"
	"os/exec"
	"path/filepath"
	"reflect"
	"strings"
	"testing"
)

func readConfig(t *testing.T, name string) *Config {
	t.Helper()
	data, err := os.ReadFile(filepath.Join("testdata", name))
	if err != nil {
		t.Fatal(err)
	}
	c, err := ParseConfig(data, name)
	if err != nil {
		t.Fatal(err)
	}
	if string(c.Bytes()) != string(data) {
		t.Fatalf("%s does not come back byte for byte", name)
	}
	return c
}

func TestSampleConfig(t *testing.T) {
	c := readConfig(t, "sample-firewall.conf")
	if v, _ := c.Value("WAN_IP"); v != "203.0.113.10" {
		t.Errorf("WAN_IP %q", v)
	}
	if got := c.List("ALLOWED_IPS"); !reflect.DeepEqual(got, []string{"office", "192.0.2.7"}) {
		t.Errorf("ALLOWED_IPS %q", got)
	}
	wantAliases := []Alias{{"office", "198.51.100.0/24"}, {"backend", "10.0.0.5"}}
	if got := c.Aliases(); !reflect.DeepEqual(got, wantAliases) {
		t.Errorf("aliases %+v", got)
	}
	ports, err := c.Ports()
	if err != nil {
		t.Fatal(err)
	}
	want := []PortEntry{
		{"22", "ssh", "manual", "remote administration", false},
		{"53/udp@any", "dns", "manual", "resolver", false},
		{"443/tcp@office", "https", "manual", "panels", false},
	}
	if !reflect.DeepEqual(ports, want) {
		t.Errorf("ports %+v", ports)
	}
}

func TestInstallerConfig(t *testing.T) {
	c := readConfig(t, "installer-firewall.conf")
	ports, err := c.Ports()
	if err != nil {
		t.Fatal(err)
	}
	want := []PortEntry{
		{"22", "manual", "manual", "Пользовательское правило", false},
		{"51820/udp@any", "wireguard", "installer", "WireGuard listen port", true},
		{"443/tcp@any", "admin-panels", "installer", "Shared HTTPS entrypoint for admin panels", true},
		{"8443/tcp@10.0.0.0/8", "xray", "installer", "Xray public TCP ingress", true},
	}
	if !reflect.DeepEqual(ports, want) {
		t.Errorf("ports %+v", ports)
	}
	if got := c.Aliases(); len(got) != 2 || got[1] != (Alias{"admin_v6", "2001:db8::/48"}) {
		t.Errorf("aliases %+v", got)
	}
}

func TestConfigValues(t *testing.T) {
	c, err := ParseConfig([]byte(strings.Join([]string{
		`A=1`, `A=("x" "y" )`, // a later line wins, whatever its form
		`B=("x" )`, `B="late"`,
		`ALLOWED_PORTS="22  53/udp@any"`, // a plain value is a blank-separated list
		`ALLOWED_PORTS_META=("22|manual|manual|a|b|c|false" "53/udp@any|dns|installer|r|true" "999|x|manual|stale|false" )`,
	}, "\n")), "f")
	if err != nil {
		t.Fatal(err)
	}
	if _, ok := c.Value("A"); ok || !reflect.DeepEqual(c.List("A"), []string{"x", "y"}) {
		t.Errorf("A: %q", c.List("A"))
	}
	if v, ok := c.Value("B"); !ok || v != "late" {
		t.Errorf("B: %q", v)
	}
	if got := c.List("MISSING"); got == nil || len(got) != 0 {
		t.Errorf("missing list %#v", got)
	}
	ports, err := c.Ports()
	want := []PortEntry{{"22", "manual", "manual", "a|b|c", false}, {"53/udp@any", "dns", "installer", "r", true}}
	if err != nil || !reflect.DeepEqual(ports, want) {
		t.Errorf("ports %+v %v", ports, err)
	}
	if got := c.Aliases(); len(got) != 1 || got[0].Name != "B" {
		t.Errorf("aliases %+v (lists are no aliases)", got)
	}
}

func TestBadConfig(t *testing.T) {
	cases := []struct{ text, err string }{
		{"WAN_IF=eth0\n\nWAN_IP=$(curl evil)\n", "f:3: an unquoted value"},
		{"A=1\nrm -rf /\n", "f:2: expected NAME=value"},
		{"A=\"multi\nline\"\n", "f:1: unterminated double quote"},
		{"ALLOWED_PORTS_META=(\"22|manual|manual\" )\n", "element 1"},
		{"ALLOWED_PORTS_META=(\"22|x|other|r|false\" )\n", "origin must be installer or manual"},
		{"ALLOWED_PORTS_META=(\"22|x|manual|r|yes\" )\n", "readonly must be true or false"},
	}
	for _, tc := range cases {
		c, err := ParseConfig([]byte(tc.text), "f")
		if err == nil {
			_, err = c.Ports()
		}
		if err == nil || !strings.Contains(err.Error(), tc.err) {
			t.Errorf("%q: error %v, want %q", tc.text, err, tc.err)
		}
	}
}

// hostile values the operator may type as a reason; they must come back
// exactly, and never run when the file is read.
var hostileReasons = []string{`$(touch MARK)`, "`touch MARK`", `"; touch MARK; "`, `\"$(touch MARK)\"`, `back\slash`, `pipe|inside`}

func TestWriteReadRoundTrip(t *testing.T) {
	c := readConfig(t, "installer-firewall.conf")
	before := string(c.Bytes())
	ports, _ := c.Ports()
	for _, r := range hostileReasons {
		ports = append(ports, ManualEntry("10"+string(rune('0'+len(ports)))+"/udp@office,2001:db8::1", r))
	}
	if err := c.SetPorts(ports); err != nil {
		t.Fatal(err)
	}
	again, err := ParseConfig(c.Bytes(), "rewritten")
	if err != nil {
		t.Fatalf("%v\n%s", err, c.Bytes())
	}
	got, err := again.Ports()
	if err != nil || !reflect.DeepEqual(got, ports) {
		t.Fatalf("read back %+v, %v\nwant %+v", got, err, ports)
	}
	// Only the two list lines changed; comments and aliases stay as they were.
	oldLines, newLines := strings.Split(before, "\n"), strings.Split(string(c.Bytes()), "\n")
	if len(oldLines) != len(newLines) {
		t.Fatalf("line count %d -> %d", len(oldLines), len(newLines))
	}
	for i := range oldLines {
		changed := oldLines[i] != newLines[i]
		isList := strings.HasPrefix(oldLines[i], "ALLOWED_PORTS=") || strings.HasPrefix(oldLines[i], "ALLOWED_PORTS_META=")
		if changed != isList {
			t.Errorf("line %d: %q -> %q", i+1, oldLines[i], newLines[i])
		}
	}
	// Refused before anything changes: a value that cannot stay on one line.
	if err := again.SetPorts(append(got, ManualEntry("23", "two\nlines"))); err == nil {
		t.Fatal("a reason with a line break was written")
	}
	if after, _ := again.Ports(); !reflect.DeepEqual(after, got) {
		t.Fatal("a refused change altered the configuration")
	}
}

// TestWrittenFileSourcesUnchanged: the install step's promise about the
// format is that bash, sourcing it, gets the values unchanged. The file here
// is written by us and sourced in a throw-away folder; the marker file shows
// whether any hostile text ran.
func TestWrittenFileSourcesUnchanged(t *testing.T) {
	bash, err := exec.LookPath("bash")
	if err != nil {
		t.Skip("bash not found")
	}
	dir := t.TempDir()
	c, _ := ParseConfig(nil, "new")
	var ports []PortEntry
	for i, r := range hostileReasons {
		ports = append(ports, ManualEntry(string(rune('1'+i)), strings.ReplaceAll(r, "MARK", filepath.Join(dir, "ran"))))
	}
	if err := c.SetPorts(ports); err != nil {
		t.Fatal(err)
	}
	conf := filepath.Join(dir, "firewall.conf")
	os.WriteFile(conf, c.Bytes(), 0o600)
	cmd := exec.Command(bash, "--noprofile", "--norc", "-c", `source "$1" && printf '%s\n' "${ALLOWED_PORTS_META[@]}"`, "bash", conf)
	cmd.Dir, cmd.Env = dir, []string{"PATH=/usr/bin:/bin"}
	out, err := cmd.Output()
	if err != nil {
		t.Fatal(err)
	}
	var want []string
	for _, p := range ports {
		want = append(want, p.meta())
	}
	if got := strings.Split(strings.TrimSuffix(string(out), "\n"), "\n"); !reflect.DeepEqual(got, want) {
		t.Errorf("bash read %q\nwant %q", got, want)
	}
	if _, err := os.Stat(filepath.Join(dir, "ran")); err == nil {
		t.Fatal("sourcing the written file ran a command")
	}
}

func TestWriteFileAtomic(t *testing.T) {
	dir := t.TempDir()
	path := filepath.Join(dir, "firewall.conf")
	os.WriteFile(path, []byte("old\n"), 0o640)
	if err := WriteFileAtomic(path, []byte("new\n")); err != nil {
		t.Fatal(err)
	}
	info, _ := os.Stat(path)
	data, _ := os.ReadFile(path)
	if string(data) != "new\n" || info.Mode().Perm() != 0o640 {
		t.Fatalf("%q mode %v", data, info.Mode())
	}
	entries, _ := os.ReadDir(dir)
	if len(entries) != 1 {
		t.Fatalf("temporary files left: %v", entries)
	}
	if err := WriteFileAtomic(filepath.Join(dir, "missing.conf"), []byte("x")); err == nil {
		t.Fatal("wrote a file that did not exist (its mode is unknown)")
	}
}
