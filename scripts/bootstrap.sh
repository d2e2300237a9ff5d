#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build and test this tree.
# Idempotent: Debian packages already present are skipped, downloads are cached in
# third_party/downloads and checked by SHA-256 before every use.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
downloads="$root/third_party/downloads"
prefix="$root/third_party/install"
mkdir -p "$downloads" "$prefix"

die() { echo "bootstrap: $*" >&2; exit 1; }
log() { echo "bootstrap: $*"; }

debian_packages=(
  cmake ninja-build g++ pkg-config git ca-certificates ccache mold
  libgtest-dev libgmock-dev libbenchmark-dev
  liblmdb-dev lmdb-utils libzstd-dev zstd liblz4-dev libonig-dev libtree-sitter-dev
  nlohmann-json3-dev libcli11-dev libspdlog-dev libfmt-dev libtbb-dev libroaring-dev
  libstemmer-dev libcpp-httplib-dev libboost-dev libcurl4-openssl-dev libssl-dev libutf8proc-dev
  libicu-dev uuid-dev zlib1g-dev python3-onnx python3-numpy ripgrep wrk
  libxapian-dev  # the reference engine (beside SQLite FTS5) of the full-text query and index writer benchmarks
  # VexTalk: Qt 6.4 Quick, coroutines, secrets and the throw-away desktop of its tests
  qt6-base-dev qt6-declarative-dev qt6-svg-dev qt6-5compat-dev qt6-qpa-plugins qt6-image-formats-plugins
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-templates
  qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qtquick-shapes qml6-module-qtqml-workerscript
  qml6-module-qttest qml6-module-qt5compat-graphicaleffects qcoro-qt6-dev
  libsqlite3-dev sqlite3  # VexTalk's chat database and the command-line program its tests check it with
  libsecret-1-dev gnome-keyring libsecret-tools dbus xvfb xauth x11-utils xdotool xclip openbox imagemagick
  at-spi2-core python3-pyatspi  # the accessibility bus and the UI reader of VexTalk's desktop tests
  # VexTalk: text recognition (English data; the command line is the benchmark's reference) and HEIC images
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng libheif-dev
  # VexTalk: PDF text and rendering (the command lines are the benchmark's reference) and Word files
  libpoppler-cpp-dev poppler-utils libzip-dev libpugixml-dev
  fonts-dejavu-core fonts-noto-color-emoji fonts-material-design-icons-iconfont shared-mime-info python3 openssl curl
  locales  # the German locale of the tests that check locale-independent number texts
  # VexTalk: the shell tool runs commands through /bin/zsh
  zsh
  # VexTalk: the global hot key (key grabs through Xlib, raw key events through XInput 2)
  libx11-dev libxi-dev
  # VexTalk: interactive screen captures, X11 (maim) and Wayland (slurp picks the region, grim takes it)
  maim slurp grim
  # VexTalk: voice input (pocketsphinx with its US English model, audio through Qt Multimedia);
  # the decoder's command line is the benchmark's reference, espeak-ng and sox make test speech
  libpocketsphinx-dev pocketsphinx-en-us pocketsphinx qt6-multimedia-dev espeak-ng sox
  # VexTalk: the references of the message renderer's benchmark (Markdown to HTML, code highlighting)
  libmd4c-dev libmd4c-html0-dev libsource-highlight-dev
)

