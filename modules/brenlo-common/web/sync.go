package web

import (
	"net/http"
	"path"
	"strings"
)

// SyncPrefix is where a module serves the cluster-sync endpoints that only the
// cluster agent on the same node may call.
const SyncPrefix = "/api/internal/sync/"

// IsSyncPath tells whether a request path (after cleaning) is a sync path.
func IsSyncPath(p string) bool {
	cleaned := path.Clean("/" + p)
	return cleaned+"/" == SyncPrefix || strings.HasPrefix(cleaned, SyncPrefix)
}

// SyncGuard answers 404 to a sync path unless the request comes straight from
// loopback (the site hides these paths as well; this holds when it does not).
func SyncGuard(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if IsSyncPath(r.URL.Path) && !FromLoopbackDirect(r) {
			WriteError(w, http.StatusNotFound, "not found")
			return
		}
		next.ServeHTTP(w, r)
	})
}
