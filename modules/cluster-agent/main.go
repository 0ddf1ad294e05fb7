// brenlo-cluster-agent joins nodes into a small cluster: one primary and any
// number of replicas that talk over mutually authenticated TLS on the advertise
// port. See internal/cli for the commands.
package main

import (
	"os"

	"brenlo.local/cluster-agent/internal/cli"
)

func main() {
	os.Exit(cli.Main(os.Args[1:], os.Stdout, os.Stderr))
}
