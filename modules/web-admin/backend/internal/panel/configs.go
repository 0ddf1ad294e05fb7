package panel

import (
	"encoding/json"
	"net/http"
	"strings"

	"brenlo.local/common/web"
	"brenlo.local/web-admin/internal/store"
)

// Masked stands in for a secret value in every answer.
const Masked = "••••••••"

// secretWords mark a setting whose value is a credential.
var secretWords = []string{"password", "passwd", "secret", "token", "key", "uuid", "user_id", "auth", "psk", "credential"}

// configView is a configuration as the page sees it: secrets masked.
type configView struct {
	ID              int64          `json:"id"`
	Name            string         `json:"name"`
	Type            string         `json:"type"`
	Mode            string         `json:"mode"`
	Enabled         bool           `json:"enabled"`
	LocalHost       string         `json:"local_host"`
	LocalPort       int            `json:"local_port"`
	RemoteHost      string         `json:"remote_host"`
	RemotePort      int            `json:"remote_port"`
	Protocol        string         `json:"protocol"`
	InterfaceName   string         `json:"interface_name"`
	MTU             int            `json:"mtu"`
	DNSResolverIP   string         `json:"dns_resolver_ip"`
	DNSResolverAuto bool           `json:"dns_resolver_auto"`
	ProbeTargets    string         `json:"probe_targets"`
	Settings        map[string]any `json:"settings"`
	Source          string         `json:"source"`
}

func (s *Server) listConfigs(w http.ResponseWriter, r *http.Request) {
	configs, err := s.Store.Configs(r.Context())
	if err != nil {
		s.Logf("database: %v", err)
		web.WriteError(w, http.StatusInternalServerError, "Не удалось прочитать базу данных панели.")
		return
	}
	views := make([]configView, 0, len(configs))
	for _, c := range configs {
		views = append(views, view(c))
	}
	web.WriteJSON(w, http.StatusOK, map[string]any{"configs": views})
}

// view reads the stored entry; the indexed columns win over what it says.
func view(c store.Config) configView {
	var v configView
	json.Unmarshal(c.Item, &v) // a field of an unexpected type stays empty
	v.ID, v.Name, v.Type, v.Mode, v.Enabled, v.Source = c.ID, c.Name, c.Type, c.Mode, c.Enabled, c.Source
	v.Settings = MaskSettings(v.Settings)
	return v
}

// IsSecret tells whether a setting's value is a credential, by its name.
func IsSecret(key string) bool {
	k := strings.ToLower(key)
	for _, word := range secretWords {
		if strings.Contains(k, word) {
			return true
		}
	}
	return false
}

// MaskSettings copies the settings with every non-empty secret value replaced by
// Masked (an empty one stays empty: the page shows that none is set). Nested
// objects, which the installer does not write, are masked the same way.
func MaskSettings(settings map[string]any) map[string]any {
	out := make(map[string]any, len(settings))
	for k, v := range settings {
		out[k] = maskValue(IsSecret(k), v)
	}
	return out
}

func maskValue(secret bool, v any) any {
	switch x := v.(type) {
	case nil:
		return nil
	case string:
		if secret && x != "" {
			return Masked
		}
		return x
	case map[string]any:
		return MaskSettings(x)
	case []any:
		out := make([]any, len(x))
		for i, item := range x {
			out[i] = maskValue(secret, item)
		}
		return out
	}
	if secret {
		return Masked
	}
	return v
}
