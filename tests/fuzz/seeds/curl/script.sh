# https://example.test/issues/68 doesn't matter
curl -X POST 'http://127.0.0.1:8080/api?q=a%20b&x' \
  -H 'Content-Type: application/json' -H ':x' \
  --json '{"a":1}' -u user:pw -A ' agent ' -b 'c=1' -e ref --oauth2-bearer tok
curl http://second.test -H 'X-Later: 1'; curl third.test && echo done
