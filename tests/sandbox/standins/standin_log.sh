# Recording of the sandbox's stand-in commands (sourced by each of them).

# record_call TOOL ARGS...: one line per call in /var/log/sandbox/TOOL.log.
record_call() {
  local tool="$1"
  shift
  mkdir -p /var/log/sandbox
  printf '%s %s %s\n' "$(date +%Y-%m-%dT%H:%M:%S)" "$tool" "$*" >>"/var/log/sandbox/$tool.log"
}
