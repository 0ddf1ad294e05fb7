package session

import (
	"errors"
	"fmt"
	"os"
	"strings"

	"brenlo.local/common/settings"
)

// DefaultSecretFile is the node's shared session secret, readable by root and the
// group web-admin.
const DefaultSecretFile = "/etc/brenlo-session.secret"

// MinSecretLength is the shortest secret accepted (the node's secret is 64 hex
// characters; anything much shorter is a mistake, not a secret).
const MinSecretLength = 32

// LoadSecret returns the shared session secret. The secret file is the one source
// all modules agree on, so it wins; the copy in BRENLO_SESSION_SECRET (written into
// each environment file at install time) is used when the file cannot be read.
// BRENLO_SESSION_SECRET_FILE names another file (tests, a run by hand).
// warn receives a diagnostic line when the two disagree.
func LoadSecret(env settings.Env, warn func(string)) ([]byte, error) {
	path := env.Get("BRENLO_SESSION_SECRET_FILE", DefaultSecretFile)
	fromEnv := strings.TrimSpace(env.Get("BRENLO_SESSION_SECRET", ""))

	raw, fileErr := os.ReadFile(path)
	fromFile := strings.TrimSpace(string(raw))
	switch {
	case fileErr == nil && fromFile != "":
		if fromEnv != "" && fromEnv != fromFile && warn != nil {
			warn("session: BRENLO_SESSION_SECRET differs from " + path + "; using the file (reinstall the module to refresh its environment file)")
		}
		return checkSecret(fromFile, path)
	case fromEnv != "":
		return checkSecret(fromEnv, "BRENLO_SESSION_SECRET")
	case fileErr != nil && !errors.Is(fileErr, os.ErrNotExist):
		return nil, fmt.Errorf("session: reading the secret: %w", fileErr)
	default:
		return nil, fmt.Errorf("session: no secret: %s is missing or empty and BRENLO_SESSION_SECRET is not set (run the installer's auth step to create it)", path)
	}
}

func checkSecret(secret, origin string) ([]byte, error) {
	if len(secret) < MinSecretLength {
		return nil, fmt.Errorf("session: the secret in %s is shorter than %d characters (recreate it: 32 random bytes as hex)", origin, MinSecretLength)
	}
	return []byte(secret), nil
}

// CodecFromSettings is the session codec of the shared secret the settings name
// (LoadSecret), with its warnings passed to warn.
func CodecFromSettings(env settings.Env, warn func(string)) (*Codec, error) {
	secret, err := LoadSecret(env, warn)
	if err != nil {
		return nil, err
	}
	return NewCodec(secret)
}
