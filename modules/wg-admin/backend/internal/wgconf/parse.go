package wgconf

import (
	"bufio"
	"fmt"
	"io"
	"strconv"
	"strings"
)

// Server is what the panel takes over from the server's configuration file.
type Server struct {
	Address    string // [Interface] Address as written ("10.66.66.1/24")
	ListenPort int
	PrivateKey string // kept only to derive the public key, never stored
	Peers      []Peer
}

// Peer is one [Peer] section. Name is the comment line that the installer writes
// right after the section header.
type Peer struct {
	Name      string
	PublicKey string
	Address   string // the first address of AllowedIPs, without its prefix
	Keepalive int
}

// Parse reads a wg-quick configuration. Keys are matched without regard to case;
// sections other than [Interface] and [Peer] are ignored. A peer without a valid
// public key, or a bad ListenPort, is an error naming the line.
func Parse(r io.Reader) (Server, error) {
	var srv Server
	var peer *Peer
	section := ""
	scanner := bufio.NewScanner(r)
	for lineNo := 1; scanner.Scan(); lineNo++ {
		line := strings.TrimSpace(scanner.Text())
		switch {
		case line == "":
		case strings.HasPrefix(line, "["):
			if err := finishPeer(&srv, peer); err != nil {
				return Server{}, err
			}
			peer = nil
			section = strings.ToLower(line)
			if section == "[peer]" {
				peer = &Peer{}
			}
		case strings.HasPrefix(line, "#"):
			if peer != nil && peer.Name == "" && peer.PublicKey == "" {
				peer.Name = strings.TrimSpace(strings.TrimPrefix(line, "#"))
			}
		default:
			key, value, _ := strings.Cut(line, "=")
			key, value = strings.ToLower(strings.TrimSpace(key)), strings.TrimSpace(value)
			if err := setValue(&srv, peer, section, key, value); err != nil {
				return Server{}, fmt.Errorf("wgconf: line %d: %w", lineNo, err)
			}
		}
	}
	if err := scanner.Err(); err != nil {
		return Server{}, fmt.Errorf("wgconf: %w", err)
	}
	if err := finishPeer(&srv, peer); err != nil {
		return Server{}, err
	}
	return srv, nil
}

func setValue(srv *Server, peer *Peer, section, key, value string) error {
	switch {
	case section == "[interface]" && key == "address":
		srv.Address = value
	case section == "[interface]" && key == "listenport":
		port, err := strconv.Atoi(value)
		if err != nil || port < 1 || port > 65535 {
			return fmt.Errorf("bad ListenPort %q", value)
		}
		srv.ListenPort = port
	case section == "[interface]" && key == "privatekey":
		srv.PrivateKey = value
	case peer != nil && key == "publickey":
		peer.PublicKey = value
	case peer != nil && key == "allowedips":
		first, _, _ := strings.Cut(value, ",")
		peer.Address = HostAddress(first)
	case peer != nil && key == "persistentkeepalive":
		peer.Keepalive, _ = strconv.Atoi(value)
	}
	return nil
}

func finishPeer(srv *Server, peer *Peer) error {
	if peer == nil {
		return nil
	}
	if !ValidKey(peer.PublicKey) {
		return fmt.Errorf("wgconf: peer %q has no valid PublicKey", peer.Name)
	}
	srv.Peers = append(srv.Peers, *peer)
	return nil
}
