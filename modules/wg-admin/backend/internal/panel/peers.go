package panel

import (
	"net"
	"net/http"
	"regexp"
	"strconv"
	"strings"

	"brenlo.local/common/web"
	"brenlo.local/wg-admin/internal/store"
	"brenlo.local/wg-admin/internal/wgconf"
)

// peerView is a peer as the page sees it: never its private key.
type peerView struct {
	ID        int64  `json:"id"`
	Name      string `json:"name"`
	Address   string `json:"address"`
	PublicKey string `json:"public_key"`
	HasConfig bool   `json:"has_config"`
}

func (s *Server) listPeers(w http.ResponseWriter, r *http.Request) {
	srv, adopted, err := s.Store.GetServer(r.Context())
	if err != nil {
		s.storeFailed(w, err)
		return
	}
	peers, err := s.Store.Peers(r.Context())
	if err != nil {
		s.storeFailed(w, err)
		return
	}
	views := make([]peerView, 0, len(peers))
	for _, p := range peers {
		views = append(views, peerView{ID: p.ID, Name: p.Name, Address: p.Address, PublicKey: p.PublicKey,
			HasConfig: adopted && configurable(srv, p)})
	}
	server := map[string]any(nil)
	if adopted {
		server = map[string]any{"interface": srv.Interface, "address": srv.Address, "listen_port": srv.ListenPort, "public_key": srv.PublicKey}
	}
	web.WriteJSON(w, http.StatusOK, map[string]any{"server": server, "peers": views})
}

// configurable tells whether a client configuration can be written for p.
func configurable(srv store.Server, p store.Peer) bool {
	return p.PrivateKey != "" && p.Address != "" && srv.PublicKey != "" && srv.ListenPort > 0
}

// peerConfig answers GET /api/peers/<id>/config with the client's configuration.
func (s *Server) peerConfig(w http.ResponseWriter, r *http.Request) {
	rest := strings.TrimPrefix(r.URL.Path, "/api/peers/")
	idText, tail, _ := strings.Cut(rest, "/")
	id, err := strconv.ParseInt(idText, 10, 64)
	if err != nil || tail != "config" {
		web.WriteError(w, http.StatusNotFound, "not found")
		return
	}
	srv, adopted, err := s.Store.GetServer(r.Context())
	if err != nil {
		s.storeFailed(w, err)
		return
	}
	peer, found, err := s.Store.GetPeer(r.Context(), id)
	if err != nil {
		s.storeFailed(w, err)
		return
	}
	if !found || !adopted || !configurable(srv, peer) {
		web.WriteError(w, http.StatusNotFound, "Для этого клиента нельзя сформировать конфигурацию: его закрытый ключ панели неизвестен.")
		return
	}
	text, err := wgconf.Client{PrivateKey: peer.PrivateKey, Address: peer.Address, ServerPublicKey: srv.PublicKey,
		EndpointHost: s.endpointHost(r), EndpointPort: srv.ListenPort, Keepalive: peer.Keepalive}.Render()
	if err != nil {
		s.Logf("config of peer %d: %v", peer.ID, err)
		web.WriteError(w, http.StatusInternalServerError, "Не удалось сформировать конфигурацию клиента.")
		return
	}
	h := w.Header()
	h.Set("Content-Type", "text/plain; charset=utf-8")
	h.Set("Cache-Control", "no-store")
	h.Set("Content-Disposition", `attachment; filename="`+configFileName(peer)+`"`)
	w.Write([]byte(text))
}

func (s *Server) endpointHost(r *http.Request) string {
	if s.EndpointHost != "" {
		return s.EndpointHost
	}
	if host, _, err := net.SplitHostPort(r.Host); err == nil {
		return host
	}
	return r.Host
}

var unsafeFileChars = regexp.MustCompile(`[^A-Za-z0-9_-]+`)

// configFileName is a download name built from the peer's name, safe in a header.
func configFileName(p store.Peer) string {
	base := strings.Trim(unsafeFileChars.ReplaceAllString(p.Name, "-"), "-")
	if len(base) > 40 {
		base = base[:40]
	}
	if base == "" {
		base = "peer-" + strconv.FormatInt(p.ID, 10)
	}
	return base + ".conf"
}
