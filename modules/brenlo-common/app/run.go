package app

import (
	"log"
	"net"
	"net/http"
	"os"

	"brenlo.local/common/accounts"
	"brenlo.local/common/nav"
	"brenlo.local/common/ports"
	"brenlo.local/common/session"
	"brenlo.local/common/settings"
	"brenlo.local/common/web"
)

// Program names a panel program.
type Program struct {
	Name string // in log lines; its files are in /opt/<Name>/frontend
	Vars string // prefix of its settings: <Vars>_LISTEN, <Vars>_GROUP, <Vars>_STATIC
	Port string // its entry in the port manifest, whose address it listens on by default
}

// Start is what a program's own setup gets: its settings and its panel.
type Start struct {
	Env   settings.Env
	Panel Panel
}

// Setup builds a program's routes from its settings and panel.
type Setup func(Start) (http.Handler, error)

// Main runs a program with the settings of its command line and exits with
// status 1 and a log line when it fails.
func Main(p Program, setup Setup) {
	env, err := settings.FromCommandLine()
	if err == nil {
		err = Run(env, p, setup)
	}
	if err != nil {
		log.Printf("%s: %v", p.Name, err)
		os.Exit(1)
	}
}

// Run starts the program, lets setup build its routes and serves them with the
// layers every module has until the program is stopped.
func Run(env settings.Env, p Program, setup Setup) error {
	ln, start, err := prepare(env, p)
	if err != nil {
		return err
	}
	defer ln.Close()
	h, err := setup(start)
	if err != nil {
		return err
	}
	return web.Serve(ln, web.Standard(h))
}

// prepare takes the listen address first, so that a non-loopback address is
// refused before anything is touched (a panel is reached through the front door
// only), then loads the session secret.
func prepare(env settings.Env, p Program) (net.Listener, Start, error) {
	ln, err := web.ListenLoopback(env.Get(p.Vars+"_LISTEN", ports.MustLookup(p.Port).ListenAddr()))
	if err != nil {
		return nil, Start{}, err
	}
	codec, err := session.CodecFromSettings(env, func(msg string) { log.Print(msg) })
	if err != nil {
		ln.Close()
		return nil, Start{}, err
	}
	return ln, Start{Env: env, Panel: Panel{
		Codec:   codec,
		Group:   env.Get(p.Vars+"_GROUP", "web-admin"),
		Members: accounts.System{},
		Static:  env.Get(p.Vars+"_STATIC", "/opt/"+p.Name+"/frontend"),
		Version: web.VersionBesideExecutable(),
		Links:   nav.FromSettings(env),
	}}, nil
}
