package cli

import (
	"errors"
	"flag"
	"fmt"
	"strings"

	"brenlo.local/cluster-agent/internal/api"
	"brenlo.local/cluster-agent/internal/identity"
)

// nodeFlags are the flags init-primary and join share.
type nodeFlags struct {
	name, advertise, services, publicIP string
	priority                            int
	dnsFailover                         bool
	dnsProvider, dnsZone, dnsRecord     string
	regruLogin                          string
	certSync                            bool
	certFile, certKeyFile               string
}

func (f *nodeFlags) register(fs *flag.FlagSet) {
	fs.StringVar(&f.name, "name", "", "node name")
	fs.StringVar(&f.advertise, "advertise", "", "host:port other nodes reach this node at")
	fs.StringVar(&f.services, "services", "", "synchronised services, name=url pairs separated by commas")
	fs.IntVar(&f.priority, "priority", 100, "failover priority")
	fs.StringVar(&f.publicIP, "public-ip", "", "the node's public IP address")
	fs.BoolVar(&f.dnsFailover, "dns-failover", false, "move a DNS record to a live node")
	fs.StringVar(&f.dnsProvider, "dns-provider", "regru", "DNS provider")
	fs.StringVar(&f.dnsZone, "dns-zone", "", "DNS zone")
	fs.StringVar(&f.dnsRecord, "dns-record", "", "DNS record")
	fs.StringVar(&f.regruLogin, "regru-login", "", "DNS account login (password: "+PasswordEnv+")")
	fs.BoolVar(&f.certSync, "cert-sync", false, "replicate the primary's site certificate")
	fs.StringVar(&f.certFile, "cert-file", "", "site certificate file")
	fs.StringVar(&f.certKeyFile, "cert-key-file", "", "site key file")
}

// settings is the node described by the flags, for role; password is the DNS
// account's password from the environment.
type settings struct {
	self     identity.Member
	dns      identity.DNS
	certSync identity.CertSync
	password string
}

func (f *nodeFlags) settings(role string, getenv func(string) string) (settings, error) {
	services, err := api.ParseServices(f.services)
	if err != nil {
		return settings{}, err
	}
	s := settings{self: identity.Member{Role: role, Name: strings.TrimSpace(f.name),
		Advertise: strings.TrimSpace(f.advertise), PublicIP: strings.TrimSpace(f.publicIP),
		Priority: f.priority, Services: services}}
	if err := api.CheckMember(s.self); err != nil {
		return settings{}, err
	}
	if s.dns, s.password, err = f.dnsSettings(getenv); err != nil {
		return settings{}, err
	}
	if f.certSync {
		if f.certFile == "" || f.certKeyFile == "" {
			return settings{}, errors.New("--cert-sync needs --cert-file and --cert-key-file")
		}
		s.certSync = identity.CertSync{Enabled: true, CertFile: f.certFile, KeyFile: f.certKeyFile}
	}
	return s, nil
}

func (f *nodeFlags) dnsSettings(getenv func(string) string) (identity.DNS, string, error) {
	if !f.dnsFailover {
		return identity.DNS{}, "", nil
	}
	d := identity.DNS{Enabled: true, Provider: strings.TrimSpace(f.dnsProvider), Zone: strings.TrimSpace(f.dnsZone),
		Record: strings.TrimSpace(f.dnsRecord), Login: strings.TrimSpace(f.regruLogin)}
	if d.Provider == "" {
		d.Provider = "regru"
	}
	if d.Zone == "" || d.Record == "" || d.Login == "" {
		return d, "", errors.New("--dns-failover needs --dns-zone, --dns-record and --regru-login")
	}
	password := getenv(PasswordEnv)
	if password == "" {
		return d, "", fmt.Errorf("--dns-failover needs the DNS account's password in %s", PasswordEnv)
	}
	if len(password) > 1024 {
		return d, "", fmt.Errorf("%s is too long", PasswordEnv)
	}
	return d, password, nil
}

// parse reads the flags; leftovers are an error.
func parse(fs *flag.FlagSet, args []string) error {
	if err := fs.Parse(args); err != nil {
		return err
	}
	if fs.NArg() > 0 {
		return fmt.Errorf("%s: unexpected argument %q", fs.Name(), fs.Arg(0))
	}
	return nil
}

func (a *App) flagSet(name string) *flag.FlagSet {
	fs := flag.NewFlagSet(name, flag.ContinueOnError)
	fs.SetOutput(a.Err)
	return fs
}
