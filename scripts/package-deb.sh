# shellcheck shell=bash disable=SC2154 # the variables come from scripts/package.sh
# The Debian package, for scripts/package.sh --deb (sourced there, which has set source_dir,
# build_dir, version, out_dir, stamp, work, program, bridge and strip_debug).
#
#   /usr/bin/vellumtide -> ../lib/vellumtide/vellumtide
#   /usr/lib/vellumtide/                      the program, webext/ and system-package
#   /usr/share/applications/                  the desktop entry, handler of vellumtide: links
#   /usr/share/icons/hicolor/*/apps/          the icon: the SVG and PNGs drawn from it
#   /usr/share/metainfo/                      the AppStream metadata
#   /usr/share/man/man1/vellumtide.1.gz       the manual page
#   /usr/share/doc/vellumtide/                copyright and changelog.gz
#
# system-package tells the program that the package manager owns it, so it never installs updates
# itself and its launchers name /usr/bin/vellumtide (its one line).

# The PNG sizes desktops and software centres ask for.
deb_icon_sizes=(16 22 24 32 48 64 128 256 512)

# Lines of the control file's Depends: what dpkg-shlibdeps reads from the programs' libraries.
deb_shlib_depends() {
    local scratch=$work/shlibdeps
    mkdir -p "$scratch/debian"
    : >"$scratch/debian/control"
    # It would have the files in a package's build tree: the note that they are not is no fault.
    (cd "$scratch" && dpkg-shlibdeps -O "$@" 2> >(grep -v 'should already be installed' >&2)) |
        sed -n 's/^shlibs:Depends=//p'
}

make_deb() {
    command -v rsvg-convert >/dev/null || die "rsvg-convert is missing (Debian: librsvg2-bin)"
    command -v dpkg-shlibdeps >/dev/null || die "dpkg-shlibdeps is missing (Debian: dpkg-dev)"
    # A native Debian version: starts with a digit, no revision.
    [[ $version =~ ^[0-9][0-9A-Za-z.+~]*$ ]] ||
        die "a Debian version must start with a digit and hold letters, digits and . + ~ only: $version"

    local root=$work/root id=app.tembrix.vellumtide deb_data=$source_dir/data/deb
    local lib=$root/usr/lib/vellumtide share=$root/usr/share
    umask 022
    mkdir -p "$lib/webext" "$root/usr/bin" "$share/applications" "$share/metainfo" \
        "$share/man/man1" "$share/doc/vellumtide" "$share/icons/hicolor/scalable/apps"

    install -m 0755 "$program" "$lib/vellumtide"
    install -m 0644 "$bridge" "$lib/webext/libvellumtide-bridge.so"
    install -m 0644 "$deb_data/system-package" "$lib/system-package"
    # Debian installs programs without their symbols (those go to a separate debug package).
    strip --remove-section=.comment --remove-section=.note --strip-unneeded \
        "$lib/vellumtide" "$lib/webext/libvellumtide-bridge.so"
    ln -s ../lib/vellumtide/vellumtide "$root/usr/bin/vellumtide"

    install -m 0644 "$source_dir/data/bundle/$id.desktop" "$share/applications/$id.desktop"
    install -m 0644 "$source_dir/data/icons/vellumtide.svg" \
        "$share/icons/hicolor/scalable/apps/$id.svg"
    local size
    for size in "${deb_icon_sizes[@]}"; do
        mkdir -p "$share/icons/hicolor/${size}x${size}/apps"
        rsvg-convert --width "$size" --height "$size" --format png \
            --output "$share/icons/hicolor/${size}x${size}/apps/$id.png" \
            "$source_dir/data/icons/vellumtide.svg"
    done

    local day rfc_date
    day=$(date -u -d "@$stamp" +%F)
    rfc_date=$(LC_ALL=C date -u -R -d "@$stamp")
    sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$day/g" "$deb_data/$id.metainfo.xml.in" \
        >"$share/metainfo/$id.metainfo.xml"
    sed "s/@VERSION@/$version/g" "$deb_data/vellumtide.1" | gzip -9n >"$share/man/man1/vellumtide.1.gz"
    install -m 0644 "$deb_data/copyright" "$share/doc/vellumtide/copyright"
    sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$rfc_date/g" "$deb_data/changelog.in" |
        gzip -9n >"$share/doc/vellumtide/changelog.gz"
    find "$root" -type f -exec chmod go-w {} +

    local depends
    depends=$(deb_shlib_depends "$lib/vellumtide" "$lib/webext/libvellumtide-bridge.so")
    [[ -n $depends ]] || die "dpkg-shlibdeps found no libraries for $program"
    mkdir -p "$root/DEBIAN"
    # Installed-Size as dpkg-gencontrol counts it: KiB of every file and link, rounded up.
    local installed
    installed=$(find "$root/usr" \( -type f -o -type l \) -printf '%s\n' |
        awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
    {
        echo "Package: vellumtide"
        echo "Version: $version"
        echo "Architecture: amd64"
        echo "Maintainer: Vellumtide maintainers <maintainers@vellumtide.app>"
        echo "Installed-Size: $installed"
        # Libraries opened on first use, which dpkg-shlibdeps cannot see: libcurl at the first
        # request (CURLOPT_PROTOCOLS_STR: 7.85), OpenSSL, libarchive, PipeWire, Avahi and
        # gtk-layer-shell when a feature first needs them.
        echo "Depends: $depends, libssl3, libarchive13, libpipewire-0.3-0, libavahi-client3," \
             "libavahi-common3, libgtk-layer-shell0, libcurl4 (>= 7.85.0)"
        # The phone link is advertised through Avahi, web pages run in bubblewrap's sandbox, and
        # notices need a notification service.
        echo "Recommends: avahi-daemon, bubblewrap, notification-daemon"
        echo "Section: utils"
        echo "Priority: optional"
        echo "Homepage: https://vellumtide.app"
        echo "Description: desktop host of the Vellumtide web app"
        echo " Vellumtide desktop shows the Vellumtide web app (sleep, training, food, study,"
        echo " money, projects and people in one app, with an assistant) in a window of its"
        echo " own, and gives it what a browser page cannot have: folders the user lets it"
        echo " into, a local language model, a link to the user's phone over the home"
        echo " network, an endpoint for AI agents on this computer, and a quick-add box on a"
        echo " global shortcut."
    } >"$root/DEBIAN/control"
    (cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
    chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

    # Every time the last commit's; dpkg-deb sorts the entries, owns them by root and dates the
    # archive's members with SOURCE_DATE_EPOCH.
    find "$root" -exec touch -h -d "@$stamp" {} +
    local name=vellumtide_${version}_amd64.deb
    partial=$out_dir/.$name.$$
    trap 'rm -rf "$work" "$partial"' EXIT
    # What users download is packed tightest; a package of a given build folder (tests, CI) is
    # packed fast: xz -6 takes minutes over the unoptimised test builds, -1 seconds.
    local level=1
    ((strip_debug)) && level=6
    SOURCE_DATE_EPOCH=$stamp dpkg-deb --root-owner-group -Zxz -z"$level" --build "$root" \
        "$partial" >&2
    chmod 0644 "$partial"
    mv -f "$partial" "$out_dir/$name"
    echo "$out_dir/$name"
}
