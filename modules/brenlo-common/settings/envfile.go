package settings

import (
	"bufio"
	"flag"
	"fmt"
	"io"
	"os"
	"strings"
)

// LoadFile reads an environment file (as the install steps write them) and
// returns its values.
func LoadFile(path string) (Env, error) {
	f, err := os.Open(path)
	if err != nil {
		return Env{}, fmt.Errorf("settings: %w", err)
	}
	defer f.Close()
	values, err := ParseEnvFile(f)
	if err != nil {
		return Env{}, fmt.Errorf("settings: %s: %w", path, err)
	}
	return FromMap(values), nil
}

// ParseEnvFile reads KEY=VALUE lines the way systemd's EnvironmentFile= does for
// the files we write: blank lines and lines starting with "#" or ";" are skipped,
// blanks around key and value are dropped, and a value wholly enclosed in double
// or single quotes loses them (inside double quotes, \" and \\ stand for " and \).
// A later line for the same key wins. A line without "=" or with a key that is
// not a variable name is an error naming the line.
func ParseEnvFile(r io.Reader) (map[string]string, error) {
	values := map[string]string{}
	scanner := bufio.NewScanner(r)
	scanner.Buffer(make([]byte, 0, 4096), 1<<20)
	for lineNo := 1; scanner.Scan(); lineNo++ {
		line := strings.TrimSpace(scanner.Text())
		if line == "" || line[0] == '#' || line[0] == ';' {
			continue
		}
		key, value, found := strings.Cut(line, "=")
		key = strings.TrimSpace(key)
		if !found || !isVariableName(key) {
			return nil, fmt.Errorf("line %d: expected NAME=value", lineNo)
		}
		values[key] = unquote(strings.TrimSpace(value))
	}
	if err := scanner.Err(); err != nil {
		return nil, err
	}
	return values, nil
}

func isVariableName(s string) bool {
	if s == "" {
		return false
	}
	for i, c := range s {
		letter := c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
		if !letter && (i == 0 || c < '0' || c > '9') {
			return false
		}
	}
	return true
}

func unquote(v string) string {
	if len(v) < 2 {
		return v
	}
	switch {
	case v[0] == '\'' && v[len(v)-1] == '\'':
		return v[1 : len(v)-1]
	case v[0] == '"' && v[len(v)-1] == '"':
		inner := v[1 : len(v)-1]
		var b strings.Builder
		for i := 0; i < len(inner); i++ {
			if inner[i] == '\\' && i+1 < len(inner) && (inner[i+1] == '"' || inner[i+1] == '\\') {
				i++
			}
			b.WriteByte(inner[i])
		}
		return b.String()
	}
	return v
}

// FromCommandLine is a module's settings: the process environment, with the file
// named by the -env-file flag (when given) laid over it. It parses the command line.
func FromCommandLine() (Env, error) {
	envFile := flag.String("env-file", "", "read settings from this environment file over the process environment")
	flag.Parse()
	env := FromOS()
	if *envFile == "" {
		return env, nil
	}
	fileEnv, err := LoadFile(*envFile)
	if err != nil {
		return Env{}, err
	}
	return env.Over(fileEnv), nil
}
