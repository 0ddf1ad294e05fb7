package accounts

import "testing"

// Reads the build machine's account databases (read only): root and its group
// exist on every system the modules are built on.
func TestSystemIsMember(t *testing.T) {
	cases := []struct {
		user, group string
		want        bool
		wantErr     bool
	}{
		{"root", "root", true, false},
		{"brenlo-no-such-user", "root", false, false},
		{"root", "brenlo-no-such-group", false, true},
	}
	for _, tc := range cases {
		got, err := System{}.IsMember(tc.user, tc.group)
		if got != tc.want || (err != nil) != tc.wantErr {
			t.Errorf("IsMember(%q, %q) = %v, %v; want %v, error %v", tc.user, tc.group, got, err, tc.want, tc.wantErr)
		}
	}
}
