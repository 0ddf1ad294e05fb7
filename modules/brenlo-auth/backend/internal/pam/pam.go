// Package pam checks a user name and password with the node's PAM stack (the
// same accounts and password rules as a console login).
package pam

/*
#cgo LDFLAGS: -lpam
#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>

// Answers every hidden prompt with the password in appdata; informational
// messages need no answer; any other prompt fails the conversation.
static int brenlo_conv(int n, const struct pam_message **msg, struct pam_response **resp, void *appdata) {
	if (n <= 0 || n > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
	struct pam_response *r = calloc((size_t)n, sizeof *r);
	if (r == NULL) return PAM_BUF_ERR;
	for (int i = 0; i < n; i++) {
		switch (msg[i]->msg_style) {
		case PAM_PROMPT_ECHO_OFF:
			r[i].resp = strdup((const char *)appdata);
			if (r[i].resp == NULL) goto fail;
			break;
		case PAM_ERROR_MSG:
		case PAM_TEXT_INFO:
			break;
		default:
			goto fail;
		}
	}
	*resp = r;
	return PAM_SUCCESS;
fail:
	for (int i = 0; i < n; i++) {
		if (r[i].resp != NULL) {
			explicit_bzero(r[i].resp, strlen(r[i].resp));
			free(r[i].resp);
		}
	}
	free(r);
	return PAM_CONV_ERR;
}

// Authenticates and then checks the account (expiry, locks); returns the first
// failing PAM status.
static int brenlo_check(const char *service, const char *user, char *password) {
	struct pam_conv conv = { brenlo_conv, password };
	pam_handle_t *h = NULL;
	int rc = pam_start(service, user, &conv, &h);
	if (rc != PAM_SUCCESS) return rc;
	rc = pam_authenticate(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
	if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
	pam_end(h, rc);
	return rc;
}

static void brenlo_wipe(char *s) {
	explicit_bzero(s, strlen(s));
}
*/
import "C"

import (
	"errors"
	"fmt"
	"strings"
	"sync"
	"unsafe"
)

// MaxPasswordLength bounds what is handed to PAM.
const MaxPasswordLength = 512

// Error is a refusal or failure reported by PAM.
type Error struct {
	Code int
	Text string
}

func (e *Error) Error() string { return fmt.Sprintf("pam: %s (%d)", e.Text, e.Code) }

// Refused tells a wrong user, password or unusable account apart from a broken
// PAM setup.
func (e *Error) Refused() bool {
	switch C.int(e.Code) {
	case C.PAM_AUTH_ERR, C.PAM_USER_UNKNOWN, C.PAM_MAXTRIES, C.PAM_CRED_INSUFFICIENT,
		C.PAM_ACCT_EXPIRED, C.PAM_NEW_AUTHTOK_REQD, C.PAM_PERM_DENIED, C.PAM_AUTHTOK_EXPIRED:
		return true
	}
	return false
}

// ErrInput is a user name or password that is never handed to PAM.
var ErrInput = errors.New("pam: empty or unusable user name or password")

// Checker checks passwords against one PAM service (its file in /etc/pam.d, or
// "other" when that file is missing).
type Checker struct {
	Service string
}

// PAM modules are not all safe to run concurrently (crypt, tally files): one
// check at a time.
var serial sync.Mutex

// CheckPassword returns nil when PAM accepts the password and the account.
func (c Checker) CheckPassword(user, password string) error {
	if user == "" || password == "" || len(password) > MaxPasswordLength ||
		strings.IndexByte(user, 0) >= 0 || strings.IndexByte(password, 0) >= 0 || c.Service == "" {
		return ErrInput
	}
	cService, cUser, cPassword := C.CString(c.Service), C.CString(user), C.CString(password)
	defer C.free(unsafe.Pointer(cService))
	defer C.free(unsafe.Pointer(cUser))
	defer func() {
		C.brenlo_wipe(cPassword)
		C.free(unsafe.Pointer(cPassword))
	}()

	serial.Lock()
	rc := C.brenlo_check(cService, cUser, cPassword)
	serial.Unlock()
	if rc == C.PAM_SUCCESS {
		return nil
	}
	return &Error{Code: int(rc), Text: C.GoString(C.pam_strerror(nil, rc))}
}
