// Package webtest helps the modules' route tests: a session codec with a fixed
// secret, session cookies, a group table and requests that do not follow
// redirects (the guard's answer to a page request without a session).
package webtest

import (
	"io"
	"net/http"
	"strings"
	"testing"
	"time"

	"brenlo.local/common/session"
)

// Members maps a user to the one group it is in.
type Members map[string]string

// IsMember implements accounts.Membership.
func (m Members) IsMember(user, group string) (bool, error) {
	return m[user] == group, nil
}

// Codec returns a session codec with a fixed secret.
func Codec(t testing.TB) *session.Codec {
	t.Helper()
	c, err := session.NewCodec([]byte(strings.Repeat("4d", 32)))
	if err != nil {
		t.Fatal(err)
	}
	return c
}

// Cookie returns a valid session cookie of user for an hour.
func Cookie(t testing.TB, c *session.Codec, user string) *http.Cookie {
	t.Helper()
	value, _, err := c.Issue(user, time.Hour)
	if err != nil {
		t.Fatal(err)
	}
	return &http.Cookie{Name: session.CookieName, Value: value}
}

// Request is one request to a test server.
type Request struct {
	Method string // "" means GET
	Path   string
	User   string // "" means no session cookie
	Body   string
	Header []string // name, value, name, value...
}

// Get is a GET request of path as user.
func Get(path, user string) Request {
	return Request{Path: path, User: user}
}

// Answer is what came back.
type Answer struct {
	Status int
	Header http.Header
	Body   string
}

// Do sends r to the server at base with a cookie signed by c, without following
// redirects.
func Do(t testing.TB, base string, c *session.Codec, r Request) Answer {
	t.Helper()
	method := r.Method
	if method == "" {
		method = http.MethodGet
	}
	req, err := http.NewRequest(method, base+r.Path, strings.NewReader(r.Body))
	if err != nil {
		t.Fatal(err)
	}
	for i := 0; i+1 < len(r.Header); i += 2 {
		req.Header.Set(r.Header[i], r.Header[i+1])
	}
	if r.User != "" {
		req.AddCookie(Cookie(t, c, r.User))
	}
	client := &http.Client{CheckRedirect: func(*http.Request, []*http.Request) error { return http.ErrUseLastResponse }}
	resp, err := client.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	defer resp.Body.Close()
	raw, err := io.ReadAll(resp.Body)
	if err != nil {
		t.Fatal(err)
	}
	return Answer{Status: resp.StatusCode, Header: resp.Header, Body: string(raw)}
}

// Case is a request and the status and body part it must get.
type Case struct {
	Request
	Status  int
	BodyHas string
}

// Want makes a case of r.
func (r Request) Want(status int, bodyHas string) Case {
	return Case{Request: r, Status: status, BodyHas: bodyHas}
}

// Check runs each case against the server at base.
func Check(t testing.TB, base string, c *session.Codec, cases []Case) {
	t.Helper()
	for _, tc := range cases {
		a := Do(t, base, c, tc.Request)
		if a.Status != tc.Status || !strings.Contains(a.Body, tc.BodyHas) {
			t.Errorf("%s %s as %q: %d %q, want %d with %q", tc.Method, tc.Path, tc.User, a.Status, a.Body, tc.Status, tc.BodyHas)
		}
	}
}
