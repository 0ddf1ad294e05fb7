// Package settings reads a module's settings. On the node a module gets them from
// its environment file through systemd's EnvironmentFile=, so the process
// environment is the usual source; a file in the same format can be layered on top
// for a run by hand.
package settings

import (
	"os"
	"strings"
)

// Env looks settings up by name. The zero value finds nothing.
type Env struct {
	layers []func(string) (string, bool)
}

// FromOS reads the process environment.
func FromOS() Env {
	return Env{layers: []func(string) (string, bool){os.LookupEnv}}
}

// FromMap reads a fixed set of values (tests, parsed files).
func FromMap(values map[string]string) Env {
	copied := make(map[string]string, len(values))
	for k, v := range values {
		copied[k] = v
	}
	return Env{layers: []func(string) (string, bool){func(key string) (string, bool) {
		v, ok := copied[key]
		return v, ok
	}}}
}

// Over returns an Env in which the values of top win over those of e.
func (e Env) Over(top Env) Env {
	layers := append(append([]func(string) (string, bool){}, top.layers...), e.layers...)
	return Env{layers: layers}
}

// Lookup returns the value of key and whether any layer has it.
func (e Env) Lookup(key string) (string, bool) {
	for _, layer := range e.layers {
		if v, ok := layer(key); ok {
			return v, true
		}
	}
	return "", false
}

// Get returns the value of key with surrounding blanks removed, or def when the
// key is missing or blank.
func (e Env) Get(key, def string) string {
	v, _ := e.Lookup(key)
	v = strings.TrimSpace(v)
	if v == "" {
		return def
	}
	return v
}
