#!/usr/bin/env bash
# Installs what building, running and testing Vellumtide desktop needs on Debian 12.
# Run as root. Packages already present are left alone, so a second run costs nothing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config clang-format git clang-19 libclang-rt-19-dev
  # libraries
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libkeybinder-3.0-dev libdbusmenu-glib-dev
  libcurl4-openssl-dev libssl-dev libarchive-dev libicu-dev
  # libpci and the PCI ID database, for the names of graphics adapters
  libpci-dev pci.ids
  # desktop notifications
  libnotify-dev
  # the phone link's advertisement through the system's mDNS responder
  libavahi-client-dev
  # the web processes' sandbox (WebKit runs them under bubblewrap, the bus through a filter)
  bubblewrap xdg-dbus-proxy
  # gdk-pixbuf's SVG loader, which draws the program's icon for windows and the tray
  librsvg2-common
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3
  xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick dbus-x11 dbus-daemon
  nodejs
  nginx zip unzip openssl curl
  dunst
  # a real tray host, and python's GIO for a StatusNotifierWatcher of the tests' own
  xfce4-panel python3-gi
  # two monitors of a virtual screen: the X.Org server with its dummy driver
  xserver-xorg-core xserver-xorg-video-dummy
  # an XEmbed-only tray host and the X fonts it draws with, for the tray icon's fallback
  wmsystemtray xfonts-base
  # a real mDNS responder in the tests' network namespaces, and an independent browser
  avahi-daemon avahi-utils python3-zeroconf iproute2
  # remote control: the X extensions for screen pictures and synthetic input, the JPEG encoder;
  # for tests a recording X client, keyboard layouts, a JPEG decoder, logind and notification
  # stand-ins, and ffmpeg's screen grabber as the peer for frame speed
  libxext-dev libxdamage-dev libxtst-dev libturbojpeg0-dev
  python3-xlib x11-xkb-utils libjpeg-turbo-progs python3-dbusmock ffmpeg
  # screen pictures through XCB, whose errors are values on the request that met them
  libxcb1-dev libxcb-shm0-dev
  # the mail client's sockets: a real IMAP server with STARTTLS
  dovecot-imapd
  # releases: the package signature as a maker makes it
  minisign
  # the Debian package: icons drawn from the SVG, Debian's checks, and a clean Debian root to
  # install it in
  librsvg2-bin lintian desktop-file-utils appstream mmdebstrap
  # Wayland sessions: screen streams through PipeWire, the box as a layer-shell overlay, the
  # wlroots virtual keyboard and pointer protocols
  libpipewire-0.3-dev libgtk-layer-shell-dev libwayland-dev wayland-protocols
  # the keymap of the wlroots virtual keyboard (keysym names), and wayland-scanner for the
  # protocol code generated at build time
  libxkbcommon-dev libwayland-bin
  # for tests, headless compositors: GNOME's (mutter, and gnome-shell with its settings daemon
  # and the AppIndicator extension for the tray and the keybindings) with pipewire, wireplumber
  # and the portals; sway with its portal, swaybar's tray, wtype and grim; GStreamer's PipeWire
  # source as the peer for Wayland frames
  mutter gnome-shell gnome-settings-daemon gnome-shell-extension-appindicator xwayland
  pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-gnome
  gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gir1.2-gtk-3.0 gir1.2-gtklayershell-0.1 libglib2.0-bin
  sway xdg-desktop-portal-wlr wtype grim
  # gnome-shell's notification service (org.gnome.Shell.Notifications) is a gjs script: without
  # gjs the headless shell shows no notifications
  gjs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The real outside programs some tests talk to (pinned in tests/peers/package-lock.json).
# Debian's nodejs comes without npm, NodeSource's with it (and conflicts with Debian's npm).
peers="$(dirname "$0")/../tests/peers"
if [[ ! -d "$peers/node_modules" ]]; then
  command -v npm >/dev/null || apt-get install -y -qq --no-install-recommends npm
  npm ci --prefix "$peers" --no-audit --no-fund
fi

# The maker's release tool (pinned in tools/release/package-lock.json); its tests run it.
release_tool="$(dirname "$0")/../tools/release"
if [[ ! -d "$release_tool/node_modules" ]]; then
  command -v npm >/dev/null || apt-get install -y -qq --no-install-recommends npm
  npm ci --prefix "$release_tool" --no-audit --no-fund
fi
