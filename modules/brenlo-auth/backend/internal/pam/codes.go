package pam

// #include <security/pam_appl.h>
import "C"

// PAM status codes the tests name (test files cannot use cgo).
const (
	codeAuthErr     = C.PAM_AUTH_ERR
	codeUserUnknown = C.PAM_USER_UNKNOWN
	codeAcctExpired = C.PAM_ACCT_EXPIRED
	codeSystemErr   = C.PAM_SYSTEM_ERR
	codeBufErr      = C.PAM_BUF_ERR
	codeConvErr     = C.PAM_CONV_ERR
)
