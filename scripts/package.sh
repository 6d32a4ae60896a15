#!/usr/bin/env bash
# Builds the release and packs the Linux bundle vellumtide-<version>-linux-x86_64.tar.gz: one
# folder vellumtide-<version>/ that runs from wherever it is unpacked and installs itself per user.
# With --deb it makes the Debian package vellumtide_<version>_amd64.deb instead.
#
#   scripts/package.sh [--deb] [--build-dir DIR] [--version V] [--with-harness] [--out DIR]
#
# --deb             the Debian package (programs under /usr/lib/vellumtide, /usr/bin/vellumtide)
# --build-dir DIR   take the built program from DIR and build nothing (default: build the release
#                   preset and take build/release, without its debugging information)
# --version V       the version (default: the project's version in CMakeLists.txt)
# --with-harness    put DIR/vellumtide-harness in the bundle too (for tests only)
# --out DIR         where the tarball or package goes (default: the current folder)
#
# The same inputs give the same bytes: entries sorted, owned by 0:0, every time set to the last
# commit's. The bundle's or package's path is the last line printed.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
die() {
    printf 'package.sh: %s\n' "$*" >&2
    exit 1
}

build_dir=""
version=""
with_harness=0
deb=0
out_dir=$PWD
while (($#)); do
    case "$1" in
    --build-dir | --version | --out)
        (($# >= 2)) || die "$1 needs a value"
        case "$1" in
        --build-dir) build_dir=$2 ;;
        --version) version=$2 ;;
        --out) out_dir=$2 ;;
        esac
        shift 2
        ;;
    --with-harness)
        with_harness=1
        shift
        ;;
    --deb)
        deb=1
        shift
        ;;
    -h | --help)
        sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) die "unknown option: $1" ;;
    esac
done

if [[ -z $version ]]; then
    version=$(sed -n 's/^project(vellumtide VERSION \([^ )]*\).*/\1/p' "$source_dir/CMakeLists.txt")
    [[ -n $version ]] || die "no version in $source_dir/CMakeLists.txt: give --version"
fi
# The version names files and folders, here and in the installation.
[[ $version =~ ^[0-9A-Za-z][0-9A-Za-z.+_-]*$ ]] ||
    die "the version must be letters, digits and . + _ - only: $version"

strip_debug=0
if [[ -z $build_dir ]]; then
    (
        cd "$source_dir"
        cmake --preset release >/dev/null
        cmake --build --preset release --target vellumtide vellumtide_webext
    ) >&2
    build_dir=$source_dir/build/release
    # Users download the program without its debugging information, most of its size.
    strip_debug=1
fi
[[ -d $build_dir ]] || die "no build folder at $build_dir"
build_dir=$(cd "$build_dir" && pwd -P)

program=$build_dir/vellumtide
bridge=$build_dir/webext/libvellumtide-bridge.so
harness=$build_dir/vellumtide-harness
[[ -x $program ]] || die "$program is missing: build the target vellumtide"
[[ -f $bridge ]] || die "$bridge is missing: build the target vellumtide_webext"
if ((with_harness)); then
    [[ -x $harness ]] || die "$harness is missing: build the target vellumtide-harness"
fi

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd -P)

# Every time in the tarball: the last commit's, so that two runs agree.
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
    stamp=$SOURCE_DATE_EPOCH
elif ! stamp=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) || [[ -z $stamp ]]; then
    die "not a git checkout: set SOURCE_DATE_EPOCH to the time the bundle should carry"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ((deb)); then
    # shellcheck source=scripts/package-deb.sh
    source "$source_dir/scripts/package-deb.sh"
    make_deb
    exit 0
fi
top=vellumtide-$version
stage=$work/$top
id=app.tembrix.vellumtide
bundle_data=$source_dir/data/bundle

mkdir -p "$stage/webext"
install -m 0755 "$program" "$stage/vellumtide"
install -m 0755 "$bridge" "$stage/webext/libvellumtide-bridge.so"
((with_harness)) && install -m 0755 "$harness" "$stage/vellumtide-harness"
if ((strip_debug)); then
    strip --strip-debug "$stage/vellumtide" "$stage/webext/libvellumtide-bridge.so"
fi
install -m 0644 "$source_dir/data/icons/vellumtide.svg" "$stage/$id.svg"
install -m 0644 "$bundle_data/$id.desktop" "$stage/$id.desktop"
sed "s/@VERSION@/$version/g" "$bundle_data/README" >"$stage/README"
sed "s/@VERSION@/$version/g" "$bundle_data/install" >"$stage/install"
chmod 0644 "$stage/README"
chmod 0755 "$stage/install" "$stage" "$stage/webext"

name=$top-linux-x86_64.tar.gz
partial=$out_dir/.$name.$$
trap 'rm -rf "$work" "$partial"' EXIT
tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$stamp" \
    -C "$work" -cf - "$top" | gzip -n >"$partial"
chmod 0644 "$partial"
mv -f "$partial" "$out_dir/$name"
echo "$out_dir/$name"
