package fwconf

import (
	"reflect"
	"strings"
	"testing"
)

func TestParseLine(t *testing.T) {
	cases := []struct {
		line   string
		name   string
		values []string
		list   bool
		err    string
	}{
		{line: ""},
		{line: "   \t"},
		{line: "  # comment with $(reboot)"},
		{line: `WAN_IF="eth0"`, name: "WAN_IF", values: []string{"eth0"}},
		{line: `  A = 1`, err: "expected NAME=value"},
		{line: `A=plain-1.2.3.4/24`, name: "A", values: []string{"plain-1.2.3.4/24"}},
		{line: `A=`, name: "A", values: []string{""}},
		{line: `A='$(x) "y" \z'`, name: "A", values: []string{`$(x) "y" \z`}},
		{line: `A="a \"b\" \$(c) \` + "`d\\` \\\\ \\n" + `"`, name: "A", values: []string{"a \"b\" $(c) `d` \\ \\n"}},
		{line: `A="tab	inside"   `, name: "A", values: []string{"tab\tinside"}},
		{line: `L=("a" 'b c' d )`, name: "L", values: []string{"a", "b c", "d"}, list: true},
		{line: `L=()`, name: "L", values: []string{}, list: true},
		{line: `L=(  )  `, name: "L", values: []string{}, list: true},
		{line: `A=$(touch /tmp/pwned)`, err: "unquoted value"},
		{line: "A=`id`", err: "unquoted value"},
		{line: `A="$(id)"`, err: "unescaped $"},
		{line: `A="${HOME}"`, err: "unescaped $"},
		{line: "A=\"x`id`\"", err: "unescaped $"},
		{line: `A="open`, err: "unterminated double quote"},
		{line: `A='open`, err: "unterminated single quote"},
		{line: `A="x\`, err: "line continuation"},
		{line: `A=x\`, err: "line continuation"},
		{line: `A=x y`, err: "unexpected text after the value"},
		{line: `A="x"y`, err: "unexpected text after the value"},
		{line: `A=x"y"`, err: "unexpected text after the value"},
		{line: `A=x; reboot`, err: "unquoted value"},
		{line: `A="x" # note`, err: "unexpected text after the value"},
		{line: `A=x)`, err: "unexpected text after the value"},
		{line: `L=("a" "b"`, err: "unterminated list"},
		{line: `L=("a") x`, err: "unexpected text after the list"},
		{line: `L=("a"`, err: "unterminated list"},
		{line: "A=\"x\ry\"", err: "control character"},
		{line: "A=\"x\x00\"", err: "control character"},
		{line: `export A=1`, err: "expected NAME=value"},
		{line: `1A=1`, err: "expected NAME=value"},
		{line: `A[0]=1`, err: "expected NAME=value"},
		{line: `reboot`, err: "expected NAME=value"},
	}
	for _, tc := range cases {
		a, err := parseLine(tc.line)
		if tc.err != "" {
			if err == nil || !strings.Contains(err.Error(), tc.err) {
				t.Errorf("%q: error %v, want one with %q", tc.line, err, tc.err)
			}
			continue
		}
		if err != nil {
			t.Errorf("%q: %v", tc.line, err)
			continue
		}
		if tc.name == "" {
			if a != nil {
				t.Errorf("%q: got %+v, want nothing", tc.line, a)
			}
			continue
		}
		if a == nil || a.name != tc.name || a.list != tc.list || !reflect.DeepEqual(a.values, tc.values) {
			t.Errorf("%q: got %+v, want %s %q list=%v", tc.line, a, tc.name, tc.values, tc.list)
		}
	}
}

func TestQuoteReadsBack(t *testing.T) {
	values := []string{"", "plain", `$(touch /tmp/pwned)`, "`id`", `"quoted"`, `back\slash\`, `\$ \" \\`, "tab\there", "юникод|текст", "' single"}
	for _, v := range values {
		q, err := quote(v)
		if err != nil {
			t.Fatalf("%q: %v", v, err)
		}
		a, err := parseLine("A=" + q)
		if err != nil || a.values[0] != v {
			t.Errorf("%q written as %s reads back as %+v, %v", v, q, a, err)
		}
	}
	for _, v := range []string{"line\nbreak", "cr\r", "nul\x00", "del\x7f"} {
		if _, err := quote(v); err == nil {
			t.Errorf("%q was quoted; a value with a control character cannot stay on its line", v)
		}
	}
}
