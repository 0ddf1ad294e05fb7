package bundle

import (
	"strings"
	"testing"
)

func valid() Bundle {
	return Bundle{ClusterID: "c1", Primary: "10.0.0.1:7443", Fingerprint: strings.Repeat("ab", 32),
		CACert: "-----BEGIN CERTIFICATE-----", JoinToken: "secret"}
}

func TestRoundTripIsOneLine(t *testing.T) {
	text, err := Encode(valid())
	if err != nil {
		t.Fatal(err)
	}
	if strings.ContainsAny(text, "\n\r ") {
		t.Fatalf("bundle is not one line: %q", text)
	}
	got, err := Decode("  " + text + "\n")
	if err != nil {
		t.Fatal(err)
	}
	if got != valid() {
		t.Fatalf("round trip: got %+v", got)
	}
}

func TestDecodeRefuses(t *testing.T) {
	noToken := valid()
	noToken.JoinToken = ""
	noPort := valid()
	noPort.Primary = "10.0.0.1"
	cases := map[string]string{
		"empty":        "",
		"wrong prefix": "hello",
		"bad base64":   prefix + "!!!",
		"bad json":     prefix + "bm90IGpzb24=",
		"too large":    prefix + strings.Repeat("A", MaxSize+1),
	}
	for name, text := range cases {
		if _, err := Decode(text); err == nil {
			t.Errorf("%s: decoded", name)
		}
	}
	for name, b := range map[string]Bundle{"no credential": noToken, "no port": noPort} {
		if _, err := Encode(b); err == nil {
			t.Errorf("%s: encoded", name)
		}
	}
}
