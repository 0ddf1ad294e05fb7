package session

import (
	"encoding/base64"
	"errors"
	"net/http"
	"net/http/httptest"
	"strconv"
	"strings"
	"testing"
	"time"
)

var testSecret = []byte("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")

type clock struct{ t time.Time }

func (c *clock) now() time.Time { return c.t }

func newTestCodec(t *testing.T) (*Codec, *clock) {
	t.Helper()
	c, err := NewCodec(testSecret)
	if err != nil {
		t.Fatal(err)
	}
	clk := &clock{t: time.Unix(1_700_000_000, 0)}
	return c.WithClock(clk.now), clk
}

func TestIssueVerifyRoundTrip(t *testing.T) {
	c, clk := newTestCodec(t)
	for _, user := range []string{"admin", "a", "web.admin_2-x", "machine$", strings.Repeat("u", 64)} {
		value, issued, err := c.Issue(user, time.Hour)
		if err != nil {
			t.Fatalf("Issue(%q): %v", user, err)
		}
		got, err := c.Verify(value)
		if err != nil {
			t.Fatalf("Verify(%q): %v", user, err)
		}
		if got.User != user || !got.Expires.Equal(clk.t.Add(time.Hour)) || !got.Expires.Equal(issued.Expires) {
			t.Fatalf("Verify(%q) = %+v, issued %+v", user, got, issued)
		}
	}
	a, _, _ := c.Issue("admin", time.Hour)
	b, _, _ := c.Issue("admin", time.Hour)
	if a == b {
		t.Error("two cookies for the same user and time are equal: the nonce is missing")
	}
}

func TestIssueRefusals(t *testing.T) {
	c, _ := newTestCodec(t)
	cases := []struct {
		user string
		ttl  time.Duration
	}{
		{"", time.Hour}, {"-rf", time.Hour}, {"a b", time.Hour}, {"a.b/c", time.Hour}, {"x$y", time.Hour},
		{strings.Repeat("u", 65), time.Hour}, {"admin", 0}, {"admin", MaxTTL + time.Second},
	}
	for _, tc := range cases {
		if _, _, err := c.Issue(tc.user, tc.ttl); err == nil {
			t.Errorf("Issue(%q, %v) succeeded", tc.user, tc.ttl)
		}
	}
	if _, err := NewCodec([]byte("short")); err == nil {
		t.Error("NewCodec accepted a short secret")
	}
}

// replacePart swaps one dot-separated part of a cookie value.
func replacePart(value string, i int, part string) string {
	parts := strings.Split(value, ".")
	parts[i] = part
	return strings.Join(parts, ".")
}

func TestVerifyRefusesTampering(t *testing.T) {
	c, clk := newTestCodec(t)
	good, _, err := c.Issue("admin", time.Hour)
	if err != nil {
		t.Fatal(err)
	}
	other, err := NewCodec([]byte(strings.Repeat("z", 64)))
	if err != nil {
		t.Fatal(err)
	}
	foreign, _, _ := other.WithClock(clk.now).Issue("admin", time.Hour)
	rootUser := base64.RawURLEncoding.EncodeToString([]byte("root"))
	later := time.Unix(1_700_000_000+7200, 0).Unix()

	cases := []struct {
		name  string
		value string
		want  error
	}{
		{"empty", "", ErrMalformed},
		{"no dots", "abc", ErrMalformed},
		{"other user", replacePart(good, 1, rootUser), ErrBadSignature},
		{"longer expiry", replacePart(good, 2, itoa(later)), ErrBadSignature},
		{"other nonce", replacePart(good, 3, "AAAAAAAAAAAAAAAAAAAAAA"), ErrBadSignature},
		{"other version", replacePart(good, 0, "v2"), ErrBadSignature},
		{"mac of another secret", foreign, ErrBadSignature},
		{"mac cut short", good[:len(good)-4], ErrBadSignature},
		{"mac not base64", replacePart(good, 4, "!!!"), ErrMalformed},
		{"extra part", good + ".x", ErrMalformed},
		{"overlong", good + strings.Repeat("A", 1024), ErrMalformed},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			if _, err := c.Verify(tc.value); !errors.Is(err, tc.want) {
				t.Fatalf("Verify = %v, want %v", err, tc.want)
			}
		})
	}
}

