// Package session is the platform's single sign-on cookie: brenlo-auth issues it
// after a login, every module checks it with the shared session secret.
//
// A cookie value is "v1.<user>.<expiry>.<nonce>.<mac>": the user name in
// unpadded base64url, the expiry in Unix seconds, 16 random bytes in base64url
// and the HMAC-SHA256 of everything before the last dot, keyed with the secret.
// No server-side state: a module needs only the secret to check a cookie.
package session

import (
	"crypto/hmac"
	"crypto/rand"
	"crypto/sha256"
	"encoding/base64"
	"errors"
	"fmt"
	"io"
	"net/http"
	"strconv"
	"strings"
	"time"
)

const (
	// CookieName is the name of the session cookie on the whole site.
	CookieName = "brenlo_session"
	// DefaultTTL is how long a login lasts.
	DefaultTTL = 12 * time.Hour
	// MaxTTL bounds the expiry any module accepts, however the cookie was made.
	MaxTTL = 24 * time.Hour

	version   = "v1"
	nonceSize = 16
	macLabel  = "brenlo-session\x00"
)

var (
	ErrNoCookie     = errors.New("session: no session cookie")
	ErrMalformed    = errors.New("session: malformed cookie")
	ErrBadSignature = errors.New("session: bad signature")
	ErrExpired      = errors.New("session: expired")
)

var b64 = base64.RawURLEncoding

// Session is what a valid cookie says.
type Session struct {
	User    string
	Expires time.Time
}

// Codec issues and checks session cookies with one secret.
type Codec struct {
	key  []byte
	now  func() time.Time
	rand io.Reader
}

// NewCodec makes a codec over the shared secret.
func NewCodec(secret []byte) (*Codec, error) {
	if len(secret) < MinSecretLength {
		return nil, fmt.Errorf("session: secret shorter than %d bytes", MinSecretLength)
	}
	return &Codec{key: append([]byte(nil), secret...), now: time.Now, rand: rand.Reader}, nil
}

// WithClock returns a copy of the codec that reads the time from now (tests).
func (c *Codec) WithClock(now func() time.Time) *Codec {
	copied := *c
	copied.now = now
	return &copied
}

// Issue makes a cookie value for user that expires after ttl (at most MaxTTL).
func (c *Codec) Issue(user string, ttl time.Duration) (string, Session, error) {
	if !ValidUserName(user) {
		return "", Session{}, fmt.Errorf("session: invalid user name %q", user)
	}
	if ttl <= 0 || ttl > MaxTTL {
		return "", Session{}, fmt.Errorf("session: lifetime %v outside (0, %v]", ttl, MaxTTL)
	}
	nonce := make([]byte, nonceSize)
	if _, err := io.ReadFull(c.rand, nonce); err != nil {
		return "", Session{}, fmt.Errorf("session: random nonce: %w", err)
	}
	expires := c.now().Add(ttl).Truncate(time.Second)
	payload := strings.Join([]string{version, b64.EncodeToString([]byte(user)),
		strconv.FormatInt(expires.Unix(), 10), b64.EncodeToString(nonce)}, ".")
	return payload + "." + b64.EncodeToString(c.mac(payload)), Session{User: user, Expires: expires}, nil
}

// Verify checks a cookie value: signature first (in constant time), then form
// and expiry.
func (c *Codec) Verify(value string) (Session, error) {
	cut := strings.LastIndexByte(value, '.')
	if cut < 0 || len(value) > 1024 {
		return Session{}, ErrMalformed
	}
	payload := value[:cut]
	mac, err := b64.DecodeString(value[cut+1:])
	if err != nil {
		return Session{}, ErrMalformed
	}
	if !hmac.Equal(mac, c.mac(payload)) {
		return Session{}, ErrBadSignature
	}
	parts := strings.Split(payload, ".")
	if len(parts) != 4 || parts[0] != version {
		return Session{}, ErrMalformed
	}
	user, err := b64.DecodeString(parts[1])
	if err != nil || !ValidUserName(string(user)) {
		return Session{}, ErrMalformed
	}
	unix, err := strconv.ParseInt(parts[2], 10, 64)
	if err != nil {
		return Session{}, ErrMalformed
	}
	if nonce, err := b64.DecodeString(parts[3]); err != nil || len(nonce) != nonceSize {
		return Session{}, ErrMalformed
	}
	expires := time.Unix(unix, 0)
	now := c.now()
	if !now.Before(expires) || expires.Sub(now) > MaxTTL {
		return Session{}, ErrExpired
	}
	return Session{User: string(user), Expires: expires}, nil
}

func (c *Codec) mac(payload string) []byte {
	h := hmac.New(sha256.New, c.key)
	h.Write([]byte(macLabel))
	h.Write([]byte(payload))
	return h.Sum(nil)
}

// FromRequest returns the session of the first cookie of that name that checks
// out (a stale or foreign cookie of the same name does not hide a good one).
func (c *Codec) FromRequest(r *http.Request) (Session, error) {
	err := ErrNoCookie
	for _, cookie := range r.Cookies() {
		if cookie.Name != CookieName {
			continue
		}
		s, verr := c.Verify(cookie.Value)
		if verr == nil {
			return s, nil
		}
		err = verr
	}
	return Session{}, err
}

// SetCookie issues a session for user and sets it on the response.
func (c *Codec) SetCookie(w http.ResponseWriter, user string, ttl time.Duration) (Session, error) {
	value, s, err := c.Issue(user, ttl)
	if err != nil {
		return Session{}, err
	}
	http.SetCookie(w, &http.Cookie{
		Name: CookieName, Value: value, Path: "/",
		Expires: s.Expires, MaxAge: int(ttl / time.Second),
		Secure: true, HttpOnly: true, SameSite: http.SameSiteStrictMode,
	})
	return s, nil
}

// ClearCookie tells the browser to drop the session cookie.
func ClearCookie(w http.ResponseWriter) {
	http.SetCookie(w, &http.Cookie{
		Name: CookieName, Value: "", Path: "/",
		Expires: time.Unix(0, 0), MaxAge: -1,
		Secure: true, HttpOnly: true, SameSite: http.SameSiteStrictMode,
	})
}

// ValidUserName accepts the names an account on the node can have: 1 to 64
// characters, letters, digits, ".", "_", "-" and a trailing "$", not starting
// with "-".
func ValidUserName(name string) bool {
	if name == "" || len(name) > 64 || name[0] == '-' {
		return false
	}
	for i := 0; i < len(name); i++ {
		c := name[i]
		ok := c == '.' || c == '_' || c == '-' || (c >= '0' && c <= '9') ||
			(c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c == '$' && i == len(name)-1)
		if !ok {
			return false
		}
	}
	return true
}
