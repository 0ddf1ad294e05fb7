package wgconf

import (
	"reflect"
	"strings"
	"testing"
)

const (
	keyA = "YEocP0e2o1WT5GlvBvQzVF7h6ZmXF2WWoTl1oCvh1Gs="
	keyB = "pNg3Zn3b0mUXzMuQv6J5ej8dTq3ncK1FnVx/wR4ZPTE="
	keyC = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
)

// sample is a server file as the installer writes it.
const sample = `[Interface]
Address = 10.66.66.1/24
ListenPort = 51820
MTU = 1420
PrivateKey = ` + keyC + `
PostUp = iptables -t nat -A POSTROUTING -s 10.66.66.0/24 -o eth0 -j MASQUERADE

[Peer]
# alice's phone
PublicKey = ` + keyA + `
AllowedIPs = 10.66.66.2/32
PersistentKeepalive = 25

[peer]
publickey=` + keyB + `
allowedips = fd42::3/128, 10.66.66.3/32
`

func TestParse(t *testing.T) {
	got, err := Parse(strings.NewReader(sample))
	if err != nil {
		t.Fatal(err)
	}
	want := Server{Address: "10.66.66.1/24", ListenPort: 51820, PrivateKey: keyC, Peers: []Peer{
		{Name: "alice's phone", PublicKey: keyA, Address: "10.66.66.2", Keepalive: 25},
		{Name: "", PublicKey: keyB, Address: "fd42::3"},
	}}
	if !reflect.DeepEqual(got, want) {
		t.Fatalf("got %+v\nwant %+v", got, want)
	}
}

func TestParseErrors(t *testing.T) {
	cases := map[string]string{
		"bad port":          "[Interface]\nListenPort = 99999\n",
		"peer without key":  "[Interface]\nListenPort = 1\n[Peer]\n# x\nAllowedIPs = 10.0.0.2/32\n",
		"peer with bad key": "[Peer]\nPublicKey = not-a-key\n",
	}
	for name, text := range cases {
		if _, err := Parse(strings.NewReader(text)); err == nil {
			t.Errorf("%s: accepted", name)
		}
	}
}

func TestRender(t *testing.T) {
	good := Client{PrivateKey: keyA, Address: "10.66.66.2", ServerPublicKey: keyB, EndpointHost: "vpn.example", EndpointPort: 51820, Keepalive: 25}
	text, err := good.Render()
	want := "[Interface]\nPrivateKey = " + keyA + "\nAddress = 10.66.66.2/32\n\n[Peer]\nPublicKey = " + keyB +
		"\nEndpoint = vpn.example:51820\nAllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n"
	if err != nil || text != want {
		t.Fatalf("Render = %q, %v", text, err)
	}
	v6 := good
	v6.Address, v6.EndpointHost, v6.Keepalive = "fd42::3", "2001:db8::1", 0
	if text, err := v6.Render(); err != nil || !strings.Contains(text, "Address = fd42::3/128\n") ||
		!strings.Contains(text, "Endpoint = [2001:db8::1]:51820\n") || strings.Contains(text, "Keepalive") {
		t.Fatalf("IPv6 Render = %q, %v", text, err)
	}
	bad := []func(c *Client){
		func(c *Client) { c.PrivateKey = "" },
		func(c *Client) { c.PrivateKey = keyA + "\nPostUp = rm -rf /" },
		func(c *Client) { c.ServerPublicKey = "x" },
		func(c *Client) { c.Address = "10.66.66.2\nDNS = 1.1.1.1" },
		func(c *Client) { c.EndpointHost = "vpn.example\n[Peer]" },
		func(c *Client) { c.EndpointHost = "" },
		func(c *Client) { c.EndpointPort = 0 },
	}
	for i, change := range bad {
		c := good
		change(&c)
		if text, err := c.Render(); err == nil {
			t.Errorf("case %d rendered %q", i, text)
		}
	}
}

func TestHostAddress(t *testing.T) {
	for in, want := range map[string]string{"10.66.66.5/32": "10.66.66.5", " 10.0.0.1 ": "10.0.0.1", "fd42::3/128": "fd42::3", "name": "", "": ""} {
		if got := HostAddress(in); got != want {
			t.Errorf("HostAddress(%q) = %q, want %q", in, got, want)
		}
	}
}
