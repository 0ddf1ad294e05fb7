package login

import (
	"bytes"
	"encoding/json"
	"errors"
	"io"
	"log"
	"net/http"
	"net/http/httptest"
	"net/url"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"

	"brenlo.local/common/session"
	"brenlo.local/common/web"
	"brenlo.local/common/webtest"
)

type refusal struct{}

func (refusal) Error() string { return "pam: Authentication failure (7)" }
func (refusal) Refused() bool { return true }

// fakePAM knows fixed passwords; the user "pamdown" stands for a broken PAM setup.
type fakePAM struct{ calls int }

func (f *fakePAM) CheckPassword(user, password string) error {
	f.calls++
	if user == "pamdown" {
		return errors.New("pam: System error (4)")
	}
	if map[string]string{"admin": "right horse", "guest": "guest pass", "pamdown": ""}[user] != password {
		return refusal{}
	}
	return nil
}

const frontend = "../../../frontend"

type fixture struct {
	srv   *httptest.Server
	codec *session.Codec
	pam   *fakePAM
	logs  *bytes.Buffer
	now   *time.Time
}

func newFixture(t *testing.T) *fixture {
	t.Helper()
	codec := webtest.Codec(t)
	page, err := LoadPage(frontend)
	if err != nil {
		t.Fatal(err)
	}
	now := time.Now()
	f := &fixture{codec: codec, pam: &fakePAM{}, logs: &bytes.Buffer{}, now: &now}
	limiter := NewLimiter(DefaultMaxFailures, DefaultFailWindow)
	limiter.Now = func() time.Time { return *f.now }
	s := &Server{
		Codec: codec, Checker: f.pam, Members: webtest.Members{"admin": "web-admin"}, Group: "web-admin",
		Limiter: limiter, Page: page, Static: frontend, Version: "1.0.0", TTL: time.Hour,
		Log: log.New(f.logs, "", 0),
	}
	f.srv = httptest.NewServer(web.Standard(s.Routes()))
	t.Cleanup(f.srv.Close)
	return f
}

func client() *http.Client {
	return &http.Client{CheckRedirect: func(*http.Request, []*http.Request) error { return http.ErrUseLastResponse }}
}

// postForm logs in as the login page does; realIP stands for the browser's
// address as the front door passes it.
func (f *fixture) postForm(t *testing.T, realIP string, form url.Values) *http.Response {
	t.Helper()
	req, _ := http.NewRequest(http.MethodPost, f.srv.URL+"/api/login", strings.NewReader(form.Encode()))
	req.Header.Set("Content-Type", "application/x-www-form-urlencoded")
	req.Header.Set("X-Real-IP", realIP)
	resp, err := client().Do(req)
	if err != nil {
		t.Fatal(err)
	}
	resp.Body.Close()
	return resp
}

func (f *fixture) postJSON(t *testing.T, path string, body any) (*http.Response, map[string]string) {
	t.Helper()
	raw, _ := json.Marshal(body)
	req, _ := http.NewRequest(http.MethodPost, f.srv.URL+path, bytes.NewReader(raw))
	req.Header.Set("Content-Type", "application/json")
	req.Header.Set("X-Real-IP", "192.0.2.50")
	resp, err := client().Do(req)
	if err != nil {
		t.Fatal(err)
	}
	defer resp.Body.Close()
	var got map[string]string
	json.NewDecoder(resp.Body).Decode(&got)
	return resp, got
}

func sessionCookie(resp *http.Response) *http.Cookie {
	for _, c := range resp.Cookies() {
		if c.Name == session.CookieName {
			return c
		}
	}
	return nil
}

func TestFormLogin(t *testing.T) {
	cases := []struct {
		name, user, password, next string
		location                   string
		cookie                     bool
	}{
		{"panel user", "admin", "right horse", "", "/main/", true},
		{"panel user with a target", "admin", "right horse", "/wg-admin/", "/wg-admin/", true},
		{"foreign target is dropped", "admin", "right horse", "https://evil.example/", "/main/", true},
		{"wrong password", "admin", "wrong", "", "/auth/?error=invalid", false},
		{"wrong password keeps the target", "admin", "wrong", "/firewall/", "/auth/?error=invalid&next=%2Ffirewall%2F", false},
		{"unknown user", "nobody", "x", "", "/auth/?error=invalid", false},
		{"invalid user name", "../etc", "x", "", "/auth/?error=invalid", false},
		{"empty password", "admin", "", "", "/auth/?error=missing", false},
		{"right password, not in the group", "guest", "guest pass", "", "/auth/?error=group", false},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			f := newFixture(t)
			resp := f.postForm(t, "192.0.2.10", url.Values{"username": {tc.user}, "password": {tc.password}, "next": {tc.next}})
			if resp.StatusCode != http.StatusSeeOther || resp.Header.Get("Location") != tc.location {
				t.Fatalf("status %d to %q, want 303 to %q", resp.StatusCode, resp.Header.Get("Location"), tc.location)
			}
			c := sessionCookie(resp)
			if (c != nil) != tc.cookie {
				t.Fatalf("cookie %v, want one: %v", c, tc.cookie)
			}
			if c == nil {
				return
			}
			s, err := f.codec.Verify(c.Value)
			if err != nil || s.User != tc.user {
				t.Fatalf("issued cookie does not verify: %+v %v", s, err)
			}
			if !c.Secure || !c.HttpOnly || c.SameSite != http.SameSiteStrictMode || c.Path != "/" {
				t.Fatalf("cookie attributes %+v", c)
			}
		})
	}
}

