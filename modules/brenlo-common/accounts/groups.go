// Package accounts answers questions about the node's operating-system accounts.
package accounts

import (
	"errors"
	"fmt"
	"os/user"
)

// Membership tells whether a user belongs to a group.
type Membership interface {
	IsMember(userName, group string) (bool, error)
}

// System asks the node's account databases (through NSS when built with cgo).
type System struct{}

// IsMember is true when group is the user's primary group or one of its
// supplementary groups. An unknown user is no member; an unknown group is an error,
// since it means the node is not set up.
func (System) IsMember(userName, group string) (bool, error) {
	g, err := user.LookupGroup(group)
	if err != nil {
		return false, fmt.Errorf("accounts: group %q: %w", group, err)
	}
	u, err := user.Lookup(userName)
	if err != nil {
		var unknown user.UnknownUserError
		if errors.As(err, &unknown) {
			return false, nil
		}
		return false, fmt.Errorf("accounts: user %q: %w", userName, err)
	}
	if u.Gid == g.Gid {
		return true, nil
	}
	ids, err := u.GroupIds()
	if err != nil {
		return false, fmt.Errorf("accounts: groups of %q: %w", userName, err)
	}
	for _, id := range ids {
		if id == g.Gid {
			return true, nil
		}
	}
	return false, nil
}
