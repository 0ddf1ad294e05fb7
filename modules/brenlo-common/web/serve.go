package web

import (
	"context"
	"errors"
	"fmt"
	"log"
	"net"
	"net/http"
	"net/netip"
	"os"
	"os/signal"
	"syscall"
	"time"
)

// ListenLoopback listens on addr, which must be a literal loopback address with a
// port ("127.0.0.1:18065"): a module is reached only through the front door.
func ListenLoopback(addr string) (net.Listener, error) {
	host, _, err := net.SplitHostPort(addr)
	if err != nil {
		return nil, fmt.Errorf("web: listen address %q: %w", addr, err)
	}
	ip, err := netip.ParseAddr(host)
	if err != nil || !ip.Unmap().IsLoopback() {
		return nil, fmt.Errorf("web: listen address %q is not a loopback address (modules listen on 127.0.0.1 only)", addr)
	}
	ln, err := net.Listen("tcp", addr)
	if err != nil {
		return nil, fmt.Errorf("web: %w", err)
	}
	return ln, nil
}

// NewServer returns an HTTP server with the platform's time-outs. There is no
// write time-out: update output is followed for minutes.
func NewServer(h http.Handler) *http.Server {
	return &http.Server{
		Handler:           h,
		ReadHeaderTimeout: 10 * time.Second,
		ReadTimeout:       60 * time.Second,
		IdleTimeout:       120 * time.Second,
		MaxHeaderBytes:    64 << 10,
	}
}

// Standard puts the layers every module has around its routes: request log,
// sync-path guard and same-origin check.
func Standard(h http.Handler) http.Handler {
	return LogRequests(SyncGuard(SameOrigin(h)))
}

// ListenAndServe listens on the loopback address and serves h until SIGTERM or
// SIGINT, then lets running requests finish for up to ten seconds.
func ListenAndServe(addr string, h http.Handler) error {
	ln, err := ListenLoopback(addr)
	if err != nil {
		return err
	}
	return Serve(ln, h)
}

// Serve serves h on ln until SIGTERM or SIGINT, then lets running requests
// finish for up to ten seconds.
func Serve(ln net.Listener, h http.Handler) error {
	srv := NewServer(h)
	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGTERM, syscall.SIGINT)
	defer signal.Stop(stop)
	done := make(chan error, 1)
	go func() { done <- srv.Serve(ln) }()
	log.Printf("listening on %s", ln.Addr())
	select {
	case err := <-done:
		return fmt.Errorf("web: %w", err)
	case sig := <-stop:
		log.Printf("%v: shutting down", sig)
	}
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	if err := srv.Shutdown(ctx); err != nil && !errors.Is(err, context.DeadlineExceeded) {
		return fmt.Errorf("web: shutdown: %w", err)
	}
	return nil
}
