package services

import (
	"bytes"
	"context"
	"os/exec"
)

// Runner runs systemctl with the given arguments and returns what it printed.
// Tests put a fake in its place; nothing else on the node is ever run.
type Runner interface {
	Run(ctx context.Context, args ...string) (stdout, stderr string, err error)
}

// Systemctl runs the systemctl program found at Path, without a shell: every
// argument reaches it as one argument.
type Systemctl struct{ Path string }

// Run implements Runner.
func (s Systemctl) Run(ctx context.Context, args ...string) (string, string, error) {
	var out, errOut bytes.Buffer
	cmd := exec.CommandContext(ctx, s.Path, args...)
	cmd.Stdout, cmd.Stderr = &out, &errOut
	err := cmd.Run()
	return out.String(), errOut.String(), err
}
