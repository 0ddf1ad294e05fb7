package login

import (
	"bytes"
	"fmt"
	"html/template"
	"net/http"
	"path/filepath"
)

// PageFile is the login page template inside the frontend folder.
const PageFile = "login.html"

// PageView is what the login page template shows; html/template escapes every
// value for the place it stands in.
type PageView struct {
	Error string
	Info  string
	Next  string
}

// Page is the parsed login page.
type Page struct {
	tmpl *template.Template
}

// LoadPage parses the login page from the frontend folder.
func LoadPage(staticDir string) (*Page, error) {
	path := filepath.Join(staticDir, PageFile)
	tmpl, err := template.ParseFiles(path)
	if err != nil {
		return nil, fmt.Errorf("login page: %w", err)
	}
	return &Page{tmpl: tmpl}, nil
}

// Render writes the page, or a plain error when the template fails.
func (p *Page) Render(w http.ResponseWriter, view PageView, logf func(string, ...any)) {
	var buf bytes.Buffer
	if err := p.tmpl.Execute(&buf, view); err != nil {
		logf("login page: %v", err)
		http.Error(w, "login page error", http.StatusInternalServerError)
		return
	}
	h := w.Header()
	h.Set("Content-Type", "text/html; charset=utf-8")
	h.Set("Cache-Control", "no-store")
	w.Write(buf.Bytes())
}
