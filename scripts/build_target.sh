# Sourced by the scripts that build before they run: defines build, which needs $root, the checkout.
# build TARGET: configures build/ and builds TARGET in it, saying so on standard error, with how
# far it has come (the build's own percentage, on one line rewritten on a terminal) and how long
# it took; on failure, the build's messages.
build() {
  local target=$1 log t0=$SECONDS percent last="" said=-1
  log=$(mktemp "${TMPDIR:-/tmp}/gridtally-build-XXXXXX")
  echo "$(basename "$0"): building $target in $root/build (the first build takes longest)" >&2
  if ! cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DGRIDTALLY_TESTS=OFF >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  local status=0
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    percent=$(printf '%s\n' "$line" | sed -n 's/^\[ *\([0-9]*\)%\].*/\1/p')
    if [ -n "$percent" ] && [ "$percent" != "$last" ]; then
      last=$percent
      if [ -t 2 ]; then
        printf '\r  %s: %s %%' "$target" "$percent" >&2
      elif [ $((percent / 25)) -gt "$said" ]; then # off a terminal, a line each quarter
        said=$((percent / 25))
        echo "  $target: $percent %" >&2
      fi
    fi
  done < <(cmake --build "$root/build" --target "$target" -j "$(nproc)" 2>&1 || echo "build-failed $?")
  [ -t 2 ] && [ -n "$last" ] && echo >&2
  if grep -q '^build-failed ' "$log"; then
    status=1
    cat "$log" >&2
  else
    echo "  $target: built in $((SECONDS - t0)) s" >&2
  fi
  rm -f "$log"
  return $status
}
