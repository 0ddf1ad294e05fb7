// Package services knows the VPN server's systemd units: their states, and a
// restart of one of them.
package services

// Unit is one service of the VPN server that the panel shows.
type Unit struct {
	Name  string `json:"unit"` // systemd unit name, with its suffix
	Title string `json:"title"`
}

// Catalog lists the units the install steps create or enable for the VPN
// server, in the order the panel shows them. Only these can be restarted.
var Catalog = []Unit{
	{"wg-quick@wg0.service", "WireGuard (wg0)"},
	{"openvpn-server@server-tcp.service", "OpenVPN TCP"},
	{"openvpn-server@server-udp.service", "OpenVPN UDP"},
	{"hysteria-server.service", "Hysteria"},
	{"xray@vless.service", "Xray VLESS"},
	{"xray@trojan.service", "Xray Trojan"},
	{"sing-box-tuic.service", "TUIC (sing-box)"},
	{"stunnel4.service", "Stunnel"},
	{"telemt.service", "MTProxy (telemt)"},
	{"dnscrypt-proxy.service", "DNS-резолвер (dnscrypt-proxy)"},
}
