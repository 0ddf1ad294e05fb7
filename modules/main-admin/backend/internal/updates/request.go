// Package updates runs the node's module updater for the control plane: one run
// at a time, with an argument vector (never a shell), its output kept for the
// panel and its exit status reported.
package updates

import (
	"errors"
	"regexp"
)

// Actions of the updater.
const (
	ActionApply       = "apply"
	ActionPrepareDeps = "prepare-deps"
)

// Request is one run the operator asks for.
type Request struct {
	Action  string `json:"action"`
	Module  string `json:"module,omitempty"`
	Version string `json:"version,omitempty"`
}

var versionPattern = regexp.MustCompile(`^[0-9]+(\.[0-9]+){0,3}(-[0-9A-Za-z.]+)?$`)

// Validate checks a request against the modules the updater knows; the error
// text is for the operator.
func (r Request) Validate(modules []string) error {
	switch r.Action {
	case ActionPrepareDeps:
		if r.Module != "" || r.Version != "" {
			return errors.New("Подготовка зависимостей не принимает модуль и версию.")
		}
		return nil
	case ActionApply:
	default:
		return errors.New("Неизвестное действие. Допустимы apply и prepare-deps.")
	}
	known := false
	for _, m := range modules {
		known = known || m == r.Module
	}
	if !known {
		return errors.New("Неизвестный модуль. Выберите модуль из списка.")
	}
	if len(r.Version) > 40 || !versionPattern.MatchString(r.Version) {
		return errors.New("Неверная версия. Укажите номер вида 1.2.3.")
	}
	return nil
}
