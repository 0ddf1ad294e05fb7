package updates

import (
	"context"
	"crypto/rand"
	"encoding/hex"
	"errors"
	"fmt"
	"os/exec"
	"sync"
	"syscall"
	"time"
)

// Job states.
const (
	StateRunning   = "running"
	StateSucceeded = "succeeded"
	StateFailed    = "failed"
	// StateDetached: the update of the control plane itself runs in a transient
	// unit of its own, which outlives this process when the update stops it.
	StateDetached = "detached"
)

// ErrBusy is returned while another run is going.
var ErrBusy = errors.New("Обновление уже выполняется. Дождитесь его окончания.")

// Config says what the manager runs.
type Config struct {
	Updater    string        // the updater script, /opt/brenlo-update/brenlo-update.sh
	SystemdRun string        // systemd-run, for the update of Self
	Self       string        // the module name of this program: "main-admin"
	Modules    []string      // modules the updater knows
	Timeout    time.Duration // a run is killed (with its process group) after this
	Env        []string      // the whole environment of the updater
	Now        func() time.Time
}

// Job is what the panel sees of one run.
type Job struct {
	ID        string     `json:"id"`
	Request              // action, module, version
	User      string     `json:"user"`
	Argv      []string   `json:"argv"`
	Unit      string     `json:"unit,omitempty"`
	State     string     `json:"state"`
	ExitCode  *int       `json:"exit_code"`
	Error     string     `json:"error,omitempty"`
	Output    string     `json:"output"`
	Truncated bool       `json:"output_truncated"`
	Started   time.Time  `json:"started"`
	Finished  *time.Time `json:"finished,omitempty"`
}

type run struct {
	mu  sync.Mutex
	job Job
	out *tail
}

// Manager runs the updater, one run at a time, and remembers the last runs.
type Manager struct {
	cfg     Config
	mu      sync.Mutex
	runs    []*run
	running bool
}

const (
	keepRuns   = 20
	keepOutput = 256 << 10
)

// NewManager makes a manager.
func NewManager(cfg Config) *Manager {
	if cfg.Now == nil {
		cfg.Now = time.Now
	}
	return &Manager{cfg: cfg}
}

// Start validates the request and starts the run in the background.
func (m *Manager) Start(req Request, user string) (Job, error) {
	if err := req.Validate(m.cfg.Modules); err != nil {
		return Job{}, err
	}
	m.mu.Lock()
	if m.running {
		m.mu.Unlock()
		return Job{}, ErrBusy
	}
	m.running = true
	r := &run{out: newTail(keepOutput), job: Job{ID: newID(), Request: req, User: user, State: StateRunning, Started: m.cfg.Now()}}
	r.job.Argv, r.job.Unit = m.command(req, r.job.ID)
	m.runs = append(m.runs, r)
	if len(m.runs) > keepRuns {
		m.runs = m.runs[len(m.runs)-keepRuns:]
	}
	m.mu.Unlock()

	go m.execute(r)
	return r.snapshot(), nil
}

// command builds the argument vector of a run; the control plane's own update is
// started through systemd-run so that stopping this service does not end it.
func (m *Manager) command(req Request, id string) (argv []string, unit string) {
	if req.Action == ActionPrepareDeps {
		return []string{m.cfg.Updater, ActionPrepareDeps}, ""
	}
	update := []string{m.cfg.Updater, ActionApply, req.Module, req.Version}
	if req.Module != m.cfg.Self {
		return update, ""
	}
	unit = "brenlo-update-" + req.Module + "-" + id
	return append([]string{m.cfg.SystemdRun, "--unit=" + unit, "--collect", "--quiet",
		"--description=Brenlo module update: " + req.Module + " " + req.Version,
		"--setenv=HOME=/root"}, update...), unit + ".service"
}

func (m *Manager) execute(r *run) {
	code, err := m.runProcess(r.job.Argv, r.out)
	now := m.cfg.Now()

	r.mu.Lock()
	r.job.Finished = &now
	if code >= 0 {
		r.job.ExitCode = &code
	}
	switch {
	case err != nil:
		r.job.State, r.job.Error = StateFailed, err.Error()
	case code != 0:
		r.job.State = StateFailed
	case r.job.Unit != "":
		r.job.State = StateDetached
	default:
		r.job.State = StateSucceeded
	}
	r.mu.Unlock()

	m.mu.Lock()
	m.running = false
	m.mu.Unlock()
}

// runProcess runs argv in a process group of its own, with stdin from /dev/null
// and stdout and stderr into out. It returns the exit code (-1 when there is
// none) and an error when the program did not start, died of a signal or ran out
// of time.
func (m *Manager) runProcess(argv []string, out *tail) (int, error) {
	cmd := exec.Command(argv[0], argv[1:]...)
	cmd.Env = m.cfg.Env
	cmd.Stdout, cmd.Stderr = out, out
	cmd.SysProcAttr = &syscall.SysProcAttr{Setpgid: true}
	if err := cmd.Start(); err != nil {
		return -1, fmt.Errorf("updater did not start: %w", err)
	}
	ctx, cancel := context.WithTimeout(context.Background(), m.cfg.Timeout)
	defer cancel()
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
	if ctx.Err() != nil {
		return -1, fmt.Errorf("updater killed after %v", m.cfg.Timeout)
	}
	var exit *exec.ExitError
	if errors.As(err, &exit) {
		if exit.ExitCode() < 0 {
			return -1, fmt.Errorf("updater ended by a signal: %v", exit)
		}
		return exit.ExitCode(), nil
	}
	if err != nil {
		return -1, fmt.Errorf("updater: %w", err)
	}
	return 0, nil
}

// Get returns one run by id.
func (m *Manager) Get(id string) (Job, bool) {
	m.mu.Lock()
	defer m.mu.Unlock()
	for _, r := range m.runs {
		if r.job.ID == id {
			return r.snapshot(), true
		}
	}
	return Job{}, false
}

// List returns the remembered runs, newest first, without their output.
func (m *Manager) List() []Job {
	m.mu.Lock()
	defer m.mu.Unlock()
	jobs := make([]Job, 0, len(m.runs))
	for i := len(m.runs) - 1; i >= 0; i-- {
		j := m.runs[i].snapshot()
		j.Output = ""
		jobs = append(jobs, j)
	}
	return jobs
}

func (r *run) snapshot() Job {
	r.mu.Lock()
	defer r.mu.Unlock()
	j := r.job
	j.Argv = append([]string(nil), r.job.Argv...)
	j.Output, j.Truncated = r.out.snapshot()
	return j
}

func newID() string {
	b := make([]byte, 6)
	if _, err := rand.Read(b); err != nil {
		return fmt.Sprint(time.Now().UnixNano())
	}
	return hex.EncodeToString(b)
}
