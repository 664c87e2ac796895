#!/bin/bash
# Scale-out on one machine: nginx with deploy/nginx.conf in front of two `docextract --serve`
# replicas on loopback (different ports, different base folders) and a fake provider that
# answers after 2 s. Two rounds: 600 extractions at once (every one must be answered 200 with
# the API's JSON, none with an HTML page of nginx's), then 200 extractions 50 at a time with one
# replica killed (SIGKILL) half-way. Reports for each round the replies by status, how the
# requests spread over the replicas, what nginx's error log says, and the total time.
#
#   bash bench/scale_out.sh [BUILD_DIR]
#
# BUILD_DIR (default build-bench) holds docextract and bench/scale_out_load:
#   cmake --build build-bench --target docextract scale_out_load
# nginx runs in the foreground with a private prefix and configuration in a temporary folder
# (Debian's nginx is installed when missing; its system service is not used). Run it inside a
# private network namespace when other programs may use the ports 18080, 15101 and 15102.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
program=$build/docextract
load=$build/bench/scale_out_load
burst=600
total=200
concurrency=50
provider_delay=2
front_port=18080
replica_ports=(15101 15102)

for file in "$program" "$load"; do
  [[ -x $file ]] || { echo "missing $file: build docextract and scale_out_load first" >&2; exit 1; }
done
if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]]; then
  install_nginx() { DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx >/dev/null; }
  install_nginx || { apt-get update >/dev/null && install_nginx; } || {
    echo "nginx is missing and could not be installed: apt-get install nginx (outside a private network namespace)" >&2
    exit 1
  }
fi
nginx=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for_port() {
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# The provider: its port on its first line; it ends when its input does.
mkfifo "$work/provider_in"
"$load" provider "$provider_delay" <"$work/provider_in" >"$work/provider_port" &
pids+=($!)
exec 4>"$work/provider_in"
for _ in $(seq 1 100); do [[ -s $work/provider_port ]] && break; sleep 0.05; done
provider_port=$(head -n1 "$work/provider_port")

replica_pids=()
for i in 0 1; do
  base=$work/replica$i
  mkdir -p "$base"
  printf '{"ai_provider": "openai", "ai_api_key": "bench-key", "ai_endpoint": "http://127.0.0.1:%s/v1"}' \
    "$provider_port" >"$base/ai_settings.json"
  "$program" --serve --host 127.0.0.1 --port "${replica_ports[$i]}" --base-dir "$base" \
    --trusted-proxy 127.0.0.1 \
    </dev/null 2>"$work/replica$i.log" &
  replica_pids+=($!)
  pids+=($!)
done
for port in "${replica_ports[@]}"; do wait_for_port "$port"; done

# deploy/nginx.conf as shipped, pointed at these replicas and this port.
mkdir -p "$work/nginx/logs"
sed -e "/^ *server 127\.0\.0\.1:500[0-9]/d" \
  -e "s/^\( *least_conn;\)/\1\n    server 127.0.0.1:${replica_ports[0]} max_fails=5 fail_timeout=10s;\n    server 127.0.0.1:${replica_ports[1]} max_fails=5 fail_timeout=10s;/" \
  -e "s/listen 5000;/listen 127.0.0.1:$front_port;/" -e "/listen \[::\]:5000;/d" \
  -e "\#access_log /var/log/nginx/#d" \
  "$root/deploy/nginx.conf" >"$work/nginx/docextract.conf"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
# Two connections for each request in flight (the client's and the replica's) and the kept
# ones: 600 at once need more than 1200 (docs/deploy.md).
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
http {
  log_format upstreams '\$status \$upstream_addr \$upstream_status';
  access_log $work/nginx/logs/access.log upstreams;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/nginx/docextract.conf;
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_for_port "$front_port"

# Lines of the logs so far, so that each round reports only its own.
marks() {
  for file in "$work/replica0.log" "$work/replica1.log" "$work/nginx/logs/access.log" \
    "$work/nginx/logs/error.log"; do
    if [[ -f $file ]]; then wc -l <"$file"; else echo 0; fi
  done
}
# What the replicas and nginx logged since the marks given.
report() {
  local from=("$@")
  echo "answered by each replica (its access log):"
  for i in 0 1; do
    state=running
    kill -0 "${replica_pids[$i]}" 2>/dev/null || state=killed
    echo "  replica $i (${replica_ports[$i]}, $state):" \
      "$(tail -n "+$((from[i] + 1))" "$work/replica$i.log" | grep -c ' POST /api/extract_company 200 ' || true)"
  done
  local nginx_log
  nginx_log=$(tail -n "+$((from[2] + 1))" "$work/nginx/logs/access.log")
  echo "nginx: requests passed to a second replica after the first failed:" \
    "$(grep -c ', ' <<<"$nginx_log" || true)"
  echo "nginx: replies by status: $(awk 'NF {print $1}' <<<"$nginx_log" | sort | uniq -c | awk '{printf "%s=%s ", $2, $1}')"
  # What nginx complained of (connections it dropped, replicas it could not reach), by kind.
  tail -n "+$((from[3] + 1))" "$work/nginx/logs/error.log" |
    sed -n 's/^[^[]*\[\([a-z]*\)\] [0-9#]*: \(\*[0-9]* \)\{0,1\}\([^,(]*\).*/\1: \3/p' |
    sort | uniq -c | sed 's/^ */nginx: error log: /'
}

echo "nginx on 127.0.0.1:$front_port (least_conn), replicas on ${replica_ports[*]}," \
  "provider answers after ${provider_delay} s"
status=0

echo
echo "round 1: $burst extractions at once"
mapfile -t from < <(marks)
"$load" send "$front_port" "$burst" "$burst" 0 || status=$?
report "${from[@]}"

echo
echo "round 2: $total extractions, $concurrency at a time, replica 0 killed half-way"
mapfile -t from < <(marks)
"$load" send "$front_port" "$total" "$concurrency" "${replica_pids[0]}" || status=$?
report "${from[@]}"
exit "$status"
