package pam

import (
	"errors"
	"strings"
	"testing"
)

// Input that PAM must never see is refused before the PAM stack is asked (so this
// test builds the cgo binding without authenticating anything on the machine).
func TestCheckPasswordRefusesUnusableInput(t *testing.T) {
	cases := []struct {
		name, service, user, password string
	}{
		{"empty user", "brenlo-auth", "", "secret"},
		{"empty password", "brenlo-auth", "admin", ""},
		{"NUL in password", "brenlo-auth", "admin", "sec\x00ret"},
		{"NUL in user", "brenlo-auth", "ad\x00min", "secret"},
		{"overlong password", "brenlo-auth", "admin", strings.Repeat("p", MaxPasswordLength+1)},
		{"no service", "", "admin", "secret"},
	}
	for _, tc := range cases {
		if err := (Checker{Service: tc.service}).CheckPassword(tc.user, tc.password); !errors.Is(err, ErrInput) {
			t.Errorf("%s: %v, want ErrInput", tc.name, err)
		}
	}
}

func TestErrorRefused(t *testing.T) {
	refused := []int{int(codeAuthErr), int(codeUserUnknown), int(codeAcctExpired)}
	for _, code := range refused {
		if !(&Error{Code: code}).Refused() {
			t.Errorf("code %d is not a refusal", code)
		}
	}
	for _, code := range []int{int(codeSystemErr), int(codeBufErr), int(codeConvErr)} {
		if (&Error{Code: code}).Refused() {
			t.Errorf("code %d (a broken setup) counted as a refusal", code)
		}
	}
}
