// Package bootstrap imports the installer's tunnel configurations into web-admin's
// database on its first start, once.
package bootstrap

import (
	"bytes"
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"io/fs"
	"os"
	"strings"

	"brenlo.local/web-admin/internal/store"
)

// configsFile is the installer's file of tunnel configurations.
type configsFile struct {
	Kind    string            `json:"kind"`
	Version int               `json:"version"`
	Configs []json.RawMessage `json:"configs"`
}

// configHead is what the database indexes of an entry; the entry is kept whole.
type configHead struct {
	Name    string `json:"name"`
	Type    string `json:"type"`
	Mode    string `json:"mode"`
	Enabled bool   `json:"enabled"`
}

// ReadConfigs reads the installer's file.
func ReadConfigs(path string) ([]store.Config, error) {
	raw, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	var file configsFile
	if err := json.Unmarshal(raw, &file); err != nil {
		return nil, fmt.Errorf("bootstrap: %s: %w", path, err)
	}
	if file.Kind != "web-admin" || file.Version != 1 {
		return nil, fmt.Errorf("bootstrap: %s: kind %q version %d is not a web-admin file of version 1", path, file.Kind, file.Version)
	}
	configs := make([]store.Config, 0, len(file.Configs))
	for i, item := range file.Configs {
		var head configHead
		var compact bytes.Buffer
		if err := json.Unmarshal(item, &head); err != nil {
			return nil, fmt.Errorf("bootstrap: %s: configuration %d: %w", path, i+1, err)
		}
		if err := json.Compact(&compact, item); err != nil {
			return nil, fmt.Errorf("bootstrap: %s: configuration %d: %w", path, i+1, err)
		}
		configs = append(configs, store.Config{Name: cleanText(head.Name), Type: cleanText(head.Type), Mode: cleanText(head.Mode),
			Enabled: head.Enabled, Item: json.RawMessage(cleanText(compact.String()))})
	}
	return configs, nil
}

// cleanText makes a text storable: invalid UTF-8 replaced, NUL characters removed.
func cleanText(s string) string {
	return strings.ReplaceAll(strings.ToValidUTF8(s, "\uFFFD"), "\x00", "")
}

// Import takes the installer's file into the database unless that has happened.
// A missing file is nothing to do and is not recorded (the import still happens
// when it appears); a broken one is reported and tried again at the next start.
func Import(ctx context.Context, st *store.Store, path string, logf func(string, ...any)) error {
	done, err := st.Done(ctx, store.ConfigsImported)
	if err != nil || done {
		return err
	}
	configs, err := ReadConfigs(path)
	if errors.Is(err, fs.ErrNotExist) {
		return nil
	}
	if err == nil {
		logf("importing %d tunnel configuration(s) from %s", len(configs), path)
		err = st.ImportConfigs(ctx, configs)
	}
	if err != nil && !errors.Is(err, store.ErrDone) {
		logf("importing the tunnel configurations: %v", err)
	}
	return nil
}
