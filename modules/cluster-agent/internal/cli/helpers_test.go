package cli

import (
	"bytes"
	"context"
	"encoding/json"
	"log"
	"net"
	"os"
	"path/filepath"
	"strings"
	"sync"
	"testing"
	"time"

	"brenlo.local/cluster-agent/internal/identity"
)

// safeBuffer collects output written from several goroutines (the agent logs).
type safeBuffer struct {
	mu  sync.Mutex
	buf bytes.Buffer
}

func (b *safeBuffer) Write(p []byte) (int, error) {
	b.mu.Lock()
	defer b.mu.Unlock()
	return b.buf.Write(p)
}

func (b *safeBuffer) String() string {
	b.mu.Lock()
	defer b.mu.Unlock()
	return b.buf.String()
}

// node is one agent's directory with its command line.
type node struct {
	t   *testing.T
	dir string
	env map[string]string
	out safeBuffer
	err safeBuffer
}

func newNode(t *testing.T) *node {
	return &node{t: t, dir: t.TempDir(), env: map[string]string{}}
}

func (n *node) app() *App {
	return &App{Paths: identity.Paths{Dir: filepath.Join(n.dir, "etc")}, Socket: filepath.Join(n.dir, "agent.sock"),
		Getenv: func(k string) string { return n.env[k] }, Out: &n.out, Err: &n.err}
}

func (n *node) run(args ...string) error { return n.app().Run(args) }

func (n *node) mustRun(args ...string) {
	n.t.Helper()
	if err := n.run(args...); err != nil {
		n.t.Fatalf("%v: %v\nstderr: %s", args, err, n.err.String())
	}
}

func (n *node) config() map[string]any {
	n.t.Helper()
	raw, err := os.ReadFile(n.app().Paths.Config())
	if err != nil {
		n.t.Fatal(err)
	}
	var m map[string]any
	if err := json.Unmarshal(raw, &m); err != nil {
		n.t.Fatal(err)
	}
	return m
}

func (n *node) load() *identity.Config {
	n.t.Helper()
	c, err := identity.Load(n.app().Paths)
	if err != nil {
		n.t.Fatal(err)
	}
	return c
}

// start runs the agent in-process on ln until the test ends; it returns the
// agent's error channel.
func (n *node) start(ln net.Listener, reload func() error) {
	n.t.Helper()
	a := n.app().newAgent(n.load(), ln)
	a.HeartbeatEvery, a.CertEvery, a.Reload = 30*time.Millisecond, 30*time.Millisecond, reload
	ctx, cancel := context.WithCancel(context.Background())
	done := make(chan error, 1)
	go func() { done <- a.Run(ctx) }()
	waitFor(n.t, "the agent's socket", func() bool { _, err := os.Stat(a.Socket); return err == nil })
	n.t.Cleanup(func() {
		cancel()
		if err := <-done; err != nil && !strings.Contains(err.Error(), "closed") {
			n.t.Errorf("agent: %v", err)
		}
	})
}

func listen(t *testing.T) net.Listener {
	t.Helper()
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	return ln
}

func nodeArgs(cmd, name, advertise string, extra ...string) []string {
	args := []string{cmd, "--name", name, "--advertise", advertise,
		"--services", "web-admin=http://127.0.0.1:18080,firewall-sync=http://127.0.0.1:18070",
		"--priority", "100", "--public-ip", "203.0.113.7"}
	return append(args, extra...)
}

// primaryWithBundle initialises a primary listening on loopback, starts it and
// exports its bundle; it returns the node and the bundle file.
func primaryWithBundle(t *testing.T, extra ...string) (*node, string) {
	t.Helper()
	p := newNode(t)
	ln := listen(t)
	p.mustRun(nodeArgs("init-primary", "alpha", ln.Addr().String(), extra...)...)
	bundleFile := filepath.Join(p.dir, "bundle.txt")
	p.mustRun("export-bundle", "--out", bundleFile)
	p.start(ln, nil)
	return p, bundleFile
}

func mode(t *testing.T, path string) os.FileMode {
	t.Helper()
	info, err := os.Stat(path)
	if err != nil {
		t.Fatal(err)
	}
	return info.Mode().Perm()
}

func waitFor(t *testing.T, what string, cond func() bool) {
	t.Helper()
	deadline := time.Now().Add(10 * time.Second)
	for !cond() {
		if time.Now().After(deadline) {
			t.Fatalf("timed out waiting for %s", what)
		}
		time.Sleep(20 * time.Millisecond)
	}
}

// captureLog collects the agent's log for the rest of the test.
func captureLog(t *testing.T) *safeBuffer {
	buf := &safeBuffer{}
	log.SetOutput(buf)
	t.Cleanup(func() { log.SetOutput(os.Stderr) })
	return buf
}

func init() { log.SetFlags(0) }
