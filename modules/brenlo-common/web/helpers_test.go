package web

import (
	"errors"
	"net/http"
	"strings"
	"testing"
	"time"

	"brenlo.local/common/session"
)

var testSecret = []byte(strings.Repeat("5e", 32))

// members is a fixed group table; a user named "broken" makes the lookup fail.
type members map[string]bool

func (m members) IsMember(user, group string) (bool, error) {
	if user == "broken" {
		return false, errors.New("lookup failed")
	}
	return group == "web-admin" && m[user], nil
}

func testCodec(t *testing.T) *session.Codec {
	t.Helper()
	c, err := session.NewCodec(testSecret)
	if err != nil {
		t.Fatal(err)
	}
	return c
}

func cookieFor(t *testing.T, c *session.Codec, user string) *http.Cookie {
	t.Helper()
	value, _, err := c.Issue(user, time.Hour)
	if err != nil {
		t.Fatal(err)
	}
	return &http.Cookie{Name: session.CookieName, Value: value}
}

// noRedirect is a client that reports redirects instead of following them.
func noRedirect() *http.Client {
	return &http.Client{CheckRedirect: func(*http.Request, []*http.Request) error { return http.ErrUseLastResponse }}
}

func get(t *testing.T, client *http.Client, url string, cookies ...*http.Cookie) *http.Response {
	t.Helper()
	req, err := http.NewRequest(http.MethodGet, url, nil)
	if err != nil {
		t.Fatal(err)
	}
	for _, c := range cookies {
		req.AddCookie(c)
	}
	resp, err := client.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { resp.Body.Close() })
	return resp
}
