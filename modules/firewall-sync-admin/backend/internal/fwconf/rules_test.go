package fwconf

import (
	"os"
	"path/filepath"
	"reflect"
	"strings"
	"testing"
)

func TestCheckPortSpec(t *testing.T) {
	c := readConfig(t, "installer-firewall.conf")
	cases := []struct{ spec, err string }{
		{"22", ""},
		{"53/udp@any", ""},
		{"53/udp@ANY", ""},
		{"443/tcp@office", ""},
		{"8080@10.1.0.0/16,192.0.2.8,office", ""},
		{"8080@admin_v6,2001:db8::1,::ffff:192.0.2.1/128", ""},
		{"65535/udp", ""},
		{"", "empty"},
		{"0", "1 to 65535"},
		{"65536", "1 to 65535"},
		{"022", "1 to 65535"},
		{"ssh", "1 to 65535"},
		{"22/sctp", "tcp or udp"},
		{"22/TCP", "tcp or udp"},
		{"22@", "empty source"},
		{"22@office,,192.0.2.1", "empty source"},
		{"22@unknown", `no alias "unknown"`},
		{"22@WAN_IF", `alias "WAN_IF" is "ens3"`},
		{"22@10.0.0.0/33", "neither"},
		{"22@300.1.1.1", "neither"},
		{"22@010.1.1.1", "neither"},
		{"22@fe80::1%eth0", "neither"},
		{"22@0000:0000:0000:0000:0000:ffff:192.168.100.200", "neither"}, // longer than UFW takes
		{"22 @any", "no blanks"},
		{"22@$(reboot)", "no blanks, quotes"},
		{"22@`id`", "no blanks, quotes"},
		{"22|x", "no blanks, quotes"},
		{"22\n23", "no blanks"},
	}
	for _, tc := range cases {
		err := c.CheckPortSpec(tc.spec)
		if tc.err == "" && err != nil || tc.err != "" && (err == nil || !strings.Contains(err.Error(), tc.err)) {
			t.Errorf("%q: error %v, want %q", tc.spec, err, tc.err)
		}
	}
}

func TestSampleForwardRules(t *testing.T) {
	data, err := os.ReadFile(filepath.Join("testdata", "sample-forward.rules"))
	if err != nil {
		t.Fatal(err)
	}
	rules, err := ParseForward(data, "forward.rules")
	if err != nil {
		t.Fatal(err)
	}
	want := []ForwardRule{
		{5, "WAN_IP", "8443", "tcp", "backend", "443", ""},
		{6, "WAN_IP", "5353", "udp", "10.0.0.6", "53", "ALL"},
		{7, "WAN_IP", "2222", "tcp", "10.0.0.7", "22", "office,192.0.2.8"},
	}
	if !reflect.DeepEqual(rules, want) {
		t.Fatalf("rules %+v", rules)
	}
}

func TestForwardRules(t *testing.T) {
	cases := []struct {
		text string
		want []ForwardRule
		err  string
	}{
		{"", []ForwardRule{}, ""},
		{"# only a comment", []ForwardRule{}, ""},
		{"\n  \t WAN_IP:0080:TCP:10.0.0.5:443:all  \r\n", []ForwardRule{{2, "WAN_IP", "0080", "tcp", "10.0.0.5", "443", "all"}}, ""},
		{"1.2.3.4:80:udp:10.0.0.5:80: office , 10.0.0.0/8", []ForwardRule{{1, "1.2.3.4", "80", "udp", "10.0.0.5", "80", " office , 10.0.0.0/8"}}, ""},
		{"\n\nWAN_IP:1:tcp:10.0.0.5:2:ALL:extra", nil, "forward.rules:3: expected 5 or 6 fields"},
		{"WAN_IP::tcp:10.0.0.5:2", nil, "forward.rules:1: empty fields"},
		{"WAN_IP:1:tcp:10.0.0.5", nil, "empty fields"},
		{"WAN_IP:1:icmp:10.0.0.5:2", nil, "invalid protocol icmp"},
		{"WAN_IP:70000:tcp:10.0.0.5:2", nil, "ports must be"},
		{"WAN_IP:1:tcp:10.0.0.5:0", nil, "ports must be"},
		{"$(reboot):1:tcp:10.0.0.5:2", nil, "neither an IPv4 address nor a name"},
		{"WAN_IP:1:tcp:10.0.0.256:2", nil, "neither an IPv4 address nor a name"},
		{"WAN_IP:1:tcp:10.0.0.5:2:a,,b", nil, "empty source in fw list"},
		{"WAN_IP:1:tcp:10.0.0.5:2:10.0.0.0/40", nil, "fw source"},
		{"WAN_IP:1:tcp:10.0.0.5:2:`id`", nil, "fw source"},
	}
	for _, tc := range cases {
		got, err := ParseForward([]byte(tc.text), "forward.rules")
		if tc.err != "" {
			if err == nil || !strings.Contains(err.Error(), tc.err) {
				t.Errorf("%q: error %v, want %q", tc.text, err, tc.err)
			}
			continue
		}
		if err != nil || !reflect.DeepEqual(got, tc.want) {
			t.Errorf("%q: %+v %v, want %+v", tc.text, got, err, tc.want)
		}
	}
}
