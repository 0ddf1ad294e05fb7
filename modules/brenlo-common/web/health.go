package web

import (
	"net/http"
	"os"
	"path/filepath"
	"strings"
)

// ReadVersion returns the first line of a module's VERSION file, or "unknown".
func ReadVersion(path string) string {
	raw, err := os.ReadFile(path)
	if err != nil {
		return "unknown"
	}
	line, _, _ := strings.Cut(string(raw), "\n")
	line = strings.TrimSpace(line)
	if line == "" || len(line) > 64 {
		return "unknown"
	}
	return line
}

// VersionBesideExecutable reads VERSION from the folder of the running program
// (the install steps put both into /opt/<module>).
func VersionBesideExecutable() string {
	exe, err := os.Executable()
	if err != nil {
		return "unknown"
	}
	return ReadVersion(filepath.Join(filepath.Dir(exe), "VERSION"))
}

// Health answers {"status":"ok"}: for monitoring, needs no login.
func Health() http.Handler {
	return Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		WriteJSON(w, http.StatusOK, map[string]string{"status": "ok"})
	})})
}

// Version answers {"module": ..., "version": ...}; it belongs behind the session
// middleware (versions help an attacker pick a target).
func Version(module, version string) http.Handler {
	return Methods(map[string]http.Handler{http.MethodGet: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		WriteJSON(w, http.StatusOK, map[string]string{"module": module, "version": version})
	})})
}
