// Package tool runs the firewall-sync tool's reload.
package tool

import (
	"context"
	"errors"
	"os/exec"
	"strings"
	"sync"
	"syscall"
	"time"
)

// Tool is the firewall-sync script and the configuration it is to read.
type Tool struct {
	Script   string        // path of firewall-sync.sh
	Config   string        // passed as FIREWALL_SYNC_CONFIG, so the tool reads the file the panel edits
	Timeout  time.Duration // the whole run, UFW's retries included
	MaxLines int           // how many of the last output lines an answer carries
}

// Result is how a run ended.
type Result struct {
	OK       bool     `json:"ok"`
	ExitCode int      `json:"exit_code"` // -1 when the tool did not end by itself
	TimedOut bool     `json:"timed_out"`
	Error    string   `json:"error,omitempty"` // why it could not run or was stopped
	Output   []string `json:"output"`          // its last lines, stdout and stderr together
	Seconds  float64  `json:"seconds"`
}

// maxOutput bounds what is kept of a run's output.
const maxOutput = 256 << 10

// Reload runs "<Script> reload" directly (no shell), in a process group of its
// own so that a time-out also ends what it started (ufw, iptables).
func (t Tool) Reload(ctx context.Context) Result {
	start := time.Now()
	ctx, cancel := context.WithTimeout(ctx, t.Timeout)
	defer cancel()
	out := &tail{max: maxOutput}
	cmd := exec.Command(t.Script, "reload")
	cmd.Env = []string{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", "FIREWALL_SYNC_CONFIG=" + t.Config}
	cmd.Stdout, cmd.Stderr = out, out
	cmd.SysProcAttr = &syscall.SysProcAttr{Setpgid: true}
	res := Result{ExitCode: -1}
	if err := cmd.Start(); err != nil {
		res.Error = "cannot run " + t.Script + ": " + err.Error()
		return res
	}
	done := make(chan struct{})
	go func() {
		select {
		case <-ctx.Done():
			syscall.Kill(-cmd.Process.Pid, syscall.SIGKILL)
		case <-done:
		}
	}()
	err := cmd.Wait()
	close(done)
	res.Seconds = time.Since(start).Round(10 * time.Millisecond).Seconds()
	res.Output = lastLines(out.String(), t.MaxLines)
	var exit *exec.ExitError
	switch {
	case ctx.Err() != nil:
		res.TimedOut = errors.Is(ctx.Err(), context.DeadlineExceeded)
		res.Error = "stopped after " + time.Since(start).Round(time.Second).String()
	case err == nil:
		res.OK, res.ExitCode = true, 0
	case errors.As(err, &exit):
		res.ExitCode = exit.ExitCode()
	default:
		res.Error = err.Error()
	}
	return res
}

func lastLines(text string, n int) []string {
	lines := strings.Split(strings.TrimRight(text, "\n"), "\n")
	if len(lines) == 1 && lines[0] == "" {
		return []string{}
	}
	if len(lines) > n {
		lines = lines[len(lines)-n:]
	}
	return lines
}

// tail keeps the last max bytes written to it; safe for the two writers.
type tail struct {
	mu  sync.Mutex
	max int
	buf []byte
}

func (t *tail) Write(p []byte) (int, error) {
	t.mu.Lock()
	defer t.mu.Unlock()
	t.buf = append(t.buf, p...)
	if over := len(t.buf) - t.max; over > 0 {
		t.buf = append(t.buf[:0], t.buf[over:]...)
	}
	return len(p), nil
}

func (t *tail) String() string {
	t.mu.Lock()
	defer t.mu.Unlock()
	return string(t.buf)
}
