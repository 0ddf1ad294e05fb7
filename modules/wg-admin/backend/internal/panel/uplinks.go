package panel

import (
	"encoding/json"
	"net/http"

	"brenlo.local/common/web"
)

type uplinkView struct {
	ID            int64           `json:"id"`
	Name          string          `json:"name"`
	InterfaceName string          `json:"interface_name"`
	Enabled       bool            `json:"enabled"`
	Item          json.RawMessage `json:"item"`
}

func (s *Server) listUplinks(w http.ResponseWriter, r *http.Request) {
	uplinks, err := s.Store.Uplinks(r.Context())
	if err != nil {
		s.storeFailed(w, err)
		return
	}
	views := make([]uplinkView, 0, len(uplinks))
	for _, u := range uplinks {
		views = append(views, uplinkView{ID: u.ID, Name: u.Name, InterfaceName: u.InterfaceName, Enabled: u.Enabled, Item: u.Item})
	}
	web.WriteJSON(w, http.StatusOK, map[string]any{"uplinks": views})
}