func TestJSONLogin(t *testing.T) {
	cases := []struct {
		name, user, password string
		status               int
		errorHas             string
	}{
		{"panel user", "admin", "right horse", 200, ""},
		{"wrong password", "admin", "nope", 401, "Неверное имя пользователя или пароль"},
		{"not in the group", "guest", "guest pass", 403, "usermod -aG web-admin"},
		{"PAM broken", "pamdown", "x", 503, "journalctl -u brenlo-auth"},
		{"missing user", "", "x", 400, "Введите имя пользователя"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			f := newFixture(t)
			resp, body := f.postJSON(t, "/api/login", map[string]string{"username": tc.user, "password": tc.password})
			if resp.StatusCode != tc.status || !strings.Contains(body["error"], tc.errorHas) {
				t.Fatalf("status %d %v, want %d with %q", resp.StatusCode, body, tc.status, tc.errorHas)
			}
			if tc.status == 200 && (body["user"] != tc.user || body["redirect"] != "/main/" || sessionCookie(resp) == nil) {
				t.Fatalf("success answer %v", body)
			}
		})
	}
}

func TestLoginRateLimit(t *testing.T) {
	f := newFixture(t)
	bad := url.Values{"username": {"admin"}, "password": {"guess"}}
	good := url.Values{"username": {"admin"}, "password": {"right horse"}}
	for i := 0; i < DefaultMaxFailures; i++ {
		if loc := f.postForm(t, "198.51.100.9", bad).Header.Get("Location"); loc != "/auth/?error=invalid" {
			t.Fatalf("failure %d answered %q", i+1, loc)
		}
	}
	calls := f.pam.calls
	resp := f.postForm(t, "198.51.100.9", good)
	if resp.Header.Get("Location") != "/auth/?error=limited" || sessionCookie(resp) != nil || resp.Header.Get("Retry-After") == "" {
		t.Fatalf("the right password after %d failures: %q, cookie %v", DefaultMaxFailures, resp.Header.Get("Location"), sessionCookie(resp))
	}
	if f.pam.calls != calls {
		t.Fatal("PAM was asked while the client was limited")
	}
	if resp := f.postForm(t, "198.51.100.10", good); sessionCookie(resp) == nil {
		t.Fatal("another client was limited too")
	}
	*f.now = f.now.Add(DefaultFailWindow + time.Second)
	if resp := f.postForm(t, "198.51.100.9", good); sessionCookie(resp) == nil {
		t.Fatalf("still limited after the window: %q", resp.Header.Get("Location"))
	}
	// The success reset the count: one more failure does not limit at once.
	f.postForm(t, "198.51.100.9", bad)
	if resp := f.postForm(t, "198.51.100.9", good); sessionCookie(resp) == nil {
		t.Fatal("the count was not reset by the successful login")
	}
}

func TestFailedLoginsAreLoggedWithoutPassword(t *testing.T) {
	f := newFixture(t)
	f.postForm(t, "203.0.113.5", url.Values{"username": {"admin"}, "password": {"Tr0ub4dor&3"}})
	f.postForm(t, "203.0.113.5", url.Values{"username": {"guest"}, "password": {"guest pass"}})
	f.postForm(t, "203.0.113.5", url.Values{"username": {"admin\nFAKE LINE"}, "password": {"x"}})
	logs := f.logs.String()
	for _, want := range []string{`login refused for "admin" from 203.0.113.5`, `"guest"`, `not in group "web-admin"`, `"admin\nFAKE LINE"`} {
		if !strings.Contains(logs, want) {
			t.Errorf("log lacks %q:\n%s", want, logs)
		}
	}
	for _, secret := range []string{"Tr0ub4dor", "guest pass"} {
		if strings.Contains(logs, secret) {
			t.Errorf("log holds the password %q:\n%s", secret, logs)
		}
	}
	if strings.Count(logs, "\n") != 3 {
		t.Errorf("a user name broke the log into extra lines:\n%s", logs)
	}
}

