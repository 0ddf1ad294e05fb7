package services

import (
	"context"
	"errors"
	"strings"
	"sync"
)

// fakeSystemctl answers from a table keyed by the joined arguments and
// records every call.
type fakeSystemctl struct {
	mu      sync.Mutex
	answers map[string]fakeAnswer
	calls   [][]string
	block   bool // restart waits for the context to end
}

type fakeAnswer struct {
	stdout, stderr string
	fail           bool
}

func (f *fakeSystemctl) Run(ctx context.Context, args ...string) (string, string, error) {
	f.mu.Lock()
	f.calls = append(f.calls, append([]string(nil), args...))
	a, ok := f.answers[strings.Join(args, " ")]
	f.mu.Unlock()
	if f.block && args[0] == "restart" {
		<-ctx.Done()
		return "", "", ctx.Err()
	}
	if !ok {
		return "", "", errors.New("exit status 4")
	}
	if a.fail {
		return a.stdout, a.stderr, errors.New("exit status 1")
	}
	return a.stdout, a.stderr, nil
}
