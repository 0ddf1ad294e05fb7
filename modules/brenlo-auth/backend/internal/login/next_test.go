package login

import "testing"

func TestSafeNext(t *testing.T) {
	cases := map[string]string{
		"":                          DefaultNext,
		"/main/":                    "/main/",
		"/wg-admin/":                "/wg-admin/",
		"/web-admin/peers?id=3&x=y": "/web-admin/peers?id=3&x=y",
		"/firewall/rules":           "/firewall/rules",
		"/server-admin/":            "/server-admin/",
		"/auth/":                    DefaultNext, // never back to the login itself
		"/main":                     DefaultNext,
		"/other/":                   DefaultNext,
		"https://evil.example/":     DefaultNext,
		"//evil.example/main/":      DefaultNext,
		"/main//evil":               DefaultNext,
		"/main/../auth/":            DefaultNext,
		"/main/./x":                 DefaultNext,
		`/main/\evil`:               DefaultNext,
		"/main/\"><script>":         DefaultNext,
		"/main/\r\nSet-Cookie:x":    DefaultNext,
		"javascript:alert(1)":       DefaultNext,
		"main/":                     DefaultNext,
	}
	for in, want := range cases {
		if got := SafeNext(in); got != want {
			t.Errorf("SafeNext(%q) = %q, want %q", in, got, want)
		}
	}
}
