#!/usr/bin/env bash
# What cmake --install puts where, into a prefix chosen only at install time: the man pages where
# man finds them, the completion where bash-completion loads it, and a matvec.pc that names this
# prefix and the library and header that are really there.
# usage: check_install.sh BUILD_DIR PROJECT_VERSION
set -uo pipefail
build=$1
version=$2
failures=0
fail()
{
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

for file in bin/gridtally bin/gridtally-sweep include/matvec.hpp share/man/man1/gridtally.1 \
    share/man/man1/gridtally-sweep.1 share/man/man3/matvec.3 \
    share/bash-completion/completions/gridtally-sweep share/bash-completion/completions/gridtally; do
    [[ -s $prefix/$file ]] || fail "not installed: $file"
done

# man finds each page by name under the prefix.
for page in 1:gridtally 1:gridtally-sweep 3:matvec; do
    found=$(MANPATH=$prefix/share/man man -w "${page%%:*}" "${page#*:}" 2>&1)
    [[ $found == "$prefix/share/man/man${page%%:*}/${page#*:}.${page%%:*}"* ]] ||
        fail "man -w ${page%%:*} ${page#*:} found '$found'"
done

# The completion, sourced from where it was installed, registers both commands.
for command in gridtally-sweep gridtally; do
    bash -c 'source "$1" && complete -p "$2"' sh "$prefix/share/bash-completion/completions/$command" "$command" \
        >/dev/null 2>&1 || fail "the installed completion $command does not register $command"
done

# matvec.pc: found through PKG_CONFIG_PATH, well formed, this version, this prefix.
pc_dir=$(dirname "$(find "$prefix" -name matvec.pc -path '*/pkgconfig/*' | head -n 1)")
[[ $pc_dir == "$prefix"/lib*/pkgconfig ]] || fail "matvec.pc not installed under lib/pkgconfig: '$pc_dir'"
export PKG_CONFIG_PATH=$pc_dir
export PKG_CONFIG_LIBDIR=$pc_dir # this prefix's matvec, never another one on the machine
pkg-config --validate matvec || fail "pkg-config --validate matvec"
[[ $(pkg-config --modversion matvec) == "$version" ]] || fail "version: '$(pkg-config --modversion matvec)', not $version"
[[ $(pkg-config --variable=prefix matvec) == "$prefix" ]] || fail "prefix: '$(pkg-config --variable=prefix matvec)'"
includedir=$(pkg-config --variable=includedir matvec)
libdir=$(pkg-config --variable=libdir matvec)
[[ -f $includedir/matvec.hpp ]] || fail "includedir '$includedir' holds no matvec.hpp"
[[ -f $libdir/libmatvec.a ]] || fail "libdir '$libdir' holds no libmatvec.a"
# As a build uses them, split into words (pkgconf ends them with a space).
read -ra cflags < <(pkg-config --cflags matvec)
read -ra libs < <(pkg-config --libs matvec)
[[ ${cflags[*]} == "-I$includedir" ]] || fail "cflags: '${cflags[*]}'"
[[ ${libs[*]} == "-L$libdir -lmatvec" ]] || fail "libs: '${libs[*]}'"

((failures == 0)) || { echo "$failures install checks failed"; exit 1; }
echo "install: every check passed"
