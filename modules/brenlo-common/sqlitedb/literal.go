package sqlitedb

import (
	"encoding/hex"
	"errors"
	"fmt"
	"strconv"
	"strings"
	"unicode/utf8"
)

// ErrNUL is returned for a text holding a NUL character: SQLite would keep it, but
// the command-line shell cuts its output there, so it could not come back whole.
var ErrNUL = errors.New("sqlitedb: text contains a NUL character")

// ErrEncoding is returned for a text that is not valid UTF-8 (the rows come back as
// JSON, which has no way to carry it).
var ErrEncoding = errors.New("sqlitedb: text is not valid UTF-8")

// Text returns s as an SQL expression that no content can break out of: its bytes
// as a hexadecimal blob literal, cast to text.
func Text(s string) (string, error) {
	if strings.IndexByte(s, 0) >= 0 {
		return "", ErrNUL
	}
	if !utf8.ValidString(s) {
		return "", ErrEncoding
	}
	return "CAST(X'" + hex.EncodeToString([]byte(s)) + "' AS TEXT)", nil
}

// literal is the SQL form of one argument.
func literal(v any) (string, error) {
	switch x := v.(type) {
	case nil:
		return "NULL", nil
	case string:
		return Text(x)
	case int:
		return strconv.Itoa(x), nil
	case int64:
		return strconv.FormatInt(x, 10), nil
	case bool:
		if x {
			return "1", nil
		}
		return "0", nil
	default:
		return "", fmt.Errorf("sqlitedb: unsupported argument type %T", v)
	}
}

// Bind puts the arguments into the statement in place of its "?" marks, in order:
// texts as Text gives them, integers in decimal, booleans as 1 or 0, nil as NULL.
// The statement itself is the program's own text; it must not contain "?"
// anywhere else. The counts of marks and arguments must agree.
func Bind(statement string, args ...any) (string, error) {
	var b strings.Builder
	next := 0
	for _, part := range strings.SplitAfter(statement, "?") {
		if !strings.HasSuffix(part, "?") {
			b.WriteString(part)
			continue
		}
		if next >= len(args) {
			return "", fmt.Errorf("sqlitedb: more marks than the %d arguments", len(args))
		}
		lit, err := literal(args[next])
		if err != nil {
			return "", err
		}
		next++
		b.WriteString(part[:len(part)-1])
		b.WriteString(lit)
	}
	if next != len(args) {
		return "", fmt.Errorf("sqlitedb: %d marks for %d arguments", next, len(args))
	}
	return b.String(), nil
}
