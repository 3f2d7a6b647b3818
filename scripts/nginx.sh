# nginx as our scripts start it (the demo, the benchmarks): from a folder of its own, in the
# foreground, every file it writes kept in that folder.
# nginx_head FOLDER: prints the head of its configuration, up to and including "http {" and the
# types; the caller adds its servers and the closing brace.
nginx_head() {
  local dir=$1
  cat <<EOF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    types { application/json json; text/html html; }
    default_type application/octet-stream;
EOF
}
