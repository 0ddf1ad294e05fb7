// Package cli is the agent's command line:
//
//	version
//	status
//	init-primary --name N --advertise HOST:PORT --services LIST --priority P --public-ip IP [DNS] [CERT]
//	join --bundle FILE --name N --advertise HOST:PORT --services LIST --priority P --public-ip IP [DNS] [CERT]
//	export-bundle --out FILE
//	run
//
// DNS: --dns-failover --dns-provider X --dns-zone Z --dns-record R --regru-login L,
// with the account's password in the environment variable REGRU_API_Password only.
// CERT: --cert-sync --cert-file PATH --cert-key-file PATH.
//
// BRENLO_CLUSTER_DIR (default /etc/brenlo-cluster) and BRENLO_CLUSTER_SOCK
// (default /run/brenlo-cluster/agent.sock) move the agent's files.
package cli

import (
	"fmt"
	"io"
	"log"
	"os"
	"path/filepath"

	"brenlo.local/cluster-agent/internal/identity"
	"brenlo.local/common/web"
)

// Version of the agent as built; VERSION beside the sources says the same.
const Version = "1.0.0"

// DefaultSocket is the panels' socket.
const DefaultSocket = "/run/brenlo-cluster/agent.sock"

// PasswordEnv carries the DNS account's password.
const PasswordEnv = "REGRU_API_Password"

// App is one invocation; tests build it with their own directory and streams.
type App struct {
	Paths  identity.Paths
	Socket string
	Getenv func(string) string
	Out    io.Writer
	Err    io.Writer
}

// Main runs the command line and returns the exit status.
func Main(args []string, stdout, stderr io.Writer) int {
	log.SetOutput(stderr)
	log.SetFlags(0)
	log.SetPrefix("brenlo-cluster-agent: ")
	app := &App{Paths: identity.PathsFromEnv(), Socket: DefaultSocket, Getenv: os.Getenv, Out: stdout, Err: stderr}
	if s := os.Getenv("BRENLO_CLUSTER_SOCK"); s != "" {
		app.Socket = s
	}
	if err := app.Run(args); err != nil {
		fmt.Fprintf(stderr, "brenlo-cluster-agent: %v\n", err)
		return 1
	}
	return 0
}

// Run dispatches a command.
func (a *App) Run(args []string) error {
	if len(args) == 0 {
		return fmt.Errorf("missing command (version, status, init-primary, join, export-bundle, run)")
	}
	commands := map[string]func([]string) error{
		"version":       a.version,
		"status":        a.status,
		"init-primary":  a.initPrimary,
		"join":          a.join,
		"export-bundle": a.exportBundle,
		"run":           a.run,
	}
	cmd, ok := commands[args[0]]
	if !ok {
		return fmt.Errorf("unknown command %q (version, status, init-primary, join, export-bundle, run)", args[0])
	}
	return cmd(args[1:])
}

func (a *App) version(args []string) error {
	if len(args) > 0 {
		return fmt.Errorf("version takes no arguments")
	}
	fmt.Fprintln(a.Out, a.currentVersion())
	return nil
}

// currentVersion is the VERSION file in the agent's directory, which the module
// updater writes when it installs a new build, else the version built in. The
// installer's report shows the output as it is, so it is the bare version.
func (a *App) currentVersion() string {
	if v := web.ReadVersion(filepath.Join(a.Paths.Dir, "VERSION")); v != "unknown" {
		return v
	}
	return Version
}
