# Assertions of the shell tests, printed as "ok - ..." / "not ok - ..." lines
# (sourced). pass_count and fail_count add them up.

pass_count=0
fail_count=0

ok() {
  pass_count=$((pass_count + 1))
  printf 'ok - %s\n' "$1"
}

not_ok() {
  fail_count=$((fail_count + 1))
  printf 'not ok - %s\n' "$1"
  shift
  local line
  for line in "$@"; do
    printf '    %s\n' "$line"
  done
}

expect_eq() {
  local desc="$1" want="$2" got="$3"
  if [[ "$want" == "$got" ]]; then
    ok "$desc"
  else
    not_ok "$desc" "want: $(printf '%q' "$want")" "got:  $(printf '%q' "$got")"
  fi
}

expect_contains() {
  local desc="$1" needle="$2" hay="$3"
  if [[ "$hay" == *"$needle"* ]]; then
    ok "$desc"
  else
    not_ok "$desc" "missing: $needle" "in: $(printf '%q' "$hay")"
  fi
}

expect_not_contains() {
  local desc="$1" needle="$2" hay="$3"
  if [[ "$hay" != *"$needle"* ]]; then
    ok "$desc"
  else
    not_ok "$desc" "unexpected: $needle" "in: $(printf '%q' "$hay")"
  fi
}

# expect_cmd DESC CMD...: the command must succeed.
expect_cmd() {
  local desc="$1"
  shift
  if "$@" >/dev/null 2>&1; then
    ok "$desc"
  else
    not_ok "$desc" "command failed: $*"
  fi
}

# expect_no_cmd DESC CMD...: the command must fail.
expect_no_cmd() {
  local desc="$1"
  shift
  if "$@" >/dev/null 2>&1; then
    not_ok "$desc" "command succeeded: $*"
  else
    ok "$desc"
  fi
}
