# The admin front door as the family checks reach it (sourced): the installation's
# site on the node's loopback, checked against the node's own CA, and the operator's
# session in a cookie jar.

host=vpn-e2e.example.test
jar=$(mktemp)
trap 'rm -f "$jar"' EXIT

# request METHOD PATH [CURL ARGS...]: "STATUS REDIRECT" of a request to the site.
request() {
  local method=$1 path=$2
  shift 2
  curl -sS -o /dev/null -w '%{http_code} %{redirect_url}' -X "$method" --resolve "$host:443:127.0.0.1" \
    --cacert /etc/ssl/brenlo-admin/ca.crt "$@" "https://$host$path" 2>&1
}

# status METHOD PATH [CURL ARGS...]: the status alone.
status() { request "$@" | cut -d' ' -f1; }

# operator_login: the status of the answers' panel user's login; the cookie lands in the jar.
operator_login() {
  status POST /auth/api/login -H 'Content-Type: application/json' \
    --data '{"username":"operator","password":"Op-e2e-Secret-41"}' -c "$jar"
}