install_debian_packages() {
  local missing=()
  for p in "${debian_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # Node.js may come from another source than Debian's; only a missing npm asks for Debian's.
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if [ ${#missing[@]} -eq 0 ]; then
    log "Debian packages present"
    return
  fi
  log "installing Debian packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The C library locales that tests switch to (a decimal comma for number texts).
generate_locales() {
  if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    log "locale de_DE.UTF-8 present"
    return
  fi
  log "generating the locale de_DE.UTF-8"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

# check_sha256 FILE DIGEST: stops with a message naming FILE on a mismatch.
check_sha256() {
  local file=$1 want=$2 got
  got=$(sha256sum "$file" | cut -d' ' -f1)
  [ "$got" = "$want" ] || die "checksum mismatch for $file: expected $want, got $got (delete it to download again)"
}

# npm_fetch NAME VERSION DIGEST: the registry tarball NAME-VERSION.tgz in $downloads.
npm_fetch() {
  local name=$1 version=$2 digest=$3 file="$downloads/$1-$2.tgz"
  if [ ! -f "$file" ]; then
    log "downloading npm package $name@$version"
    local tmp
    tmp=$(mktemp -d)
    (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null)
    mv "$tmp/$name-$version.tgz" "$file"
    rm -rf "$tmp"
  fi
  check_sha256 "$file" "$digest"
}

# The Debian archive address, read from this machine's own apt configuration.
debian_archive_uri() {
  local uri
  uri=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -n1 || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || die "no Debian archive address found in the apt configuration"
  echo "$uri"
}

# The ONNX Runtime C/C++ headers come from Debian 13's libonnxruntime-dev (headers only).
fetch_onnxruntime_headers() {
  local deb="$downloads/libonnxruntime-dev_1.21.0+dfsg-1_amd64.deb"
  local digest=14f7d959d5deacbcf1504830d4189f91fc67382b399ed9ae9d3aa9c4050ced08
  if [ ! -f "$deb" ]; then
    log "downloading Debian 13 libonnxruntime-dev headers"
    local apt_dir="$downloads/apt-trixie"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_archive_uri) trixie main" >"$apt_dir/sources.list"
    local opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
    apt-get "${opts[@]}" update -q >/dev/null
    (cd "$downloads" && apt-get "${opts[@]}" download libonnxruntime-dev=1.21.0+dfsg-1 >/dev/null)
    mv "$downloads"/libonnxruntime-dev_1.21.0+dfsg-1_amd64.deb "$deb" 2>/dev/null || true
    [ -f "$deb" ] || deb=$(ls "$downloads"/libonnxruntime-dev_1.21.0*_amd64.deb)
  fi
  check_sha256 "$deb" "$digest"
  if [ ! -f "$prefix/onnxruntime/include/onnxruntime_cxx_api.h" ] || [ "$deb" -nt "$prefix/onnxruntime/.stamp" ]; then
    local tmp
    tmp=$(mktemp -d)
    dpkg -x "$deb" "$tmp"
    mkdir -p "$prefix/onnxruntime/include"
    local hdr
    hdr=$(dirname "$(find "$tmp" -name onnxruntime_cxx_api.h | head -n1)")
    [ -d "$hdr" ] || die "onnxruntime_cxx_api.h not found in $deb"
    cp "$hdr"/*.h "$prefix/onnxruntime/include/"
    rm -rf "$tmp"
    touch "$prefix/onnxruntime/.stamp"
  fi
}

# The ONNX Runtime shared library comes from the npm package onnxruntime-node.
fetch_onnxruntime_library() {
  npm_fetch onnxruntime-node 1.30.0 6e3390d6b783e7be946fad629292799da28d0b42f84856e50d2c1b0383291e75
  local lib="$prefix/onnxruntime/lib/libonnxruntime.so.1"
  if [ ! -f "$lib" ] || [ "$downloads/onnxruntime-node-1.30.0.tgz" -nt "$lib" ]; then
    mkdir -p "$prefix/onnxruntime/lib"
    tar -xzf "$downloads/onnxruntime-node-1.30.0.tgz" -C "$prefix/onnxruntime/lib" --strip-components=5 \
      package/bin/napi-v6/linux/x64/libonnxruntime.so.1
    ln -sf libonnxruntime.so.1 "$prefix/onnxruntime/lib/libonnxruntime.so"
    touch "$lib"
  fi
}

# Tree-sitter grammars of language ABI 14: the parser sources are compiled into the build.
fetch_grammar() {
  local name=$1 version=$2 digest=$3 subdir=${4:-}
  npm_fetch "tree-sitter-$name" "$version" "$digest"
  local dest="$prefix/grammars/$name"
  if [ ! -f "$dest/src/parser.c" ] || [ "$downloads/tree-sitter-$name-$version.tgz" -nt "$dest/src/parser.c" ]; then
    rm -rf "$dest"
    mkdir -p "$dest"
    local tmp
    tmp=$(mktemp -d)
    tar -xzf "$downloads/tree-sitter-$name-$version.tgz" -C "$tmp"
    cp -r "$tmp/package/${subdir:+$subdir/}src" "$dest/src"
    # The TypeScript scanner includes "../../common/scanner.h", shared by its two dialects.
    if [ -d "$tmp/package/common" ]; then
      rm -rf "$prefix/grammars/common"
      cp -r "$tmp/package/common" "$prefix/grammars/common"
    fi
    rm -rf "$tmp"
    touch "$dest/src/parser.c"
  fi
}

# The TypeScript MCP SDK client that the MCP interoperability test drives `vexdig mcp` with,
# installed from the committed lockfile: npm checks every package against its integrity there.
install_mcp_client() {
  local src="$root/vexdig/tests/mcp/interop" dest="$prefix/mcp-client"
  if [ -f "$dest/node_modules/@modelcontextprotocol/sdk/package.json" ] &&
    cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
    log "MCP client present"
    return
  fi
  log "installing the MCP client of the interoperability test"
  mkdir -p "$dest"
  cp "$src/package.json" "$src/package-lock.json" "$dest/"
  (cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --silent)
}

install_debian_packages
generate_locales
fetch_onnxruntime_headers
fetch_onnxruntime_library
fetch_grammar rust 0.23.2 085f2e9cedb916c466b53180d6e4287148e309593e61ea92e2c4b01904d193bb
fetch_grammar python 0.23.6 aab5b860d93dbf84b37fed532f7dacc0468ede5387d0c74911d68f964287662a
fetch_grammar javascript 0.23.1 90e80b25a67517a4daf6ad751557bee21efbda7b7a5a554897933245d1734398
fetch_grammar typescript 0.23.2 0fdf63c35930a75885145d75ee63cb879da2d49db9bfe454bd8e60b08ba778a1 typescript
install_mcp_client
log "ready"