// A signature over a payload of the wrong form (made with the right key) is still
// refused: form is checked after the signature.
func TestVerifyRefusesSignedGarbage(t *testing.T) {
	c, _ := newTestCodec(t)
	sign := func(payload string) string {
		return payload + "." + base64.RawURLEncoding.EncodeToString(c.mac(payload))
	}
	user := base64.RawURLEncoding.EncodeToString([]byte("admin"))
	nonce := base64.RawURLEncoding.EncodeToString(make([]byte, nonceSize))
	exp := itoa(time.Unix(1_700_000_000+60, 0).Unix())
	cases := map[string]string{
		"three parts":  sign("v1." + user + "." + exp),
		"bad user":     sign("v1." + base64.RawURLEncoding.EncodeToString([]byte("a b")) + "." + exp + "." + nonce),
		"bad expiry":   sign("v1." + user + ".soon." + nonce),
		"short nonce":  sign("v1." + user + "." + exp + ".AAAA"),
		"user not b64": sign("v1.***." + exp + "." + nonce),
	}
	for name, value := range cases {
		if _, err := c.Verify(value); !errors.Is(err, ErrMalformed) {
			t.Errorf("%s: Verify = %v, want ErrMalformed", name, err)
		}
	}
	if _, err := c.Verify(sign("v1." + user + "." + exp + "." + nonce)); err != nil {
		t.Errorf("the well-formed control value was refused: %v", err)
	}
}

func TestVerifyExpiry(t *testing.T) {
	c, clk := newTestCodec(t)
	start := clk.t
	value, _, err := c.Issue("admin", time.Hour)
	if err != nil {
		t.Fatal(err)
	}
	cases := []struct {
		at   time.Duration
		want error
	}{
		{0, nil},
		{time.Hour - time.Second, nil},
		{time.Hour, ErrExpired},
		{48 * time.Hour, ErrExpired},
		// A clock turned back (or a cookie whose expiry lies beyond MaxTTL) is refused.
		{-(MaxTTL), ErrExpired},
	}
	for _, tc := range cases {
		clk.t = start.Add(tc.at)
		if _, err := c.Verify(value); !errors.Is(err, tc.want) {
			t.Errorf("at +%v: Verify = %v, want %v", tc.at, err, tc.want)
		}
	}
}

func TestCookieAttributesAndRequest(t *testing.T) {
	c, _ := newTestCodec(t)
	rec := httptest.NewRecorder()
	if _, err := c.SetCookie(rec, "admin", 2*time.Hour); err != nil {
		t.Fatal(err)
	}
	cookies := rec.Result().Cookies()
	if len(cookies) != 1 {
		t.Fatalf("got %d cookies", len(cookies))
	}
	got := cookies[0]
	if got.Name != CookieName || got.Path != "/" || !got.Secure || !got.HttpOnly ||
		got.SameSite != http.SameSiteStrictMode || got.MaxAge != 7200 {
		t.Fatalf("cookie attributes: %+v", got)
	}

	req := httptest.NewRequest(http.MethodGet, "/", nil)
	req.AddCookie(&http.Cookie{Name: CookieName, Value: "forged"})
	req.AddCookie(&http.Cookie{Name: "other", Value: got.Value})
	if _, err := c.FromRequest(req); !errors.Is(err, ErrMalformed) {
		t.Fatalf("forged cookie: %v", err)
	}
	req.AddCookie(&http.Cookie{Name: CookieName, Value: got.Value})
	s, err := c.FromRequest(req)
	if err != nil || s.User != "admin" {
		t.Fatalf("a good cookie after a forged one: %+v %v", s, err)
	}
	if _, err := c.FromRequest(httptest.NewRequest(http.MethodGet, "/", nil)); !errors.Is(err, ErrNoCookie) {
		t.Fatalf("no cookie: %v", err)
	}

	clear := httptest.NewRecorder()
	ClearCookie(clear)
	cleared := clear.Result().Cookies()
	if len(cleared) != 1 || cleared[0].Name != CookieName || cleared[0].MaxAge >= 0 || cleared[0].Value != "" || cleared[0].Path != "/" {
		t.Fatalf("cleared cookie: %+v", cleared)
	}
}

func itoa(n int64) string { return strconv.FormatInt(n, 10) }
