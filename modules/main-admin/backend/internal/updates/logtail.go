package updates

import (
	"bytes"
	"errors"
	"io"
	"os"
)

// TailFile returns up to the last max bytes of a log file, starting at a line
// boundary. A missing file gives an empty text.
func TailFile(path string, max int64) (string, error) {
	f, err := os.Open(path)
	if errors.Is(err, os.ErrNotExist) {
		return "", nil
	}
	if err != nil {
		return "", err
	}
	defer f.Close()
	info, err := f.Stat()
	if err != nil {
		return "", err
	}
	// One byte more than asked, so a cut that falls on a line boundary keeps the
	// whole line after it.
	start := info.Size() - max - 1
	if start < 0 {
		start = 0
	}
	data, err := io.ReadAll(io.NewSectionReader(f, start, info.Size()-start))
	if err != nil {
		return "", err
	}
	if start > 0 {
		if i := bytes.IndexByte(data, '\n'); i >= 0 {
			data = data[i+1:]
		}
	}
	return string(data), nil
}
