#!/usr/bin/env bash
# Checks the layering of src/: commands/, services/ and core/ include no
# operating-system or GTK header (those calls belong behind src/platform/),
# nor do the platform layer's own headers (an includer of platform/ gets no
# system header through them), libcurl is used only
# by the HTTP layer, no layer includes one above it
# (core < platform < services < commands < app), and the page runs commands
# only through its typed command module.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
report() { echo "check_layers: $1"; status=1; }

OS_HEADERS='sys/|unistd\.h|fcntl\.h|netinet/|arpa/|netdb\.h|poll\.h|signal\.h|spawn\.h|dirent\.h|pwd\.h|grp\.h|dlfcn\.h|termios\.h|pthread\.h|sched\.h|semaphore\.h|syslog\.h|utime\.h|wordexp\.h|glob\.h|ifaddrs\.h|net/|linux/|libgen\.h|fnmatch\.h|ftw\.h|mqueue\.h|utmpx?\.h|langinfo\.h|iconv\.h|elf\.h|link\.h|gtk/|gdk/|gdk-pixbuf/|glib|gio/|gobject/|webkit|libsoup|jsc/|X11/|cairo|pango|libayatana|libappindicator|windows\.h'
while IFS= read -r hit; do
  report "operating-system or GTK header outside src/platform/ and src/app/: $hit"
done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($OS_HEADERS)" src/commands src/services src/core)
while IFS= read -r hit; do
  report "operating-system header in a platform header (keep it in src/platform/linux/): $hit"
done < <(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($OS_HEADERS)" src/platform/*.hpp)

# The HTTP layer is src/platform/http.cpp, with the loader that opens libcurl
# at its first use.
CURL_ALLOWED='^src/platform/(http|linux/curl_library)\.cpp:'
while IFS= read -r hit; do
  report "libcurl outside the HTTP layer: $hit"
done < <(grep -rnE '\bcurl_[a-z]|#[[:space:]]*include[[:space:]]*<curl/' src | grep -vE "$CURL_ALLOWED")

# Each layer includes only itself and the layers below it.
check_below() {
  local dir=$1 forbidden=$2
  while IFS= read -r hit; do
    report "$dir includes a layer above it: $hit"
  done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($forbidden)/" "src/$dir")
}
check_below core 'platform|services|commands|app'
check_below platform 'services|commands|app'
check_below services 'commands|app'
check_below commands 'app'

# The bridge's untyped invoke belongs to ui/src/api/ (tests may use it).
while IFS= read -r hit; do
  report "a page module uses the bridge's untyped invoke instead of call from @/api: $hit"
done < <(grep -rnE '^import .*\binvoke\b.*/bridge"' ui/src --include='*.ts' --include='*.tsx' |
  grep -vE '^ui/src/(api/|test/)|\.test\.tsx?:')

if [ $status -eq 0 ]; then echo "check_layers: the layers hold"; fi
exit $status
