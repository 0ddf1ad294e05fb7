package login

import (
	"path"
	"regexp"
	"strings"

	"brenlo.local/common/ports"
)

// DefaultNext is where a login leads when no (acceptable) target was asked for.
const DefaultNext = "/main/"

var nextPattern = regexp.MustCompile(`^/[A-Za-z0-9._~/-]*(\?[A-Za-z0-9._~=&%-]*)?$`)

// SafeNext returns next when it is a plain path on this site below one of the
// panels' paths, and DefaultNext otherwise: a login never redirects to another
// site, to a scheme, or to the login service itself.
func SafeNext(next string) string {
	if len(next) > 256 || !nextPattern.MatchString(next) {
		return DefaultNext
	}
	p, _, _ := strings.Cut(next, "?")
	if strings.Contains(p, "//") || path.Clean(p) != strings.TrimSuffix(p, "/") {
		return DefaultNext
	}
	for _, m := range ports.Manifest {
		if m.Name != "brenlo-auth" && strings.HasPrefix(p, m.Path) {
			return next
		}
	}
	return DefaultNext
}