func TestLoginPage(t *testing.T) {
	f := newFixture(t)
	cases := []struct {
		query  string
		has    []string
		hasNot []string
	}{
		{"", []string{`lang="ru"`, "Имя пользователя", `action="api/login"`, `value="/main/"`}, []string{"error"}},
		{"?error=invalid&next=%2Fwg-admin%2F", []string{"Неверное имя пользователя или пароль", `value="/wg-admin/"`}, nil},
		{"?error=group", []string{"usermod -aG web-admin &lt;имя&gt;"}, []string{"<имя>"}},
		{"?error=%3Cscript%3E&next=%22%3E%3Cscript%3E", []string{`value="/main/"`}, []string{"<script>"}},
		{"?logged_out=1", []string{"Вы вышли из системы"}, nil},
	}
	for _, tc := range cases {
		resp := get(t, f.srv.URL+"/"+tc.query, nil)
		body, _ := io.ReadAll(resp.Body)
		if resp.StatusCode != 200 || resp.Header.Get("Content-Type") != "text/html; charset=utf-8" {
			t.Fatalf("%s: status %d, %s", tc.query, resp.StatusCode, resp.Header.Get("Content-Type"))
		}
		for _, want := range tc.has {
			if !strings.Contains(string(body), want) {
				t.Errorf("%s: page lacks %q", tc.query, want)
			}
		}
		for _, bad := range tc.hasNot {
			if strings.Contains(string(body), bad) {
				t.Errorf("%s: page holds %q", tc.query, bad)
			}
		}
	}
	if resp := get(t, f.srv.URL+"/style.css", nil); resp.StatusCode != 200 {
		t.Errorf("style.css: %d", resp.StatusCode)
	}
	// A signed-in visitor goes straight on.
	value, _, _ := f.codec.Issue("admin", time.Hour)
	resp := get(t, f.srv.URL+"/?next=%2Fweb-admin%2F", &http.Cookie{Name: session.CookieName, Value: value})
	if resp.StatusCode != http.StatusSeeOther || resp.Header.Get("Location") != "/web-admin/" {
		t.Errorf("signed in: %d to %q", resp.StatusCode, resp.Header.Get("Location"))
	}
}

func TestLogoutAndSession(t *testing.T) {
	f := newFixture(t)
	value, _, _ := f.codec.Issue("admin", time.Hour)
	cookie := &http.Cookie{Name: session.CookieName, Value: value}

	resp := get(t, f.srv.URL+"/api/session", cookie)
	var s map[string]string
	json.NewDecoder(resp.Body).Decode(&s)
	if resp.StatusCode != 200 || s["user"] != "admin" {
		t.Fatalf("session: %d %v", resp.StatusCode, s)
	}
	if resp := get(t, f.srv.URL+"/api/session", nil); resp.StatusCode != 401 {
		t.Fatalf("session without cookie: %d", resp.StatusCode)
	}
	if resp := get(t, f.srv.URL+"/api/version", nil); resp.StatusCode != 401 {
		t.Fatalf("version without cookie: %d", resp.StatusCode)
	}
	if resp := get(t, f.srv.URL+"/api/health", nil); resp.StatusCode != 200 {
		t.Fatalf("health: %d", resp.StatusCode)
	}

	req, _ := http.NewRequest(http.MethodPost, f.srv.URL+"/api/logout", nil)
	req.AddCookie(cookie)
	out, err := client().Do(req)
	if err != nil {
		t.Fatal(err)
	}
	out.Body.Close()
	cleared := sessionCookie(out)
	if out.StatusCode != http.StatusSeeOther || out.Header.Get("Location") != "/auth/?logged_out=1" ||
		cleared == nil || cleared.MaxAge >= 0 || cleared.Value != "" {
		t.Fatalf("logout: %d to %q, cookie %+v", out.StatusCode, out.Header.Get("Location"), cleared)
	}
	if !strings.Contains(f.logs.String(), `logout of "admin"`) {
		t.Errorf("logout not logged: %s", f.logs)
	}
	if resp := get(t, f.srv.URL+"/api/logout", nil); resp.StatusCode != http.StatusMethodNotAllowed {
		t.Fatalf("GET logout: %d, want 405", resp.StatusCode)
	}
	resp, body := f.postJSON(t, "/api/logout", map[string]string{})
	if resp.StatusCode != 200 || body["status"] != "logged out" || sessionCookie(resp) == nil {
		t.Fatalf("JSON logout: %d %v", resp.StatusCode, body)
	}
}

func TestLoadPageMissing(t *testing.T) {
	if _, err := LoadPage(t.TempDir()); err == nil {
		t.Fatal("a frontend folder without the login page was accepted")
	}
	dir := t.TempDir()
	os.WriteFile(filepath.Join(dir, PageFile), []byte("{{.Missing}}"), 0o644)
	page, err := LoadPage(dir)
	if err != nil {
		t.Fatal(err)
	}
	rec := httptest.NewRecorder()
	page.Render(rec, PageView{}, func(string, ...any) {})
	if rec.Code != http.StatusInternalServerError {
		t.Fatalf("a failing template answered %d", rec.Code)
	}
}

func get(t *testing.T, url string, cookie *http.Cookie) *http.Response {
	t.Helper()
	req, _ := http.NewRequest(http.MethodGet, url, nil)
	if cookie != nil {
		req.AddCookie(cookie)
	}
	resp, err := client().Do(req)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { resp.Body.Close() })
	return resp
}
