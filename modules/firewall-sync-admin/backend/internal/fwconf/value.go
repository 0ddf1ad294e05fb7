// Package fwconf reads and writes the firewall-sync tool's two files,
// firewall.conf and forward.rules. firewall.conf looks like a bash fragment,
// but neither the tool nor this package ever runs it: both read the same small
// subset of assignments, value by value, and refuse everything else, so no
// text in the file can become a command.
package fwconf

import (
	"errors"
	"regexp"
	"strings"
)

// assignment is one "NAME=VALUE" or "NAME=( ... )" line.
type assignment struct {
	name   string
	values []string // one element for a plain value
	list   bool
}

var (
	reAssign = regexp.MustCompile(`^([A-Za-z_][A-Za-z0-9_]*)=`)
	rePlain  = regexp.MustCompile(`^[A-Za-z0-9_.,:/@%+=-]*`)
)

// parseLine reads one line of firewall.conf: nil for an empty line or a
// comment, the assignment otherwise, or an error saying what is wrong.
func parseLine(line string) (*assignment, error) {
	for i := 0; i < len(line); i++ {
		if c := line[i]; (c < 0x20 && c != '\t') || c == 0x7f {
			return nil, errors.New("control character in the line")
		}
	}
	rest := skipBlanks(line)
	if rest == "" || rest[0] == '#' {
		return nil, nil
	}
	m := reAssign.FindStringSubmatch(rest)
	if m == nil {
		return nil, errors.New("expected NAME=value, a comment or an empty line")
	}
	a := &assignment{name: m[1]}
	rest = rest[len(m[0]):]
	if strings.HasPrefix(rest, "(") {
		a.list = true
		a.values, rest = []string{}, rest[1:]
		for {
			rest = skipBlanks(rest)
			if rest == "" {
				return nil, errors.New("unterminated list (a list opens and closes on the same line)")
			}
			if rest[0] == ')' {
				break
			}
			v, after, err := parseWord(rest)
			if err != nil {
				return nil, err
			}
			a.values, rest = append(a.values, v), after
		}
		if skipBlanks(rest[1:]) != "" {
			return nil, errors.New("unexpected text after the list")
		}
		return a, nil
	}
	v, after, err := parseWord(rest)
	if err != nil {
		return nil, err
	}
	if skipBlanks(after) != "" {
		return nil, errors.New("unexpected text after the value")
	}
	a.values = []string{v}
	return a, nil
}

func skipBlanks(s string) string {
	return strings.TrimLeft(s, " \t")
}

// parseWord reads one value from the front of s; what follows it must be a
// blank, ")" or the end of the line.
func parseWord(s string) (value, rest string, err error) {
	if s == "" {
		return "", "", nil
	}
	switch s[0] {
	case '"':
		value, rest, err = parseDoubleQuoted(s[1:])
	case '\'':
		end := strings.IndexByte(s[1:], '\'')
		if end < 0 {
			return "", "", errors.New("unterminated single quote")
		}
		value, rest = s[1:1+end], s[2+end:]
	default:
		value = rePlain.FindString(s)
		rest = s[len(value):]
		if rest == `\` {
			return "", "", errors.New("a line continuation is not allowed")
		}
		if rest != "" && !strings.ContainsRune(" \t)\"'", rune(rest[0])) {
			return "", "", errors.New("an unquoted value may hold only letters, digits and _ . , : / @ % + = - (quote it)")
		}
	}
	if err != nil {
		return "", "", err
	}
	if rest != "" && !strings.ContainsRune(" \t)", rune(rest[0])) {
		return "", "", errors.New("unexpected text after the value")
	}
	return value, rest, nil
}

// parseDoubleQuoted reads the inside of "..." (s starts after the opening
// quote): a backslash before \ " $ ` stands for that character, any other
// backslash stays; an unescaped $ or ` is refused, since bash would expand it.
func parseDoubleQuoted(s string) (string, string, error) {
	var b strings.Builder
	for i := 0; i < len(s); i++ {
		switch c := s[i]; c {
		case '"':
			return b.String(), s[i+1:], nil
		case '$', '`':
			return "", "", errors.New("unescaped $ or ` inside double quotes (commands and expansions are not allowed)")
		case '\\':
			if i+1 == len(s) {
				return "", "", errors.New("a line continuation is not allowed")
			}
			i++
			if !strings.ContainsRune("\\\"$`", rune(s[i])) {
				b.WriteByte('\\')
			}
			b.WriteByte(s[i])
		default:
			b.WriteByte(c)
		}
	}
	return "", "", errors.New("unterminated double quote")
}

// quote writes a value the way the tool reads it back unchanged (and bash
// would too): in double quotes with \ " $ ` escaped. A control character
// cannot be written, since every value sits on one line.
func quote(v string) (string, error) {
	for i := 0; i < len(v); i++ {
		if c := v[i]; (c < 0x20 && c != '\t') || c == 0x7f {
			return "", errors.New("a value may not hold a line break or another control character")
		}
	}
	var b strings.Builder
	b.WriteByte('"')
	for i := 0; i < len(v); i++ {
		if strings.IndexByte("\\\"$`", v[i]) >= 0 {
			b.WriteByte('\\')
		}
		b.WriteByte(v[i])
	}
	b.WriteByte('"')
	return b.String(), nil
}
