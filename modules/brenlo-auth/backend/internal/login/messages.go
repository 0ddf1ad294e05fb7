package login

import (
	"net/http"
	"strings"
)

// outcome is the result of a login attempt that did not succeed; its code travels
// in the page address after a form post, its text is shown to the operator.
type outcome struct {
	code   string
	status int
	text   string
}

var outcomes = []outcome{
	{"missing", http.StatusBadRequest, "Введите имя пользователя и пароль."},
	{"invalid", http.StatusUnauthorized, "Неверное имя пользователя или пароль."},
	{"limited", http.StatusTooManyRequests, "Слишком много неудачных попыток входа. Подождите несколько минут и попробуйте снова."},
	{"group", http.StatusForbidden, "Вход запрещён: пользователь не входит в группу {group}. Добавьте его в группу (usermod -aG {group} <имя>) и войдите снова."},
	{"unavailable", http.StatusServiceUnavailable, "Не удалось проверить пароль: служба входа недоступна. Посмотрите журнал службы: journalctl -u brenlo-auth."},
}

// loggedOutText is shown after a logout.
const loggedOutText = "Вы вышли из системы."

func findOutcome(code string) (outcome, bool) {
	for _, o := range outcomes {
		if o.code == code {
			return o, true
		}
	}
	return outcome{}, false
}

func (o outcome) message(group string) string {
	return strings.ReplaceAll(o.text, "{group}", group)
}
